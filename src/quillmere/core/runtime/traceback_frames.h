/* Synthetic traceback frames for the module's initialisation, with one cached
 * code object per source line. */
#pragma once

#include "python_api.h"

#include <cstdint>

#include "code_cache.h"

namespace qmr {

int32_t bisect_code_cache(const code_cache_entry *entries, int32_t entry_count,
                          int32_t line) noexcept;

/* New ref, or null on a miss; never raises. */
PyObject *find_code_object(int32_t line) noexcept;

/* Retains code; on allocation failure stores nothing and raises nothing. */
void insert_code_object(code_cache_t *cache, int32_t line,
                        PyObject *code) noexcept;

/* Adds an entry for the module's initialisation at line to the traceback of
 * the pending exception. When the frame or the entry cannot be made, that
 * exception goes on as it was, without the entry. */
void add_traceback(int32_t line, const char *file_name) noexcept;

} /* namespace qmr */
