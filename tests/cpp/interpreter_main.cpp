/* The main of the unit-test programs whose cases share one embedded
 * interpreter: it is started before the first case and finalised after the
 * last, and a finalisation that fails fails the program. */
#include "runtime/python_api.h"

#include <gtest/gtest.h>

int
main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Py_InitializeEx(0);
    const int result = RUN_ALL_TESTS();
    if (Py_FinalizeEx() != 0) {
        return 1;
    }
    return result;
}
