#include "uninstaller/ui/Localized.h"

#include <gtest/gtest.h>

namespace lmt {
namespace {

// Every text the uninstaller looks up must be in its "Localized" table: a
// missing one would show an empty button or label.
TEST(LocalizedStringsTest, EveryKeyOfTheUninstallerHasAText) {
    const char* keys[] = {// launch
                          "UninstallMustBeInApplicationsFolderTitle",
                          "UninstallMustBeInApplicationsFolderMessage", "CancelButtonTitle",
                          "MoveToApplicationsFolderButtonTitle",
                          // buttons
                          "BackButtonTitle", "CancelAndQuitButtonTitle", "ContinueButtonTitle",
                          "QuitButtonTitle", "DoneButtonTitle",
                          // welcome
                          "UninstallButtonTitle", "UninstallWelcomeMessage",
                          "NothingToRemoveMessage", "UninstallQuitAppsMessage",
                          // completion
                          "UninstallDoneTitle", "UninstallDoneMessage", "UninstallCancelledTitle",
                          "UninstallCancelledMessage", "UninstallFailedTitle",
                          "UninstallFailedMessage", "UninstallFailedMessageFooter",
                          // the engine's list
                          "UninstallAppTitle", "UninstallSettingsTitle", "UninstallPluginTitle",
                          "UninstallSystemExtensionSettingsTitle", "UninstallSystemExtensionTitle"};
    for (const char* key : keys)
        EXPECT_FALSE(localizedString(key).empty()) << key;
}

} // namespace
} // namespace lmt
