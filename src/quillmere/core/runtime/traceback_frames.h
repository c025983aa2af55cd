/* Synthetic traceback frames for the module's initialisation, with one cached
 * code object per source line. */
#pragma once

#include "python_api.h"

#include <cstdint>

#include "code_cache.h"

namespace qmr {

/* The position of the first of the entry_count entries whose line is not
 * below line (entry_count when there is none). entry_count must be at least
 * 1: the last entry is read first, so callers test that entries exists. */
int32_t bisect_code_cache(const code_cache_entry *entries, int32_t entry_count,
                          int32_t line) noexcept;

/* New ref, or null on a miss; never raises. */
PyObject *find_code_object(int32_t line) noexcept;

/* Retains code; on allocation failure stores nothing and raises nothing. */
void insert_code_object(code_cache_t *cache, int32_t line,
                        PyObject *code) noexcept;

/* Adds an entry for the module's initialisation at line to the traceback of
 * the pending exception. When the frame or the entry cannot be made for an
 * ordinary reason, that exception goes on as it was, without the entry; an
 * interrupt raised meanwhile goes on with it as its context
 * (raise_after_report). */
void add_traceback(int32_t line, const char *file_name) noexcept;

} /* namespace qmr */
