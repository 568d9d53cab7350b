// The shared workspace, in the manner of the platform's: finding applications
// by bundle identifier, listing the running ones, icons, opening applications
// and web addresses.
//
// Applications are bundles (X.app/Contents/Info.plist) in these folders, in
// this order: <root>/Applications, <root>/Applications/Utilities,
// ~/Applications, ~/Downloads, ~/Desktop. Running applications are the
// processes of the workspace's process table (for the shared workspace, those
// of this user's session: SessionProcessTable) whose executable lies in a
// bundle's Contents/MacOS folder, plus the Linux camera programs of
// KnownCameraApplications; one per application (a process whose parent is the
// same program is a helper of it and not listed).
//
// Threads: observeRunningApplications and the observers' handlers belong to the
// main thread (the poll timer is on the main run loop, in its common modes).
// openApplication calls back on the queue it is given. Everything else may be
// called from any thread. A Workspace owns its process table and starter.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/workspace/ProcessTable.h"
#include "platform/workspace/ProgramStarter.h"
#include "platform/workspace/RunningApplication.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmt {

class DispatchQueue;

// Keeps a running-applications observer registered while it lives.
class WorkspaceObservation {
public:
    ~WorkspaceObservation();
    void invalidate();

private:
    friend class Workspace;
    struct Registry;
    WorkspaceObservation(std::weak_ptr<Registry> registry, uint64_t id)
        : registry_(std::move(registry)), id_(id) {}
    std::weak_ptr<Registry> registry_;
    uint64_t id_;
};

class Workspace {
public:
    // Type identifiers for iconForFileType.
    static constexpr const char* pluginBundleType = "com.apple.plugin";
    static constexpr const char* applicationBundleType = "com.apple.application-bundle";
    static constexpr const char* folderType = "public.folder";

    // The real workspace: the processes of this session (SessionProcessTable),
    // detached launching, icons from the main bundle's Resources folder.
    static Workspace& shared();

    Workspace(std::shared_ptr<ProcessTable> processes, std::shared_ptr<ProgramStarter> starter,
              std::filesystem::path iconsFolder);
    ~Workspace();

    std::optional<std::filesystem::path>
    urlForApplication(const std::string& bundleIdentifier) const;

    std::vector<RunningApplication> runningApplications() const;
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) const;

    // An image file for a file or folder: the bundle's own icon
    // (CFBundleIconFile in its Resources) or a generic one by kind. None when
    // the generic icons are not installed.
    std::optional<std::filesystem::path> iconForFile(const std::filesystem::path& path) const;
    std::optional<std::filesystem::path> iconForFileType(const std::string& type) const;

    // Calls `handler` on the main thread whenever the list of running
    // applications has changed, checking every `interval`. Main thread only.
    std::shared_ptr<WorkspaceObservation>
    observeRunningApplications(std::function<void()> handler,
                               std::chrono::milliseconds interval = std::chrono::seconds(1));

    // Starts the application's bundle executable detached, then calls
    // `completion` on `queue` with none, or with the error that stopped it.
    void openApplication(const std::filesystem::path& application,
                         std::shared_ptr<DispatchQueue> queue,
                         std::function<void(std::optional<Error>)> completion);
    // Hands a web address to xdg-open, detached. False when it could not start.
    bool openURL(const std::string& url);

    // The generic icon files, installed into a bundle's Resources folder.
    static const std::vector<std::string>& genericIconNames();

private:
    std::shared_ptr<ProcessTable> processes_;
    std::shared_ptr<ProgramStarter> starter_;
    std::filesystem::path iconsFolder_;
    std::shared_ptr<WorkspaceObservation::Registry> observers_;
};

} // namespace lmt
