/* The one place that knows the interpreter's frame layout. */
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace qmr {

/* Makes the frame report line as its current line (its f_lineno). */
void set_frame_line(PyFrameObject *frame, int32_t line) noexcept;

} /* namespace qmr */
