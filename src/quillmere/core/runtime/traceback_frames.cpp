#include "traceback_frames.h"

#include "frame_line.h"
#include "interrupts.h"
#include "module_state.h"

#include "module_name.h"

#include <frameobject.h>

namespace qmr {
namespace {

constexpr const char function_name[] = "init " QMR_MODULE_FULL_NAME;

/* Takes the pending exception out of the thread state; *traceback gets a
 * strong ref to the traceback it carries now, if any. */
PyObject *
take_raised_exception(PyObject **traceback) noexcept
{
    PyObject *exception = PyErr_GetRaisedException();
    *traceback =
        exception != nullptr ? PyException_GetTraceback(exception) : nullptr;
    return exception;
}

/* Undoes take_raised_exception; steals both references. When a call made
 * meanwhile failed, the exception goes on in its place (raise_cause_again).
 * Code run while it was out (a finaliser that an allocation triggers) may
 * have set its __traceback__: the entry belongs on the one it carried. */
void
restore_raised_exception(PyObject *exception, PyObject *traceback) noexcept
{
    if (exception != nullptr) {
        PyObject *current = PyException_GetTraceback(exception);
        if (current != traceback) {
            (void)PyException_SetTraceback(
                exception, traceback != nullptr ? traceback : Py_None);
        }
        Py_XDECREF(current);
        raise_cause_again(exception);
    }
    Py_XDECREF(traceback);
}

/* PyTraceBack_Here, except that an entry that cannot be made leaves the
 * pending exception as it was, without the entry, instead of giving way to
 * the entry's MemoryError. */
void
add_frame_entry(PyFrameObject *frame) noexcept
{
    PyObject *pending = PyErr_GetRaisedException();
    PyErr_SetRaisedException(Py_XNewRef(pending));
    if (PyTraceBack_Here(frame) < 0) {
        PyErr_SetRaisedException(pending); /* releases the entry's error */
        return;
    }
    Py_XDECREF(pending);
}

} /* namespace */

/* The position of the first entry whose line is not below line. */
int32_t
bisect_code_cache(const code_cache_entry *entries, int32_t entry_count,
                  int32_t line) noexcept
{
    if (line > entries[entry_count - 1].line) {
        return entry_count; /* the common case: lines come in order */
    }
    int32_t low = 0;
    int32_t high = entry_count;
    while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        if (entries[mid].line < line) {
            low = mid + 1;
        }
        else {
            high = mid;
        }
    }
    return low;
}

PyObject *
find_code_object(int32_t line) noexcept
{
    const code_cache_t &cache = module_globals.code_cache;
    if (line == 0 || cache.entries == nullptr) {
        return nullptr;
    }
    const int32_t at =
        bisect_code_cache(cache.entries, cache.entry_count, line);
    if (at < cache.entry_count && cache.entries[at].line == line) {
        return Py_NewRef(cache.entries[at].code);
    }
    return nullptr;
}

void
insert_code_object(code_cache_t *cache, int32_t line, PyObject *code) noexcept
{
    if (line == 0) {
        return;
    }
    if (cache->entries == nullptr) {
        auto *entries = static_cast<code_cache_entry *>(
            PyMem_Malloc(code_cache_step * sizeof(code_cache_entry)));
        if (entries == nullptr) {
            return;
        }
        entries[0] = {Py_NewRef(code), line};
        cache->entries = entries;
        cache->capacity = code_cache_step;
        cache->entry_count = 1;
        return;
    }

    const int32_t at =
        bisect_code_cache(cache->entries, cache->entry_count, line);
    if (at < cache->entry_count && cache->entries[at].line == line) {
        /* Retain before release: the old object may be the new one. */
        Py_SETREF(cache->entries[at].code, Py_NewRef(code));
        return;
    }
    if (cache->entry_count == cache->capacity) {
        if (cache->capacity > INT32_MAX - code_cache_step) {
            return;
        }
        const int32_t capacity = cache->capacity + code_cache_step;
        auto *entries = static_cast<code_cache_entry *>(
            PyMem_Realloc(cache->entries, static_cast<size_t>(capacity) *
                                              sizeof(code_cache_entry)));
        if (entries == nullptr) {
            return;
        }
        cache->entries = entries;
        cache->capacity = capacity;
    }
    for (int32_t i = cache->entry_count; i > at; --i) {
        cache->entries[i] = cache->entries[i - 1];
    }
    cache->entries[at] = {Py_NewRef(code), line};
    cache->entry_count += 1;
}

void
add_traceback(int32_t line, const char *file_name) noexcept
{
    PyThreadState *tstate = PyThreadState_Get();
    PyFrameObject *frame = nullptr;
    PyObject *code = find_code_object(line);

    /* Neither the code object nor the frame may be made with an exception
     * pending: PyFrame_New, for one, fails silently then when the globals
     * lack __name__. */
    PyObject *traceback = nullptr;
    PyObject *exception = take_raised_exception(&traceback);
    if (code == nullptr) {
        code = reinterpret_cast<PyObject *>(
            PyCode_NewEmpty(file_name, function_name, line));
        if (code == nullptr) {
            /* The creation's error takes the place of an ordinary error;
             * an interrupt goes on without the entry. */
            if (exception != nullptr &&
                PyErr_GivenExceptionMatches(exception, PyExc_Exception)) {
                Py_CLEAR(exception);
                Py_CLEAR(traceback);
            }
            goto done;
        }
        insert_code_object(&module_globals.code_cache, line, code);
    }
    frame = PyFrame_New(tstate, reinterpret_cast<PyCodeObject *>(code),
                        module_globals.module_namespace, nullptr);
    if (frame == nullptr) {
        goto done; /* the exception goes on without the entry */
    }
    restore_raised_exception(exception, traceback);
    exception = nullptr;
    traceback = nullptr;
    set_frame_line(frame, line);
    add_frame_entry(frame);

done:
    restore_raised_exception(exception, traceback);
    /* The traceback entry holds the frame, and the frame the code object. */
    Py_XDECREF(code);
    Py_XDECREF(frame);
}

} /* namespace qmr */
