// Runs the tests inside a lmt::Application, without a display unless one is
// asked for, with the uninstaller's storyboard registered.
#include "platform/appkit/Application.h"
#include "uninstaller/ui/OnboardingStoryboard.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    lmt::Application application(argc, argv);
    lmt::registerOnboardingStoryboard();
    return RUN_ALL_TESTS();
}
