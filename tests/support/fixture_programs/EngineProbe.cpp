// Runs the uninstall engine once, as whoever starts it, over everything it
// finds, and prints what happened as "key=value" lines:
//   uid=<real uid>, item=<path> for each listed item with a path,
//   result=success|deletionFailed|cancelled, failed=<path> for each item named
//   by a deletionFailed.
// The privileged removal test starts it as an unprivileged user.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"
#include "uninstaller/engine/Uninstaller.h"

#include <cstdio>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

template <typename Condition> void runMainLoopUntil(Condition done) {
    while (!done()) {
        auto result = lmt::RunLoop::main().runInMode(lmt::RunLoop::defaultMode,
                                                     std::chrono::milliseconds(50), true);
        if (result == lmt::RunLoop::RunResult::finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

int main() {
    using namespace lmt;
    auto uninstaller = Uninstaller::make();
    std::optional<UninstallableItems> items;
    uninstaller->collectItemsToUninstall([&](UninstallableItems found) { items = found; });
    runMainLoopUntil([&] { return items.has_value(); });
    printf("uid=%d\n", static_cast<int>(getuid()));
    for (const auto& item : *items) {
        if (item->url())
            printf("item=%s\n", item->url()->c_str());
    }
    std::optional<UninstallResult> result;
    uninstaller->setIgnoreClashingApps(true);
    uninstaller->uninstall(*items, [&](UninstallResult outcome) { result = outcome; });
    runMainLoopUntil([&] { return result.has_value(); });
    if (result->isSuccess()) {
        printf("result=success\n");
    } else if (result->error()->kind() == UninstallError::Kind::cancelled) {
        printf("result=cancelled\n");
    } else {
        printf("result=deletionFailed\n");
        for (const auto& item : result->error()->items())
            printf("failed=%s\n", item->url() ? item->url()->c_str() : "");
    }
    return 0;
}
