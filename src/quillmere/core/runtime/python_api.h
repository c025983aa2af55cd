/* The interpreter's C API, included the one way: PY_SSIZE_T_CLEAN before
 * Python.h, and Python.h before any standard header (it may set macros that
 * change them). Every header of the module includes this one first. */
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
