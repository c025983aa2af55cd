#include "module_state.h"

#include "module_name.h"

namespace qmr {

/* Constant-initialised: no constructor runs outside the interpreter. */
constinit module_globals_t module_globals{};

namespace {

/* Runs after Py_FinalizeEx has torn the runtime down. Every object the state
 * points to, and the memory of the code cache, belonged to that runtime: drop
 * them unreleased, so that a host which initialises the interpreter again
 * starts afresh instead of releasing freed objects. */
void
forget_runtime() noexcept
{
    module_globals = {};
}

} /* namespace */

int
record_main_interpreter(int64_t id) noexcept
{
    /* Once per runtime: the interpreter empties its list of exit hooks when
     * it finalises, so the next runtime registers the hook again. */
    if (Py_AtExit(forget_runtime) < 0) {
        PyErr_Format(PyExc_ImportError, QMR_MODULE_FULL_NAME
                     " cannot be loaded: the interpreter has no room left "
                     "for its exit hook (Py_AtExit).");
        return -1;
    }
    module_globals.main_interpreter_id = id;
    return 0;
}

} /* namespace qmr */
