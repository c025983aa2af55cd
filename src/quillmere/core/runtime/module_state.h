/* The module's process-wide state: its value at load, which each interpreter
 * runtime starts from and is given back when it ends. */
#pragma once

#include "python_api.h"

#include <cstdint>

#include "code_cache.h"
#include "string_table_index.h"

namespace qmr {

/* A value that a clean-up is taking out of a dict at this moment. The
 * clean-ups in progress (nested ones, and those of other threads while a
 * lookup runs code) link their records, which live on their stacks. */
struct dropping_t {
    PyObject *value; /* borrowed */
    dropping_t *next;
};

/* One record for the whole process: the module declares no per-module state,
 * which is why it refuses a second interpreter. The initialisers are the
 * value at load and the value a finished runtime leaves. */
struct module_globals_t {
    int64_t main_interpreter_id = -1; /* -1: no interpreter owns it yet */
    PyObject *module = nullptr;       /* strong ref while executing */
    /* While the recorded module executes, the names a failure takes out:
     * a list of the registration's key (a text, until the module is handed
     * out under it or a failure needs its parts), then a [name, package
     * name, child name] record per other name under which the module was
     * handed out (each spec name
     * module_create saw), package and child None for a name without a dot;
     * strong ref, null otherwise. */
    PyObject *handed_out = nullptr;
    dropping_t *dropping = nullptr;
    PyObject *module_namespace = nullptr;      /* strong ref */
    PyObject *builtins = nullptr;              /* strong ref */
    PyObject *string_table[string_count] = {}; /* strong refs */
    code_cache_t code_cache = {};
};

extern module_globals_t module_globals;

/* Records id as the interpreter that owns the state in this runtime, after
 * arranging for the state to be forgotten when the runtime ends; 0, or -1 with
 * ImportError (and nothing recorded) when that cannot be arranged. */
int record_main_interpreter(int64_t id) noexcept;

} /* namespace qmr */
