/* Runs the interpreter several times in one process, as embedding hosts do
 * (Py_InitializeFromConfig ... Py_FinalizeEx, then again), and imports the
 * module in each runtime. Given a scenario's name it runs that scenario in
 * this process (the module's state is per process, so each scenario gets a
 * process of its own: CTest runs each as a test). --list names the
 * scenarios; --repeat N STEPS measures what N runtimes cost. */
#include "runtime/python_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* Each runtime is a list of steps separated by spaces: a step of
 * embed_checks.STEPS runs in the runtime's main interpreter, "sub:" before it
 * runs it in a new sub-interpreter, and fill_exit_hooks takes every free slot
 * of the interpreter's Py_AtExit list. */
struct scenario {
    const char *name;
    const char *runtimes[4];
};

constexpr scenario scenarios[] = {
    {"zlib_failure_then_success", {"fails_without_zlib", "complete"}},
    {"circuit_failure_then_success", {"fails_at_circuit", "complete"}},
    {"utils_failure_then_success", {"fails_at_utils", "complete"}},
    {"tools_failure_then_success", {"fails_at_tools", "complete"}},
    {"success_three_times", {"complete", "complete", "complete"}},
    {"failure_success_failure_success",
     {"fails_at_circuit", "complete", "fails_at_circuit fails_at_circuit",
      "complete"}},
    {"retry_within_each_runtime",
     {"fails_at_tools complete",
      "fails_without_zlib fails_at_utils complete"}},
    {"subinterpreter_first_in_second_runtime",
     {"complete", "sub:complete refused_interpreter_change"}},
    /* Nothing is recorded when the hook cannot be registered: a retry in the
     * same runtime is refused again, the next runtime starts afresh. */
    {"no_room_for_the_exit_hook",
     {"fill_exit_hooks refused_without_exit_hook refused_without_exit_hook",
      "complete"}},
};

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

/* One runtime: initialise, run its steps in order, finalise. */
bool
run_runtime(int index, const char *steps) noexcept
{
    char number[16];
    std::snprintf(number, sizeof(number), "%d", index);
    setenv("QMR_EMBED_RUNTIME", number, 1);
    if (!initialize()) {
        return false;
    }
    bool passed = true;
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), "%s", steps);
    char *saved = nullptr;
    for (char *step = strtok_r(buffer, " ", &saved); passed && step != nullptr;
         step = strtok_r(nullptr, " ", &saved)) {
        passed = run_step(step);
        std::printf("    %-28s %s\n", step, passed ? "ok" : "FAILED");
    }
    if (Py_FinalizeEx() < 0) {
        std::fprintf(stderr, "finalisation failed\n");
        passed = false;
    }
    return passed;
}

int
run_scenario(const scenario &chosen) noexcept
{
    int index = 0;
    for (const char *steps : chosen.runtimes) {
        if (steps == nullptr) {
            break;
        }
        std::printf("  runtime %d\n", ++index);
        std::fflush(stdout);
        if (!run_runtime(index, steps)) {
            return 1;
        }
        std::fflush(stdout);
    }
    return 0;
}

} /* namespace */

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

/* --repeat N STEPS: N runtimes of STEPS, with the memory growth they cost. */
int
repeat(int count, const char *steps) noexcept
{
    long first = 0;
    for (int index = 1; index <= count; ++index) {
        if (!run_runtime(index, steps)) {
            return 1;
        }
        const long now = resident_kib();
        if (index == 1) {
            first = now;
        }
        std::printf("runtime %d: VmRSS %ld KiB\n", index, now);
    }
    if (count > 1) {
        std::printf("growth per runtime after the first: %.1f KiB\n",
                    static_cast<double>(resident_kib() - first) / (count - 1));
    }
    return 0;
}

int
main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const scenario &chosen : scenarios) {
            std::printf("%s\n", chosen.name);
        }
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--repeat") == 0) {
        return repeat(std::atoi(argv[2]), argv[3]);
    }
    if (argc == 2) {
        for (const scenario &chosen : scenarios) {
            if (std::strcmp(chosen.name, argv[1]) == 0) {
                std::printf("%s\n", chosen.name);
                return run_scenario(chosen);
            }
        }
        std::fprintf(stderr, "no scenario named %s\n", argv[1]);
        return 2;
    }
    std::fprintf(stderr, "usage: %s SCENARIO | --list | --repeat N STEPS\n",
                 argv[0]);
    return 2;
}
