/* Which pending exceptions the module may clear or replace with its own, and
 * how an exception raised while a failure is cleaned up or reported is
 * chained onto the failure's. */
#pragma once

#include "python_api.h"

namespace qmr {

/* True when the pending exception is not an Exception (KeyboardInterrupt,
 * SystemExit, ...): like Python's hasattr and from-import, the module never
 * clears such an exception nor puts its own error in its place. */
inline bool
interrupt_pending() noexcept
{
    return PyErr_Occurred() != nullptr &&
           !PyErr_ExceptionMatches(PyExc_Exception);
}

/* Sets earlier (stolen; may be null) as the __context__ of error, as Python
 * does for an exception raised while another is handled: a link of
 * earlier's chain that leads back to error is cut, so that the chain gets no
 * cycle (Floyd's walk stops at a cycle that was there before). */
inline void
chain_onto(PyObject *error, PyObject *earlier) noexcept
{
    if (earlier == nullptr) {
        return;
    }
    if (earlier == error) {
        Py_DECREF(earlier);
        return;
    }
    PyObject *link = earlier;
    PyObject *slow = earlier;
    bool move_slow = false;
    for (;;) {
        PyObject *context = PyException_GetContext(link);
        if (context == nullptr) {
            break;
        }
        Py_DECREF(context); /* held by link, which earlier's chain holds */
        if (context == error) {
            PyException_SetContext(link, nullptr);
            break;
        }
        link = context;
        if (link == slow) {
            break;
        }
        if (move_slow) {
            slow = PyException_GetContext(slow);
            Py_DECREF(slow);
        }
        move_slow = !move_slow;
    }
    PyException_SetContext(error, earlier); /* steals earlier */
}

/* The one policy for what a step taken after a failure raises. earlier
 * (stolen, may be null) is the exception that the step interrupted, taken
 * out of the thread state while it ran.
 *
 * raise_after_clean_up: whatever the clean-up raised, an ordinary error or
 * an interrupt, goes on with earlier as its context, as importlib's own
 * clean-up lets it; when it raised nothing, earlier is pending again.
 *
 * raise_after_report: an interrupt raised while the failure was reported
 * goes on the same way; an ordinary error of the report (an entry that could
 * not be made) is dropped and earlier is pending again, as it was. */
inline void
raise_after_clean_up(PyObject *earlier) noexcept
{
    PyObject *error = PyErr_GetRaisedException();
    if (error == nullptr) {
        PyErr_SetRaisedException(earlier);
        return;
    }
    chain_onto(error, earlier);
    PyErr_SetRaisedException(error);
}

/* For a clean-up that goes on after a step of it failed: takes the pending
 * exception out, chained after earlier (stolen) as raise_after_clean_up
 * would, and returns it (a new ref) as the next step's earlier. */
inline PyObject *
take_raised_after(PyObject *earlier) noexcept
{
    raise_after_clean_up(earlier);
    return PyErr_GetRaisedException();
}

inline void
raise_after_report(PyObject *earlier) noexcept
{
    if (earlier == nullptr) {
        return; /* what is pending, if anything, goes on */
    }
    if (interrupt_pending()) {
        raise_after_clean_up(earlier);
        return;
    }
    PyErr_SetRaisedException(earlier); /* releases an ordinary error */
}

} /* namespace qmr */
