/*
 * Drives the uninstaller engine against a sandbox: each test installs copies of the built host
 * carrying a fixture camera extension, activates the extension through the host or the registry,
 * collects the uninstallable items and removes them, then checks files, the extension registry,
 * captured log lines and the authorization requests recorded by a fixed policy. The fixture
 * installs the policy and log capture before each test and removes them afterwards, also stopping
 * any extension process still registered. Collection and removal both complete asynchronously, so
 * every result is awaited by running the main loop. Parameterized suites vary the host's bundle
 * version, the exit status of the host's removal mode and the answer to the authorization request.
 */
#include "uninstaller/engine/Uninstaller.h"
#include "platform/foundation/OperatingSystemVersion.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Task.h"
#include "platform/security/AuthorizationServices.h"
#include "platform/security/FixedAuthorizationPolicy.h"
#include "platform/sysext/SystemExtensionRegistry.h"
#include "tests/support/RunMainLoop.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "uninstaller/engine/RunningApplicationDisplayName.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Copied afresh by installHost in every test; the built bundle itself is never changed.
const fs::path builtHost = fs::path(LMT_PRODUCTS_DIR) / "Lumetra Skellar.app";
const fs::path fixtures = LMT_TEST_FIXTURES_DIR;
const fs::path iconsFolder = fs::path(LMT_SOURCE_DIR) / "platform/workspace/Icons";
constexpr const char* extensionId = "lumetra.vidpont.avextension";

const std::string appTitle = "Lumetra Skellar application";
const std::string settingsTitle = "Lumetra Skellar settings";
const std::string pluginTitle = "Lumetra Skellar legacy camera plug-in";
const std::string extensionSettingsTitle = "Lumetra Skellar camera settings";
const std::string extensionTitle = "Lumetra Skellar camera extension";

// Lists are compared by their titles in order, so a wrong order fails as surely as a wrong item.
std::vector<std::string> titles(const UninstallableItems& items) {
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(item->displayName());
    return names;
}

void setBundleVersion(const fs::path& app, const std::optional<std::string>& version) {
    auto info = PropertyList::readFile(app / "Contents/Info.plist");
    ASSERT_TRUE(info);
    // A missing version removes the key altogether, which differs from setting it to an empty
    // string; both cases are tested.
    if (version)
        info->setString("CFBundleVersion", *version);
    else
        info->remove("CFBundleVersion");
    ASSERT_TRUE(info->writeFileAtomically(app / "Contents/Info.plist"));
}

// The pieces of the product in a sandbox, and the engine under test.
class UninstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The policy has to be in place before the fixture's uninstaller asks for rights, and the
        // capture feeds lines_ for logged().
        AuthorizationServices::setPolicy(policy_);
        SystemLog::setCapture(
            [this](LogLevel, std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override {
        // The capture lambda holds this, so it is cleared first; any extension still registered is
        // then stopped, waiting up to 1s.
        SystemLog::clearCapture();
        AuthorizationServices::setPolicy(nullptr);
        OperatingSystemVersion::resetCurrent();
        std::optional<Error> error;
        if (auto entry = SystemExtensionRegistry().entry(extensionId, error))
            entry->process.stop(1s);
    }

    fs::path home() const { return sandbox_.home(); }
    fs::path hostSettings() const { return home() / "Library/Containers/lumetra.vidpont"; }
    fs::path extensionSettings() const {
        return home() / "Library/Containers/lumetra.vidpont.avextension";
    }
    // Under the sandbox's system root, never the real /Library.
    fs::path plugin() const {
        return sandbox_.root() /
               "Library/CoreMediaIO/Plug-Ins/DAL/Lumetra Skellar DAL Plugin.plugin";
    }

    // The host application stand-in, copied into a folder, carrying the test
    // camera extension.
    fs::path installHost(const fs::path& folder) {
        fs::path app = folder / "Lumetra Skellar.app";
        fs::create_directories(folder);
        fs::copy(builtHost, app, fs::copy_options::recursive);
        fs::path extension =
            app / "Contents/Library/SystemExtensions/lumetra.vidpont.avextension.systemextension";
        // The built bundle's extension is removed before the fixture is copied in, so none of its
        // files stay mixed with the fixture's.
        fs::remove_all(extension);
        fs::create_directories(extension.parent_path());
        fs::copy(fixtures / "lumetra.vidpont.avextension.systemextension", extension,
                 fs::copy_options::recursive);
        return app;
    }
    // Activates the extension the way the product does: through the host.
    void activateThroughHost(const fs::path& app) {
        Task task(app / "Contents/MacOS/vidpont", {"activate"});
        // launch returns an error only on failure, so an empty result means the host started.
        ASSERT_FALSE(task.launch());
        task.waitUntilExit();
        ASSERT_EQ(task.terminationStatus(), 0);
        // Activation counts as done only once the extension's settings folder shows up.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(extensionSettings()); }));
    }
    void installSettingsAndPlugin() {
        fs::create_directories(hostSettings() / "Data/Library/Preferences");
        std::ofstream(hostSettings() / "Data/Library/Preferences/lumetra.vidpont.plist") << "x";
        fs::create_directories(plugin() / "Contents/MacOS");
        std::ofstream(plugin() / "Contents/Info.plist") << "x";
    }
    // The extension settings come from activation, so activation happens before the host settings
    // and plug-in are laid out.
    fs::path installEverything() {
        fs::path app = installHost(home() / "Applications");
        activateThroughHost(app);
        installSettingsAndPlugin();
        return app;
    }

    std::optional<SystemExtensionRegistry::Entry> activeExtension() {
        std::optional<Error> error;
        return SystemExtensionRegistry().entry(extensionId, error);
    }

    UninstallableItems collect() {
        std::optional<UninstallableItems> items;
        uninstaller_->collectItemsToUninstall([&](UninstallableItems found) { items = found; });
        // The callback must not run inside collectItemsToUninstall; it has to arrive later from
        // the main loop.
        EXPECT_FALSE(items) << "the list must come after the call returned";
        EXPECT_TRUE(test::runMainLoopUntil([&] { return items.has_value(); }));
        // If the loop times out the expectation above fails and an empty list is returned.
        return items.value_or(UninstallableItems{});
    }
    UninstallResult uninstall(const UninstallableItems& items) {
        std::optional<UninstallResult> result;
        // Clashing apps are ignored here so running processes cannot hold the removal up; the
        // engine must reset the flag before calling back.
        uninstaller_->setIgnoreClashingApps(true);
        int calls = 0;
        uninstaller_->uninstall(items, [&](UninstallResult outcome) {
            ++calls;
            EXPECT_FALSE(uninstaller_->ignoreClashingApps()) << "not reset before the completion";
            result = outcome;
        });
        EXPECT_TRUE(test::runMainLoopUntil([&] { return result.has_value(); }));
        // The extra 50ms gives a second completion the chance to arrive, so calls == 1 proves
        // there is exactly one.
        test::runMainLoopFor(50ms);
        EXPECT_EQ(calls, 1);
        return result.value_or(UninstallResult::success());
    }

    bool logged(const std::string& line) const {
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    void expectNothingOfTheProductLeft(const fs::path& app) {
        EXPECT_FALSE(fs::exists(app));
        EXPECT_FALSE(fs::exists(hostSettings()));
        EXPECT_FALSE(fs::exists(extensionSettings()));
        EXPECT_FALSE(fs::exists(plugin()));
        EXPECT_FALSE(activeExtension());
        // Also checks that no copy of the extension remains in the sandbox's system extensions
        // folder.
        EXPECT_FALSE(fs::exists(sandbox_.root() / "Library/SystemExtensions" / extensionId));
    }

    test::Sandbox sandbox_;
    std::shared_ptr<FixedAuthorizationPolicy> policy_ =
        std::make_shared<FixedAuthorizationPolicy>(AuthorizationStatus::success);
    Workspace workspace_{std::make_shared<ProcProcessTable>(),
                         std::make_shared<DetachedProgramStarter>(), iconsFolder};
    // Built from workspace_ when the fixture is created; tests that change the environment make a
    // fresh one so it reads the new values.
    std::shared_ptr<Uninstaller> uninstaller_ = Uninstaller::make(workspace_);
    std::vector<std::string> lines_;
};

TEST_F(UninstallerTest, NothingInstalledGivesAnEmptyListAndAnEmptyRemovalAsksForNothing) {
    EXPECT_TRUE(collect().empty());
    UninstallResult result = uninstall({});
    EXPECT_TRUE(result.isSuccess());
    // An empty removal must not prompt for rights at all.
    EXPECT_TRUE(policy_->requests().empty());
}

TEST_F(UninstallerTest, EverythingInstalledIsListedInOrder) {
    fs::path app = installEverything();
    auto items = collect();
    ASSERT_EQ(titles(items), (std::vector<std::string>{appTitle, extensionTitle, settingsTitle,
                                                       pluginTitle, extensionSettingsTitle}));
    EXPECT_EQ(items[0]->url(), app);
    EXPECT_EQ(items[0]->icon(), iconsFolder / "GenericApplicationIcon.png");
    // Only the extension item carries the host bundle, which is what lets the host remove it.
    EXPECT_FALSE(items[0]->appBundle());
    EXPECT_TRUE(items[1]->isSystemExtension());
    EXPECT_FALSE(items[1]->url());
    ASSERT_TRUE(items[1]->appBundle());
    EXPECT_EQ(items[1]->appBundle()->bundlePath(), app);
    EXPECT_EQ(items[1]->icon(), iconsFolder / "GenericPluginIcon.png");
    EXPECT_EQ(items[2]->url(), hostSettings());
    ASSERT_TRUE(items[2]->icon());
    EXPECT_EQ(items[2]->icon()->filename(), "Settings.png");
    EXPECT_TRUE(fs::exists(*items[2]->icon()));
    EXPECT_EQ(items[3]->url(), plugin());
    EXPECT_EQ(items[3]->icon(), iconsFolder / "GenericPluginIcon.png");
    EXPECT_EQ(items[4]->url(), extensionSettings());
    for (const auto& item : items)
        EXPECT_EQ(item->isSystemExtension(), item == items[1]);
}

TEST_F(UninstallerTest, TheHostApplicationRemovesItsExtensionAndEverythingGoes) {
    fs::path app = installEverything();
    auto extension = activeExtension();
    ASSERT_TRUE(extension);
    UninstallResult result = uninstall(collect());
    EXPECT_TRUE(result.isSuccess());
    EXPECT_TRUE(logged("Uninstall got return code success"));
    // The host removed the extension, so the service's success line must not appear.
    EXPECT_FALSE(logged("Uninstall of system extension succeeded!"));
    expectNothingOfTheProductLeft(app);
    EXPECT_FALSE(extension->process.isRunning());
    // One prompt covers every item, and the credentials are revoked once the removal is over.
    ASSERT_EQ(policy_->requests().size(), 1u);
    EXPECT_EQ(policy_->requests()[0].right.name, "lumetra.vidpont-uninstaller");
    EXPECT_EQ(policy_->requests()[0].flags, 0x13u);
    EXPECT_EQ(policy_->revocations(), 1) << "credentials invalidated after the removal";
}

// Hosts without the removal mode leave the extension to the service.
class OlderHostTest : public UninstallerTest,
                      public ::testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(OlderHostTest, TheServiceRemovesTheExtensionAndEverythingGoes) {
    fs::path app = installEverything();
    // Every version in the list below, and no version at all, counts as a host without the removal
    // mode.
    setBundleVersion(app, GetParam());
    auto extension = activeExtension();
    ASSERT_TRUE(extension);
    UninstallResult result = uninstall(collect());
    EXPECT_TRUE(result.isSuccess());
    EXPECT_TRUE(logged("Uninstall of system extension succeeded!"));
    EXPECT_FALSE(logged("Uninstall got return code success")) << "the host must not be started";
    expectNothingOfTheProductLeft(app);
    EXPECT_FALSE(extension->process.isRunning());
}

INSTANTIATE_TEST_SUITE_P(Versions, OlderHostTest,
                         ::testing::Values(std::optional<std::string>("397"),
                                           std::optional<std::string>("abc"),
                                           std::optional<std::string>(""),
                                           std::optional<std::string>("398.1"),
                                           std::optional<std::string>()));

// A stand-in host whose removal mode exits as the test says.
struct ExitCase {
    std::string status; // written for the stand-in; "signal" ends it by SIGKILL
    // The log line expected for this status; none means the unknown-exit-code line is expected
    // instead.
    std::optional<std::string> line;
    enum { succeeds, fails, cancelled } outcome;
};

// Lets gtest name each case by its status in failure messages.
void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << "exit status " << c.status;
}

class RemovalModeTest : public UninstallerTest, public ::testing::WithParamInterface<ExitCase> {
protected:
    void SetUp() override {
        // The base SetUp runs first so policy and log capture are in place before anything is
        // installed.
        UninstallerTest::SetUp();
        app_ = installHost(home() / "Applications");
        fs::path executable = app_ / "Contents/MacOS/vidpont";
        fs::remove(executable);
        fs::copy_file(fixtures / "removal_mode_stub", executable);
        // activate returns an error only on failure; the callback returns true on every call.
        ASSERT_FALSE(SystemExtensionRegistry().activate(app_, extensionId,
                                                        [](auto&, auto&) { return true; }));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(extensionSettings()); }));
        installSettingsAndPlugin();
        statusFile_ = sandbox_.path() / "status";
        argumentsFile_ = sandbox_.path() / "arguments";
        setenv("LMT_TEST_REMOVAL_STATUS_FILE", statusFile_.c_str(), 1);
        setenv("LMT_TEST_REMOVAL_ARGUMENTS_FILE", argumentsFile_.c_str(), 1);
    }
    void TearDown() override {
        // Unset before the base TearDown so no later test sees them.
        unsetenv("LMT_TEST_REMOVAL_STATUS_FILE");
        unsetenv("LMT_TEST_REMOVAL_ARGUMENTS_FILE");
        UninstallerTest::TearDown();
    }

    fs::path app_, statusFile_, argumentsFile_;
};

TEST_P(RemovalModeTest, TheExitStatusDecidesTheOutcome) {
    const ExitCase& c = GetParam();
    std::ofstream(statusFile_) << c.status;
    auto items = collect();
    ASSERT_EQ(titles(items), (std::vector<std::string>{appTitle, extensionTitle, settingsTitle,
                                                       pluginTitle, extensionSettingsTitle}));
    UninstallResult result = uninstall(items);

    std::ifstream recorded(argumentsFile_);
    std::string argument, extra;
    std::getline(recorded, argument);
    EXPECT_EQ(argument, "--removeExtension");
    // A second line in the file would mean the host got more than the one flag.
    EXPECT_FALSE(std::getline(recorded, extra)) << "exactly one argument";
    if (c.line)
        EXPECT_TRUE(logged(*c.line)) << *c.line;
    else
        EXPECT_TRUE(logged("Got an unknown exit code from the app-hosted extension removal "
                           "process, which means it *wasn't* a success."));
    switch (c.outcome) {
    case ExitCase::succeeds:
        EXPECT_TRUE(result.isSuccess());
        EXPECT_FALSE(fs::exists(app_));
        EXPECT_FALSE(fs::exists(hostSettings()));
        break;
    case ExitCase::cancelled:
        ASSERT_FALSE(result.isSuccess());
        EXPECT_EQ(result.error()->kind(), UninstallError::Kind::cancelled);
        // A cancelled removal names no items, unlike a failed one, which names every item asked
        // for.
        EXPECT_TRUE(result.error()->items().empty());
        break;
    case ExitCase::fails:
        ASSERT_FALSE(result.isSuccess());
        EXPECT_EQ(result.error()->kind(), UninstallError::Kind::deletionFailed);
        EXPECT_EQ(result.error()->items(), items);
        break;
    }
    // Any outcome but success leaves everything in place, because the extension step comes before
    // the prompt.
    if (c.outcome != ExitCase::succeeds) {
        EXPECT_TRUE(fs::exists(app_));
        EXPECT_TRUE(fs::exists(hostSettings()));
        EXPECT_TRUE(fs::exists(plugin()));
        EXPECT_TRUE(policy_->requests().empty()) << "no prompt after a failed extension step";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ExitCodes, RemovalModeTest,
    ::testing::Values(ExitCase{"0", "Uninstall got return code success", ExitCase::succeeds},
                      ExitCase{"1", "Uninstall got return code notInApplicationsFolder",
                               ExitCase::fails},
                      ExitCase{"2", "Uninstall got return code failed", ExitCase::fails},
                      ExitCase{"3", "Uninstall got return code cancelled", ExitCase::cancelled},
                      ExitCase{"4", std::nullopt, ExitCase::fails},
                      ExitCase{"255", std::nullopt, ExitCase::fails},
                      ExitCase{"-1", std::nullopt, ExitCase::fails},
                      ExitCase{"signal", std::nullopt, ExitCase::fails}));

TEST_F(UninstallerTest, AHostThatCannotStartFailsTheRemoval) {
    fs::path app = installEverything();
    auto items = collect();
    // Dropping every execute bit makes starting the host fail with Permission denied.
    fs::permissions(app / "Contents/MacOS/vidpont", fs::perms::owner_read | fs::perms::owner_write);
    if (getuid() == 0) {
        // root may run anything with an execute bit somewhere: remove them all.
        fs::permissions(app / "Contents/MacOS/vidpont", fs::perms::owner_read);
    }
    UninstallResult result = uninstall(items);
    ASSERT_FALSE(result.isSuccess());
    // A host that cannot start fails the whole request, naming every item; settings and extension
    // stay.
    EXPECT_EQ(result.error()->items(), items);
    EXPECT_TRUE(logged("Running the host app in extension removal app failed: Permission denied"));
    EXPECT_TRUE(fs::exists(hostSettings()));
    EXPECT_TRUE(activeExtension());
}

class RefusedRightsTest : public UninstallerTest, public ::testing::WithParamInterface<OSStatus> {};

TEST_P(RefusedRightsTest, NothingIsTouchedAndEveryItemCountsAsNotRemoved) {
    policy_->setAnswer(GetParam());
    fs::path app = installHost(home() / "Applications");
    // The extension settings are made by hand without activation, so no extension item is listed
    // and every item has a url to check.
    installSettingsAndPlugin();
    fs::create_directories(extensionSettings());
    auto items = collect();
    ASSERT_EQ(titles(items), (std::vector<std::string>{appTitle, settingsTitle, pluginTitle,
                                                       extensionSettingsTitle}));
    UninstallResult result = uninstall(items);
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error()->kind(), UninstallError::Kind::deletionFailed);
    EXPECT_EQ(result.error()->items(), items);
    // The one refused prompt is final: no item is removed and none is asked about again.
    EXPECT_EQ(policy_->requests().size(), 1u);
    for (const auto& item : items)
        EXPECT_TRUE(fs::exists(*item->url())) << item->url()->string();
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusedRightsTest,
                         ::testing::Values(AuthorizationStatus::denied,
                                           AuthorizationStatus::canceled,
                                           AuthorizationStatus::interactionNotAllowed));

TEST_F(UninstallerTest, AListOfOnlyTheExtensionStillAsksForRights) {
    fs::path app = installHost(sandbox_.root() / "Applications/Utilities");
    activateThroughHost(app);
    auto items = collect();
    // Not in a folder named Applications or Downloads: the host is not listed and
    // the extension item, now first, carries no host bundle.
    ASSERT_EQ(titles(items), (std::vector<std::string>{extensionTitle, extensionSettingsTitle}));
    EXPECT_FALSE(items[0]->appBundle());
    // Without a host bundle on the item, the service removes the extension, and the prompt is
    // still made once.
    UninstallResult result = uninstall({items[0]});
    EXPECT_TRUE(result.isSuccess());
    EXPECT_TRUE(logged("Uninstall of system extension succeeded!"));
    EXPECT_EQ(policy_->requests().size(), 1u);
    EXPECT_FALSE(activeExtension());
    // Only the extension goes; the host and the extension's settings were not asked for.
    EXPECT_TRUE(fs::exists(app));
    EXPECT_TRUE(fs::exists(extensionSettings()));
}

TEST_F(UninstallerTest, HostApplicationsAreListedOnlyFromApplicationsOrDownloads) {
    installHost(home() / "Downloads");
    EXPECT_EQ(titles(collect()), std::vector<std::string>{appTitle});
    // The first copy is removed so that only the Desktop copy can be found next.
    fs::remove_all(home() / "Downloads");
    installHost(home() / "Desktop");
    EXPECT_TRUE(collect().empty());
}

TEST_F(UninstallerTest, AFailedDeactivationFailsTheWholeRequest) {
    fs::path app = installEverything();
    // A bundle version of 12 sends the extension to the service, which then fails because the
    // extension was already deactivated.
    setBundleVersion(app, "12");
    auto items = collect();
    ASSERT_EQ(items.size(), 5u);
    ASSERT_FALSE(SystemExtensionRegistry().deactivate(extensionId));
    UninstallResult result = uninstall(items);
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error()->items(), items);
    EXPECT_TRUE(logged("Uninstall of system extension failed: Extension not found."));
    EXPECT_TRUE(fs::exists(app));
    EXPECT_TRUE(fs::exists(plugin()));
    // The failed extension step stops everything before the prompt, so no files go.
    EXPECT_TRUE(policy_->requests().empty());
}

TEST_F(UninstallerTest, OlderSystemsNeverListTheExtensionNorAskTheService) {
    fs::path app = installEverything();
    setBundleVersion(app, "397");
    auto items = collect(); // on 14.0, with the extension
    ASSERT_EQ(items.size(), 5u);
    // Reset in TearDown; the list collected on the default version still holds the extension item.
    OperatingSystemVersion::setCurrent({12, 2, 0});
    EXPECT_EQ(titles(collect()), (std::vector<std::string>{appTitle, settingsTitle, pluginTitle,
                                                           extensionSettingsTitle}));
    // Removing that older list on 12.2 fails as a whole without asking the service or prompting.
    UninstallResult result = uninstall(items);
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error()->items(), items);
    EXPECT_TRUE(policy_->requests().empty());
    EXPECT_TRUE(activeExtension());
    EXPECT_TRUE(fs::exists(app));
}

TEST_F(UninstallerTest, OnlyTheListedItemsGoWhateverTheirNamesAndLinks) {
    // A home whose path reads like options and quotes, links out of the sandbox,
    // and a host bundle with an awkward name.
    fs::path oddHome = sandbox_.path() / "-rf home with 'single' \"double\" quotes";
    fs::create_directories(oddHome);
    // A fresh uninstaller is made below so that it reads this home.
    setenv("HOME", oddHome.c_str(), 1);
    fs::path outside = sandbox_.path() / "outside";
    fs::create_directories(outside / "keep");
    std::ofstream(outside / "keep/precious") << "keep";
    fs::path app = installHost(oddHome / "Applications");
    fs::rename(app, oddHome / "Applications/--help 'Lumetra' Skellar.app");
    app = oddHome / "Applications/--help 'Lumetra' Skellar.app";
    fs::create_directories(oddHome / "Library/Containers");
    // The host settings are a link out of the sandbox: the removal must take the link, never the
    // folder it points at.
    fs::create_directory_symlink(outside, oddHome / "Library/Containers/lumetra.vidpont");
    fs::create_directories(oddHome / "Library/Containers/lumetra.vidpont.avextension/Data");
    fs::create_directory_symlink(
        outside / "keep", oddHome / "Library/Containers/lumetra.vidpont.avextension/Data/keep");
    // A container with a similar name that is not listed and must survive.
    fs::create_directories(oddHome / "Library/Containers/lumetra.vidpont.other");

    auto uninstaller = Uninstaller::make(workspace_);
    std::optional<UninstallableItems> items;
    uninstaller->collectItemsToUninstall([&](UninstallableItems found) { items = found; });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return items.has_value(); }));
    // With nothing activated and no plug-in there are only three items; the renamed host is still
    // found and titled as the application.
    ASSERT_EQ(titles(*items),
              (std::vector<std::string>{appTitle, settingsTitle, extensionSettingsTitle}));
    std::optional<UninstallResult> result;
    uninstaller->uninstall(*items, [&](UninstallResult outcome) { result = outcome; });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->isSuccess());
    EXPECT_FALSE(fs::exists(app));
    // symlink_status checks the link itself, which exists even if its target would not.
    EXPECT_FALSE(fs::exists(fs::symlink_status(oddHome / "Library/Containers/lumetra.vidpont")));
    EXPECT_FALSE(fs::exists(oddHome / "Library/Containers/lumetra.vidpont.avextension"));
    EXPECT_TRUE(fs::exists(outside / "keep/precious"));
    EXPECT_TRUE(fs::exists(oddHome / "Library/Containers/lumetra.vidpont.other"));
    EXPECT_TRUE(fs::exists(oddHome / "Applications"));
}

// A system root that does not exist holds nothing of the product's: the
// legacy plug-in where the real system keeps it is neither listed nor removed.
TEST_F(UninstallerTest, AMissingSystemRootHoldsNoPluginAndNothingOutsideIsTouched) {
    const fs::path realPlugin =
        "/Library/CoreMediaIO/Plug-Ins/DAL/Lumetra Skellar DAL Plugin.plugin";
    // Laid out for the test when nothing is there yet (and taken away after);
    // a plug-in already there is only looked at.
    fs::path made;
    // Walks up from the plug-in and keeps the highest missing folder, so made is the top of
    // whatever the test creates: with /Library present and CoreMediaIO absent, made ends at
    // /Library/CoreMediaIO.
    for (fs::path folder = realPlugin; !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        if (!fs::exists(folder))
            made = folder;
    }
    // The destructor removes made even when the test skips or an assertion returns early; a
    // plug-in that was already there leaves made empty and is never removed.
    struct Cleanup {
        fs::path made;
        ~Cleanup() {
            std::error_code ignored;
            if (!made.empty())
                fs::remove_all(made, ignored);
        }
    } cleanup{made};
    std::error_code error;
    if (!made.empty() && fs::create_directories(realPlugin / "Contents", error))
        std::ofstream(realPlugin / "Contents/Info.plist") << "x";
    // Without rights to write there, the test cannot set up its case and skips.
    if (!fs::exists(realPlugin))
        GTEST_SKIP() << "cannot lay out " << realPlugin << ": " << error.message();
    const auto before = fs::last_write_time(realPlugin);

    installSettingsAndPlugin();
    const fs::path missingRoot = sandbox_.path() / "missing-root";
    // The variable applies only for this test; the uninstaller is remade so its plug-in manager
    // reads it.
    test::ScopedEnvironmentVariable root("LMT_SYSTEM_ROOT", missingRoot.string());
    uninstaller_ = Uninstaller::make(workspace_);
    const fs::path lookedAt = uninstaller_->pluginManager().pluginInstallationUrl();
    EXPECT_EQ(lookedAt, missingRoot / "Library/CoreMediaIO/Plug-Ins/DAL" / realPlugin.filename());
    EXPECT_EQ(uninstaller_->pluginManager().installationState(),
              PluginInstallationState::notInstalled);
    UninstallableItems items = collect();
    // The plug-in laid out under the sandbox root is not listed either, since the system root now
    // points elsewhere.
    EXPECT_EQ(titles(items), (std::vector<std::string>{settingsTitle}));
    EXPECT_TRUE(uninstall(items).isSuccess());
    EXPECT_FALSE(fs::exists(hostSettings()));
    EXPECT_TRUE(fs::exists(realPlugin));
    EXPECT_EQ(fs::last_write_time(realPlugin), before);
    // The removal must not create the missing root on its way.
    EXPECT_FALSE(fs::exists(missingRoot));
}

// A workspace whose running processes the test chooses.
class ListedProcesses : public ProcessTable {
public:
    explicit ListedProcesses(std::vector<ProcessInfo> processes)
        : processes_(std::move(processes)) {}
    // Always returns the same processes, whatever is really running.
    std::vector<ProcessInfo> snapshot() const override { return processes_; }

private:
    std::vector<ProcessInfo> processes_;
};

TEST_F(UninstallerTest, ClashingApplicationsComeInTheOrderOfTheirIdentifiers) {
    fs::path app = installHost(home() / "Applications");
    // Teams has no executable path; bash is running but is no clashing app.
    Workspace workspace(std::make_shared<ListedProcesses>(std::vector<ProcessInfo>{
                            {10, 1, "vidpont", app / "Contents/MacOS/vidpont"},
                            {20, 1, "obs", "/usr/bin/obs"},
                            {30, 1, "zoom", "/opt/zoom/zoom"},
                            {40, 1, "obs", "/usr/bin/obs"},
                            {50, 1, "teams", {}},
                            {60, 1, "bash", "/bin/bash"}}),
                        std::make_shared<DetachedProgramStarter>(), iconsFolder);
    auto uninstaller = Uninstaller::make(workspace);
    std::vector<std::pair<pid_t, std::string>> found;
    for (const auto& application : uninstaller->runningClashingApps())
        found.emplace_back(application.processIdentifier, displayName(application));
    // Apps come in the order of clashingAppIds, two processes of one app keep their pid order,
    // apps that are not running are absent, and the host itself is among them.
    EXPECT_EQ(found, (std::vector<std::pair<pid_t, std::string>>{{50, "Microsoft Teams"},
                                                                 {20, "OBS Studio"},
                                                                 {40, "OBS Studio"},
                                                                 {30, "zoom.us"},
                                                                 {10, "Lumetra Skellar"}}));
    EXPECT_EQ(Uninstaller::clashingAppIds(),
              (std::vector<std::string>{"com.microsoft.teams", "com.skype.skype",
                                        "com.obsproject.obs-studio", "com.apple.QuickTimePlayerX",
                                        "us.zoom.xos", "lumetra.vidpont"}));
}

// The display name falls back from the localized name to the bundle identifier and then to "App".
TEST(RunningApplicationDisplayNameTest, NameThenIdentifierThenApp) {
    RunningApplication application;
    EXPECT_EQ(displayName(application), "App");
    application.bundleIdentifier = "lumetra.vidpont";
    EXPECT_EQ(displayName(application), "lumetra.vidpont");
    application.localizedName = "Lumetra Skellar";
    EXPECT_EQ(displayName(application), "Lumetra Skellar");
}

} // namespace
} // namespace lmt
