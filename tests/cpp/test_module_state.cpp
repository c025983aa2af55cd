/* The state record across interpreter runtimes: what a runtime's end gives
 * back, and what recording the owning interpreter needs. Each test starts and
 * ends runtimes of its own. */
#include "runtime/module_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace {

using qmr::module_globals;
using qmr::module_globals_t;

/* Compared byte for byte below: every byte belongs to a field. */
static_assert(std::has_unique_object_representations_v<module_globals_t>);

constexpr module_globals_t value_at_load{};

bool
at_value_of_load() noexcept
{
    return std::memcmp(&module_globals, &value_at_load,
                       sizeof(module_globals_t)) == 0;
}

int64_t
current_interpreter_id() noexcept
{
    return PyInterpreterState_GetID(
        PyThreadState_GetInterpreter(PyThreadState_Get()));
}

void
ignore_exit() noexcept
{
}

TEST(ModuleState, StartsAtItsValueAtLoad)
{
    EXPECT_TRUE(at_value_of_load());
    EXPECT_EQ(module_globals.main_interpreter_id, -1);
}

/* Whatever a runtime left in the record, every field is back to its value at
 * load once the runtime has ended, runtime after runtime. */
TEST(ModuleState, ARuntimeEndGivesBackTheValueAtLoad)
{
    for (int runtime = 0; runtime < 3; ++runtime) {
        SCOPED_TRACE(::testing::Message() << "runtime " << runtime);
        Py_InitializeEx(0);
        ASSERT_EQ(qmr::record_main_interpreter(current_interpreter_id()), 0);
        EXPECT_EQ(module_globals.main_interpreter_id,
                  current_interpreter_id());
        /* Not objects: the end of the runtime must drop them unread. */
        std::memset(static_cast<void *>(&module_globals), 0xa5,
                    sizeof(module_globals_t));
        ASSERT_EQ(Py_FinalizeEx(), 0);
        EXPECT_TRUE(at_value_of_load());
    }
}

/* With no room for the exit hook nothing is recorded, so a retry in the same
 * runtime is refused again, and the next runtime starts afresh. */
TEST(ModuleState, NoRoomForTheExitHookRecordsNothing)
{
    Py_InitializeEx(0);
    while (Py_AtExit(ignore_exit) == 0) {
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(::testing::Message() << "attempt " << attempt);
        EXPECT_EQ(qmr::record_main_interpreter(current_interpreter_id()), -1);
        ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_ImportError));
        PyErr_Clear();
        EXPECT_TRUE(at_value_of_load());
    }
    ASSERT_EQ(Py_FinalizeEx(), 0);

    Py_InitializeEx(0);
    EXPECT_EQ(qmr::record_main_interpreter(current_interpreter_id()), 0);
    ASSERT_EQ(Py_FinalizeEx(), 0);
    EXPECT_TRUE(at_value_of_load());
}

/* A host that leaves exactly one exit-hook slot free: recording takes that
 * one, and no other. */
TEST(ModuleState, OneFreeExitHookSlotIsEnough)
{
    Py_InitializeEx(0);
    int free_slots = 0;
    while (Py_AtExit(ignore_exit) == 0) {
        ++free_slots;
    }
    ASSERT_EQ(Py_FinalizeEx(), 0);
    ASSERT_GT(free_slots, 0);

    Py_InitializeEx(0);
    for (int slot = 1; slot < free_slots; ++slot) {
        ASSERT_EQ(Py_AtExit(ignore_exit), 0);
    }
    EXPECT_EQ(qmr::record_main_interpreter(current_interpreter_id()), 0);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    EXPECT_EQ(Py_AtExit(ignore_exit), -1);
    ASSERT_EQ(Py_FinalizeEx(), 0);
    EXPECT_TRUE(at_value_of_load());
}

} /* namespace */
