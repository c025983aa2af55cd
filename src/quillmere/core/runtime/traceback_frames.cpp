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

/* Code run while the exception was out (a finaliser that an allocation
 * triggers, a watcher of the frame's function) may have set its
 * __traceback__: the entry belongs on the one it carried. Steals traceback. */
void
restore_traceback(PyObject *exception, PyObject *traceback) noexcept
{
    if (exception != nullptr) {
        PyObject *current = PyException_GetTraceback(exception);
        if (current != traceback) {
            (void)PyException_SetTraceback(
                exception, traceback != nullptr ? traceback : Py_None);
        }
        Py_XDECREF(current);
    }
    Py_XDECREF(traceback);
}

} /* namespace */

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
        /* PyMem_Realloc of null allocates: one allocator function to bind
         * at load instead of two. */
        auto *entries = static_cast<code_cache_entry *>(PyMem_Realloc(
            nullptr, code_cache_step * sizeof(code_cache_entry)));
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
            /* An ordinary error of the creation takes the place of an
             * ordinary error; with an interrupt on either side, the policy
             * of the report below decides. */
            if (!interrupt_pending() && exception != nullptr &&
                PyErr_GivenExceptionMatches(exception, PyExc_Exception)) {
                Py_CLEAR(exception);
            }
        }
        else {
            insert_code_object(&module_globals.code_cache, line, code);
        }
    }
    if (code != nullptr && exception != nullptr) {
        frame = PyFrame_New(tstate, reinterpret_cast<PyCodeObject *>(code),
                            module_globals.module_namespace, nullptr);
    }
    restore_traceback(exception, traceback);
    if (frame == nullptr) {
        /* No entry: the exception goes on as it was, unless the creation or
         * the frame raised an interrupt meanwhile. */
        raise_after_report(exception);
        goto done;
    }
    /* PyTraceBack_Here adds the entry to the pending exception; ours is
     * kept so that it can be put back if the entry cannot be made. */
    PyErr_SetRaisedException(Py_NewRef(exception));
    set_frame_line(frame, line);
    if (PyTraceBack_Here(frame) < 0) {
        raise_after_report(exception);
    }
    else {
        Py_DECREF(exception);
    }

done:
    /* The traceback entry holds the frame, and the frame the code object. */
    Py_XDECREF(code);
    Py_XDECREF(frame);
}

} /* namespace qmr */
