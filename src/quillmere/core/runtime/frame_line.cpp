#include "frame_line.h"

/* 3.12 offers no public way to set a frame's line: take the field from the
 * interpreter's own header, installed with the public ones, rather than a
 * hand-copied layout that could silently drift. The internal header is
 * included after Python.h so that nothing else in the library is built as
 * interpreter core. */
#define Py_BUILD_CORE 1
#include "internal/pycore_frame.h"
#undef Py_BUILD_CORE

static_assert(PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000,
              "the frame layout below is the one of CPython 3.12");

namespace qmr {

/* The frame must hold the line when the entry is made. On 3.12 the entry
 * would report the code object's first line, the same line, without it:
 * nothing observable depends on the internal header today. */
void
set_frame_line(PyFrameObject *frame, int32_t line) noexcept
{
    frame->f_lineno = line;
}

} /* namespace qmr */
