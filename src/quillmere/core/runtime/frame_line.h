/* The one place that knows the interpreter's frame layout. */
#pragma once

#include "python_api.h"

#include <cstdint>

namespace qmr {

/* Makes the frame report line as its current line (its f_lineno). */
void set_frame_line(PyFrameObject *frame, int32_t line) noexcept;

} /* namespace qmr */
