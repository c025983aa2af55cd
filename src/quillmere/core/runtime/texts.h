/* Comparing texts without calling the interpreter: the clean-up of a failed
 * execution compares names this way, and every function the library imports
 * is bound at each load. */
#pragma once

#include "python_api.h"

namespace qmr {

/* True when two exact texts hold the same characters: a text has one form
 * for its characters, so the lengths, the kinds and the bytes tell. Runs no
 * code and allocates nothing. */
inline bool
same_text(PyObject *text, PyObject *other) noexcept
{
    if (text == other) {
        return true;
    }
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    if (PyUnicode_GET_LENGTH(other) != length ||
        PyUnicode_KIND(other) != kind) {
        return false;
    }
    const auto *bytes =
        static_cast<const unsigned char *>(PyUnicode_DATA(text));
    const auto *others =
        static_cast<const unsigned char *>(PyUnicode_DATA(other));
    for (Py_ssize_t i = 0; i < length * kind; ++i) {
        if (bytes[i] != others[i]) {
            return false;
        }
    }
    return true;
}

} /* namespace qmr */
