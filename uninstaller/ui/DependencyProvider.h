// How the assistant's screens get the objects they share.
//
// The application delegate is the DependencyProvider; it outlives the assistant.
// The coordinator hands it to each screen it creates, once, on the main thread,
// through DepedencyClient::injectDependencies, before the screen is shown.
#pragma once

#include <memory>

namespace lmt {

class Uninstaller;

class DependencyProvider {
public:
    virtual ~DependencyProvider() = default;
    // The process's one uninstall engine.
    virtual std::shared_ptr<Uninstaller> uninstaller() const = 0;
};

// (The spelling is the interface's published name.)
class DepedencyClient {
public:
    virtual ~DepedencyClient() = default;
    virtual void injectDependencies(DependencyProvider& dependencyProvider) = 0;
};

} // namespace lmt
