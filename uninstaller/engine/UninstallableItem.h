// One installed piece of the product that the uninstaller can remove, as the
// welcome step lists it. Immutable; only the Uninstaller creates items, and
// they are shared (std::shared_ptr<const UninstallableItem>) between the engine
// and the screens. Main thread.
#pragma once

#include "platform/foundation/Bundle.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lmt {

class UninstallableItem {
public:
    UninstallableItem() = delete;

    // The file or folder to delete; none for the system extension.
    const std::optional<std::filesystem::path>& url() const { return url_; }
    const std::string& displayName() const { return displayName_; }
    // An image file to show beside the name.
    const std::optional<std::filesystem::path>& icon() const { return icon_; }
    bool isSystemExtension() const { return isSystemExtension_; }
    // For the system extension: the host application's bundle, when it was
    // found and accepted.
    const std::optional<Bundle>& appBundle() const { return appBundle_; }

private:
    friend class Uninstaller;
    UninstallableItem(std::optional<std::filesystem::path> url, std::string displayName,
                      std::optional<std::filesystem::path> icon, bool isSystemExtension,
                      std::optional<Bundle> appBundle)
        : url_(std::move(url)), displayName_(std::move(displayName)), icon_(std::move(icon)),
          isSystemExtension_(isSystemExtension), appBundle_(std::move(appBundle)) {}

    std::optional<std::filesystem::path> url_;
    std::string displayName_;
    std::optional<std::filesystem::path> icon_;
    bool isSystemExtension_;
    std::optional<Bundle> appBundle_;
};

} // namespace lmt
