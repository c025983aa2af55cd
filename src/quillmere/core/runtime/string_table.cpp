#include "string_table.h"

#include "interrupts.h"
#include "module_state.h"
#include "string_table_data.h"

namespace qmr {
namespace {

constexpr long
summed_lengths() noexcept
{
    long total = 0;
    for (unsigned char length : string_lengths) {
        total += length & string_length_mask;
    }
    return total;
}

static_assert(sizeof(string_lengths) == string_count, "one length per entry");
static_assert(summed_lengths() == decompressed_size,
              "the lengths cover the stream exactly");
static_assert(compressed_strings[0] == 0x78 && compressed_strings[1] == 0xda,
              "a zlib stream at the highest level");
static_assert(plain_text_count >= 0 && plain_text_count <= string_count);

/* Calls zlib.decompress on the stored stream. New ref to its result. */
PyObject *
decompress_strings() noexcept
{
    PyObject *attribute = nullptr;
    PyObject *zlib = nullptr;
    PyObject *decompress = nullptr;
    PyObject *view = nullptr;
    PyObject *result = nullptr;

    attribute = PyUnicode_FromString("decompress");
    if (attribute == nullptr) {
        return nullptr;
    }
    zlib = PyImport_ImportModule("zlib");
    if (zlib == nullptr) {
        goto import_failed;
    }
    decompress = PyObject_GetAttr(zlib, attribute);
    if (decompress == nullptr) {
        goto import_failed;
    }
    /* The stream is read-only data of the library; the view lends it. */
    view = PyMemoryView_FromMemory(
        const_cast<char *>(reinterpret_cast<const char *>(compressed_strings)),
        sizeof(compressed_strings), PyBUF_READ);
    if (view == nullptr) {
        goto done;
    }
    result = PyObject_CallFunctionObjArgs(decompress, view, nullptr);
    goto done;

import_failed:
    /* An interrupt or an exit is never dressed up as a missing zlib. The
     * macro is the build's name for its compressed table, which is always
     * on; no such macro is defined. */
    if (!interrupt_pending()) {
        PyErr_Format(PyExc_ImportError,
                     "Failed to import '%.20s.decompress' - cannot initialise "
                     "module strings. String compression was configured with "
                     "the C macro 'QMR_COMPRESS_STRINGS=%d'.",
                     "zlib", 1);
    }
done:
    Py_XDECREF(view);
    Py_XDECREF(decompress);
    Py_XDECREF(zlib);
    Py_DECREF(attribute);
    return result;
}

/* Anyone may put a zlib into sys.modules: the walk below reads exactly
 * decompressed_size bytes, so make sure they are there. */
int
check_decompressed(PyObject *result) noexcept
{
    if (!PyBytes_Check(result)) {
        PyErr_Format(PyExc_TypeError,
                     "zlib.decompress returned %.200s, expected bytes",
                     Py_TYPE(result)->tp_name);
        return -1;
    }
    if (PyBytes_GET_SIZE(result) != decompressed_size) {
        PyErr_Format(PyExc_ValueError,
                     "zlib.decompress returned %zd bytes, expected %ld",
                     PyBytes_GET_SIZE(result), decompressed_size);
        return -1;
    }
    return 0;
}

/* Decodes every entry straight from the decompressed bytes (borrowed) into
 * its slot; the slots before a failing entry stay filled. */
int
decode_entries(module_globals_t *globals, PyObject *decompressed) noexcept
{
    if (check_decompressed(decompressed) < 0) {
        return -1;
    }
    const char *bytes = PyBytes_AS_STRING(decompressed);
    Py_ssize_t offset = 0;
    for (int index = 0; index < string_count; ++index) {
        const Py_ssize_t length = string_lengths[index] & string_length_mask;
        PyObject *text = PyUnicode_DecodeUTF8(bytes + offset, length, nullptr);
        if (text == nullptr) {
            return -1;
        }
        if (index >= plain_text_count) {
            PyUnicode_InternInPlace(&text);
        }
        /* A rebuild after a failed execution replaces the earlier entry. */
        Py_XSETREF(globals->string_table[index], text);
        offset += length;
    }
    return 0;
}

} /* namespace */

int
init_string_table(module_globals_t *globals) noexcept
{
    PyObject *decompressed = decompress_strings();
    if (decompressed == nullptr) {
        return -1;
    }
    const int decoded = decode_entries(globals, decompressed);
    Py_DECREF(decompressed);
    if (decoded < 0) {
        return -1;
    }
    for (PyObject *text : globals->string_table) {
        if (PyObject_Hash(text) == -1) {
            return -1;
        }
    }
    return 0;
}

} /* namespace qmr */
