// Runs the tests inside a lmt::Application, without a display.
#include "platform/appkit/Application.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    lmt::Application application(argc, argv);
    return RUN_ALL_TESTS();
}
