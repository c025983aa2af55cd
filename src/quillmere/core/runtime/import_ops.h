/* The module's import statements: obtain a module for a list of names, then
 * fetch each name from it. */
#pragma once

#include "python_api.h"

namespace qmr {

/* New ref to the module named by module_name (never its top-level package). */
PyObject *import_module_names(PyObject *module_name, PyObject *const *names,
                              Py_ssize_t count) noexcept;

/* New ref to the value, or null with ImportError "cannot import name ...". */
PyObject *import_from(PyObject *module, PyObject *name) noexcept;

} /* namespace qmr */
