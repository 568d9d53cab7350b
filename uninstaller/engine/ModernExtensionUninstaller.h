// Asks the system-extension service whether the camera extension is installed,
// and deactivates it.
//
// Created by the Uninstaller (make()), which owns it; the service holds it only
// weakly, as the delegate of the requests it submits. Main thread only: every
// request names the main queue as its callback queue, so the delegate
// operations below run there too. Each completion handler is one-shot: called
// at most once, then cleared; a new call replaces (and drops, uncalled) a
// handler still waiting.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/sysext/SystemExtensionRequest.h"

#include <functional>
#include <memory>
#include <string>

namespace lmt {

class ModernExtensionUninstaller : public SystemExtensionRequestDelegate,
                                   public std::enable_shared_from_this<ModernExtensionUninstaller> {
public:
    using Completion = std::function<void(bool)>;

    static std::shared_ptr<ModernExtensionUninstaller> make();

    // The extension bundle's file name (informative only).
    const std::string pluginName = "lumetra.vidpont.avextension.systemextension";
    const std::string pluginIdentifier = "lumetra.vidpont.avextension";

    // Answers true when at least one copy of the extension is enabled or awaits
    // the user's approval and is not being uninstalled.
    void isInstalled(Completion completion);
    // Deactivates the extension; true when the service reports it done.
    void uninstall(Completion completion);

    // The log text for an error of the service; other errors give their own
    // description.
    static std::string errorMessage(const Error& error);

    // SystemExtensionRequestDelegate
    ReplacementAction
    actionForReplacingExtension(const SystemExtensionRequest& request,
                                const SystemExtensionProperties& existing,
                                const SystemExtensionProperties& replacement) override;
    void requestNeedsUserApproval(const SystemExtensionRequest& request) override;
    void requestDidFinish(const SystemExtensionRequest& request, Result result) override;
    void requestDidFail(const SystemExtensionRequest& request, const Error& error) override;
    void requestFoundProperties(const SystemExtensionRequest& request,
                                const std::vector<SystemExtensionProperties>& properties) override;

private:
    ModernExtensionUninstaller() = default;
    void submit(const std::shared_ptr<SystemExtensionRequest>& request);

    Completion isInstalledCompletionHandler_;
    Completion uninstallCompletionHandler_;
};

} // namespace lmt
