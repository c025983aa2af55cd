/* The module's process-wide state, shared by the module and its runtime. */
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "runtime/code_cache.h"
#include "string_table_index.h"

namespace qmr {

/* One record for the whole process: the module declares no per-module state,
 * which is why it refuses a second interpreter. Never torn down. */
struct module_globals_t {
    int64_t main_interpreter_id;
    PyObject *module;           /* strong ref while an execution has begun */
    PyObject *module_namespace; /* strong ref */
    PyObject *builtins;         /* strong ref */
    PyObject *string_table[string_count]; /* strong refs, filled by exec */
    code_cache_t code_cache;
};

extern module_globals_t module_globals;

/* Borrowed: valid once init_string_table has succeeded. */
inline PyObject *
string_at(string_index index) noexcept
{
    return module_globals.string_table[index];
}

} /* namespace qmr */
