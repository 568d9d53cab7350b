// The outcome of a removal, handed from the welcome step to the completion
// step unchanged. Plain values.
#pragma once

#include "uninstaller/engine/UninstallableItem.h"

#include <memory>
#include <optional>
#include <vector>

namespace lmt {

using UninstallableItems = std::vector<std::shared_ptr<const UninstallableItem>>;

class UninstallError {
public:
    enum class Kind {
        deletionFailed, // the removal failed; items() count as not removed
        cancelled,      // cancelled inside the host application's removal mode
    };

    static UninstallError deletionFailed(UninstallableItems items) {
        return UninstallError(Kind::deletionFailed, std::move(items));
    }
    static UninstallError cancelled() { return UninstallError(Kind::cancelled, {}); }

    Kind kind() const { return kind_; }
    // The items not removed (deletionFailed); empty for cancelled.
    const UninstallableItems& items() const { return items_; }

private:
    UninstallError(Kind kind, UninstallableItems items) : kind_(kind), items_(std::move(items)) {}
    Kind kind_;
    UninstallableItems items_;
};

class UninstallResult {
public:
    static UninstallResult success() { return UninstallResult(std::nullopt); }
    static UninstallResult failure(UninstallError error) {
        return UninstallResult(std::move(error));
    }

    bool isSuccess() const { return !error_; }
    // The failure; none on success.
    const std::optional<UninstallError>& error() const { return error_; }

private:
    explicit UninstallResult(std::optional<UninstallError> error) : error_(std::move(error)) {}
    std::optional<UninstallError> error_;
};

} // namespace lmt
