/* Which pending exceptions the module may clear or replace with its own. */
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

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

} /* namespace qmr */
