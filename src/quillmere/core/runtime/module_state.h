/* The module's process-wide state: its value at load, which each interpreter
 * runtime starts from and is given back when it ends. */
#pragma once

#include "python_api.h"

#include <cstdint>

#include "code_cache.h"
#include "string_table_index.h"

namespace qmr {

/* One record for the whole process: the module declares no per-module state,
 * which is why it refuses a second interpreter. The initialisers are the
 * value at load and the value a finished runtime leaves. */
struct module_globals_t {
    int64_t main_interpreter_id = -1;     /* -1: no interpreter owns it yet */
    PyObject *module = nullptr;           /* strong ref while executing */
    PyObject *module_namespace = nullptr; /* strong ref */
    PyObject *builtins = nullptr;         /* strong ref */
    PyObject *string_table[string_count] = {}; /* strong refs */
    code_cache_t code_cache = {};
};

extern module_globals_t module_globals;

/* Records id as the interpreter that owns the state in this runtime, after
 * arranging for the state to be forgotten when the runtime ends; 0, or -1 with
 * ImportError (and nothing recorded) when that cannot be arranged. */
int record_main_interpreter(int64_t id) noexcept;

} /* namespace qmr */
