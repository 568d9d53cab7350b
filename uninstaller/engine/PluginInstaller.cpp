/*
 * Keeps the observer table. Adding stores a callback under a new numbered key and returns a token.
 * The token's destructor removes that key through a weak pointer to its installer. Notifying calls
 * every stored callback with the new state.
 */
#include "uninstaller/engine/PluginInstaller.h"

#include <vector>

namespace lmt {

PluginInstallationStateObserverToken::~PluginInstallationStateObserverToken() {
    if (auto installer = installer_.lock())
        installer->removeInstallationStateObserver(*this);
    installer_.reset();
}

void PluginInstallerDefaultObserverImplementation::removeInstallationStateObserver(
    const PluginInstallationStateObserverToken& token) {
    // Erasing a key that is already gone does nothing.
    installationStateObservers_.erase(token.internalToken());
}

std::shared_ptr<PluginInstallationStateObserverToken>
PluginInstallerDefaultObserverImplementation::addInstallationStateObserver(
    std::weak_ptr<PluginInstaller> self, Observer observer) {
    // Keys run "installation-state-observer-1", "-2" and so on; the counter only grows, so a
    // removed key is never reused.
    std::string key = "installation-state-observer-" + std::to_string(nextToken_++);
    installationStateObservers_[key] = std::move(observer);
    return std::make_shared<PluginInstallationStateObserverToken>(key, std::move(self));
}

void PluginInstallerDefaultObserverImplementation::notifyInstallationStateObservers(
    PluginInstallationState state) {
    // Copied first: an observer may drop its own token while being called.
    std::vector<Observer> observers;
    // Callbacks run in string order of their keys, so "-10" comes before "-2".
    for (const auto& [key, observer] : installationStateObservers_)
        observers.push_back(observer);
    for (const auto& observer : observers)
        observer(state);
}

} // namespace lmt
