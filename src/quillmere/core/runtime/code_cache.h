/* The record of cached code objects, one per source line: a type of the
 * shared state and of the traceback code that fills it. */
#pragma once

#include "python_api.h"

#include <cstdint>

namespace qmr {

struct code_cache_entry {
    PyObject *code; /* strong ref */
    int32_t line;
};

/* Sorted by line, unique lines, never line 0; grows by code_cache_step,
   never shrinks. */
struct code_cache_t {
    int32_t entry_count = 0;
    int32_t capacity = 0;
    code_cache_entry *entries = nullptr; /* PyMem_ heap; null while empty */
};

inline constexpr int32_t code_cache_step = 64;

} /* namespace qmr */
