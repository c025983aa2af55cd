/* Which pending exceptions the module may clear or replace with its own, and
 * how an exception raised while a failure is cleaned up or reported is
 * chained onto the failure's. */
#pragma once

#include "python_api.h"

namespace qmr {

/* PyErr_ExceptionMatches, as the call it makes: the two functions it is
 * made of are bound at load anyway. */
inline bool
pending_matches(PyObject *type) noexcept
{
    return PyErr_GivenExceptionMatches(PyErr_Occurred(), type) != 0;
}

/* PyErr_Clear, as the release it makes, with a function bound anyway. */
inline void
clear_pending() noexcept
{
    Py_XDECREF(PyErr_GetRaisedException());
}

/* True when the pending exception is not an Exception (KeyboardInterrupt,
 * SystemExit, ...): like Python's hasattr and from-import, the module never
 * clears such an exception nor puts its own error in its place. */
inline bool
interrupt_pending() noexcept
{
    return PyErr_Occurred() != nullptr && !pending_matches(PyExc_Exception);
}

/* True when earlier is a link of error's chain of contexts, error included;
 * a cycle in the chain ends the walk (Floyd's, so it ends also when the
 * cycle does not pass through error). */
inline bool
chain_holds(PyObject *error, PyObject *earlier) noexcept
{
    PyObject *link = error;
    PyObject *slow = error;
    bool move_slow = false;
    while (link != nullptr) {
        if (link == earlier) {
            return true;
        }
        PyObject *context = PyException_GetContext(link);
        Py_XDECREF(context); /* held by link, which error's chain holds */
        link = context;
        if (link == slow) {
            return false;
        }
        if (move_slow) {
            slow = PyException_GetContext(slow);
            Py_DECREF(slow);
        }
        move_slow = !move_slow;
    }
    return false;
}

/* Puts earlier (stolen; may be null) into error's chain as Python does for
 * an exception raised while another is handled. Raised while earlier was
 * the exception being handled, error's chain holds it already and stays as
 * it is; otherwise earlier becomes error's __context__, and a link of
 * earlier's chain that leads back to error is cut, so that the chain gets
 * no cycle (Floyd's walk stops at a cycle that was there before). */
inline void
chain_onto(PyObject *error, PyObject *earlier) noexcept
{
    if (earlier == nullptr) {
        return;
    }
    if (chain_holds(error, earlier)) {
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

/* The one primitive for a step taken after a failure: takes the pending
 * exception out with earlier (stolen, may be null; the exception the step
 * interrupted) in its chain and returns it, a new ref; returns earlier
 * when nothing is pending. */
inline PyObject *
take_raised_after(PyObject *earlier) noexcept
{
    PyObject *error = PyErr_GetRaisedException();
    if (error == nullptr) {
        return earlier;
    }
    chain_onto(error, earlier);
    return error;
}

/* The policy for what a step taken after a failure raises.
 *
 * raise_after_clean_up: whatever the clean-up raised, an ordinary error or
 * an interrupt, goes on with earlier in its chain, as importlib's own
 * clean-up lets it; when it raised nothing, earlier is pending again.
 *
 * raise_after_report: an interrupt raised while the failure was reported
 * goes on the same way; an ordinary error of the report (an entry that could
 * not be made) is dropped and earlier is pending again, as it was. */
inline void
raise_after_clean_up(PyObject *earlier) noexcept
{
    PyErr_SetRaisedException(take_raised_after(earlier));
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
