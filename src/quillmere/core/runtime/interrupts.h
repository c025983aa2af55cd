/* Which pending exceptions the module may clear or replace with its own. */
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

/* Raises again the exception that caused a failure (stolen, not null), taken
 * out of the thread state while the failure was reported. An error that the
 * reporting raised meanwhile gives way to it, unless that error is an
 * interrupt and the cause is not: then the interrupt goes on, with the cause
 * as its context. */
inline void
raise_cause_again(PyObject *cause) noexcept
{
    if (interrupt_pending() &&
        PyErr_GivenExceptionMatches(cause, PyExc_Exception)) {
        PyObject *interrupt = PyErr_GetRaisedException();
        PyException_SetContext(interrupt, cause); /* steals cause */
        cause = interrupt;
    }
    PyErr_SetRaisedException(cause); /* releases what is pending */
}

} /* namespace qmr */
