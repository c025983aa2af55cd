/* The module's constant texts, stored as one zlib stream and decoded into
 * text objects (names interned) when the module is executed. */
#pragma once

#include "python_api.h"

#include "module_state.h"
#include "string_table_index.h"

namespace qmr {

/* Decodes every entry into globals->string_table; 0, or -1 with an exception
 * set. */
int init_string_table(module_globals_t *globals) noexcept;

/* Borrowed: valid once init_string_table has succeeded. */
inline PyObject *
string_at(string_index index) noexcept
{
    return module_globals.string_table[index];
}

} /* namespace qmr */
