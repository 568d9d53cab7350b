// The observer bookkeeping of a plug-in installer.
//
// An observer is registered under a PluginInstallationStateObserverToken; when
// the last reference to the token goes, the token asks its installer (held
// weakly) to drop the observer. Installers and tokens belong to the main thread.
#pragma once

#include "uninstaller/engine/PluginInstallationState.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace lmt {

class PluginInstallationStateObserverToken;

class PluginInstaller {
public:
    virtual ~PluginInstaller() = default;
    virtual void
    removeInstallationStateObserver(const PluginInstallationStateObserverToken& token) = 0;
};

class PluginInstallationStateObserverToken {
public:
    PluginInstallationStateObserverToken(std::string internalToken,
                                         std::weak_ptr<PluginInstaller> installer)
        : internalToken_(std::move(internalToken)), installer_(std::move(installer)) {}
    // Removes the observer from its installer, if the installer still exists.
    ~PluginInstallationStateObserverToken();
    PluginInstallationStateObserverToken(const PluginInstallationStateObserverToken&) = delete;
    PluginInstallationStateObserverToken&
    operator=(const PluginInstallationStateObserverToken&) = delete;

    const std::string& internalToken() const { return internalToken_; }
    bool operator==(const PluginInstallationStateObserverToken& other) const {
        return internalToken_ == other.internalToken_;
    }
    size_t hash() const { return std::hash<std::string>()(internalToken_); }

private:
    std::string internalToken_;
    std::weak_ptr<PluginInstaller> installer_;
};

// The table of observers, keyed by their tokens' internal tokens.
class PluginInstallerDefaultObserverImplementation : public PluginInstaller {
public:
    using Observer = std::function<void(PluginInstallationState)>;

    void
    removeInstallationStateObserver(const PluginInstallationStateObserverToken& token) override;
    size_t installationStateObserverCount() const { return installationStateObservers_.size(); }

protected:
    // Registers an observer under a new, unique token; `self` is the installer
    // the token will point back at.
    std::shared_ptr<PluginInstallationStateObserverToken>
    addInstallationStateObserver(std::weak_ptr<PluginInstaller> self, Observer observer);
    void notifyInstallationStateObservers(PluginInstallationState state);

private:
    std::map<std::string, Observer> installationStateObservers_;
    uint64_t nextToken_ = 1;
};

} // namespace lmt
