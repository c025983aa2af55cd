/* The module's constant texts, stored as one zlib stream and decoded into
 * text objects (names interned) when the module is executed. */
#pragma once

namespace qmr {

struct module_globals_t;

int init_string_table(module_globals_t *globals) noexcept;

} /* namespace qmr */
