/* Runs the interpreter several times in one process, as embedding hosts do
 * (Py_InitializeFromConfig ... Py_FinalizeEx, then again), and imports the
 * module in each runtime. Each TEST is one scenario. The module's state is
 * per process, so a scenario must have a process of its own: CTest starts
 * the program once per test (gtest_discover_tests), and a second scenario in
 * the same process fails at once rather than run on what the first left.
 *
 * qmr_embed_runtimes --repeat N STEPS is a measurement, not a test: N
 * runtimes of STEPS, with this process's resident memory after each. */
#include "runtime/python_api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

bool scenario_started = false;

void
no_op() noexcept
{
}

bool
initialize() noexcept
{
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;
    /* The virtual environment that has the module installed. */
    PyStatus status = PyConfig_SetBytesString(&config, &config.program_name,
                                              QMR_TEST_PYTHON);
    if (!PyStatus_Exception(status)) {
        status = Py_InitializeFromConfig(&config);
    }
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        std::fprintf(stderr, "initialisation failed: %s\n",
                     status.err_msg != nullptr ? status.err_msg : "?");
        return false;
    }
    return true;
}

/* Runs one step of embed_checks in the current interpreter. */
bool
run_check(const char *step) noexcept
{
    char code[512];
    std::snprintf(code, sizeof(code),
                  "import sys\n"
                  "sys.path[:0] = ['%s', '%s/..', '%s/standins']\n"
                  "import embed_checks\n"
                  "embed_checks.run('%s')\n",
                  QMR_EMBED_DIR, QMR_EMBED_DIR, QMR_EMBED_DIR, step);
    return PyRun_SimpleString(code) == 0;
}

bool
run_in_subinterpreter(const char *step) noexcept
{
    PyThreadState *main_state = PyThreadState_Get();
    PyThreadState *sub_state = Py_NewInterpreter();
    if (sub_state == nullptr) {
        std::fprintf(stderr, "no sub-interpreter\n");
        PyThreadState_Swap(main_state);
        return false;
    }
    const bool passed = run_check(step);
    Py_EndInterpreter(sub_state);
    PyThreadState_Swap(main_state);
    return passed;
}

/* A step of embed_checks.STEPS runs in the runtime's main interpreter, "sub:"
 * before it runs it in a new sub-interpreter, and fill_exit_hooks takes every
 * free slot of the interpreter's Py_AtExit list. */
bool
run_step(const char *step) noexcept
{
    if (std::strcmp(step, "fill_exit_hooks") == 0) {
        while (Py_AtExit(no_op) == 0) {
        }
        return true;
    }
    if (std::strncmp(step, "sub:", 4) == 0) {
        return run_in_subinterpreter(step + 4);
    }
    return run_check(step);
}

/* One runtime: initialise, run its steps (separated by spaces) in order until
 * one fails, finalise. Returns the step that failed, or null. */
const char *
run_runtime(int index, const char *steps, char (&buffer)[256]) noexcept
{
    char number[16];
    std::snprintf(number, sizeof(number), "%d", index);
    setenv("QMR_EMBED_RUNTIME", number, 1);
    if (!initialize()) {
        return "initialisation";
    }
    std::snprintf(buffer, sizeof(buffer), "%s", steps);
    const char *failed = nullptr;
    char *saved = nullptr;
    for (char *step = strtok_r(buffer, " ", &saved);
         failed == nullptr && step != nullptr;
         step = strtok_r(nullptr, " ", &saved)) {
        if (!run_step(step)) {
            failed = step;
        }
    }
    if (Py_FinalizeEx() < 0 && failed == nullptr) {
        failed = "finalisation";
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return failed;
}

/* A scenario: its runtimes one after the other in this process. */
void
run_runtimes(std::initializer_list<const char *> runtimes)
{
    ASSERT_FALSE(scenario_started)
        << "a scenario already ran in this process: run each alone "
           "(--gtest_filter), as CTest does";
    scenario_started = true;
    int index = 0;
    for (const char *steps : runtimes) {
        char buffer[256];
        const char *failed = run_runtime(++index, steps, buffer);
        ASSERT_EQ(failed, nullptr)
            << "runtime " << index << " (" << steps << "): " << failed;
    }
}

TEST(Embedding, ZlibFailureThenSuccess)
{
    run_runtimes({"fails_without_zlib", "complete"});
}

TEST(Embedding, CircuitFailureThenSuccess)
{
    run_runtimes({"fails_at_circuit", "complete"});
}

TEST(Embedding, UtilsFailureThenSuccess)
{
    run_runtimes({"fails_at_utils", "complete"});
}

TEST(Embedding, ToolsFailureThenSuccess)
{
    run_runtimes({"fails_at_tools", "complete"});
}

TEST(Embedding, SuccessThreeTimes)
{
    run_runtimes({"complete", "complete", "complete"});
}

TEST(Embedding, FailureSuccessFailureSuccess)
{
    run_runtimes({"fails_at_circuit", "complete",
                  "fails_at_circuit fails_at_circuit", "complete"});
}

TEST(Embedding, RetryWithinEachRuntime)
{
    run_runtimes({"fails_at_tools complete",
                  "fails_without_zlib fails_at_utils complete"});
}

TEST(Embedding, SubinterpreterFirstInSecondRuntime)
{
    run_runtimes({"complete", "sub:complete refused_interpreter_change"});
}

/* Nothing is recorded when the hook cannot be registered: a retry in the same
 * runtime is refused again, the next runtime starts afresh. */
TEST(Embedding, NoRoomForTheExitHook)
{
    run_runtimes(
        {"fill_exit_hooks refused_without_exit_hook refused_without_exit_hook",
         "complete"});
}

/* Resident memory of this process in KiB, from /proc. */
long
resident_kib() noexcept
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) {
            break;
        }
    }
    std::fclose(status);
    return kib;
}

int
repeat(int count, const char *steps) noexcept
{
    long first = 0;
    for (int index = 1; index <= count; ++index) {
        char buffer[256];
        const char *failed = run_runtime(index, steps, buffer);
        if (failed != nullptr) {
            std::fprintf(stderr, "runtime %d: %s failed\n", index, failed);
            return 1;
        }
        const long now = resident_kib();
        if (index == 1) {
            first = now;
        }
        std::printf("runtime %d: VmRSS %ld KiB\n", index, now);
    }
    if (count > 1) {
        std::printf(
            "growth per runtime after the first: %.1f KiB, mostly the\n"
            "interpreter's own (the step nothing, a runtime that never\n"
            "imports the module, grows about as much)\n",
            static_cast<double>(resident_kib() - first) / (count - 1));
    }
    return 0;
}

} /* namespace */

int
main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--repeat") == 0) {
        return repeat(std::atoi(argv[2]), argv[3]);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
