/*
 * Turns a process-table snapshot into running applications. Processes whose executable sits in a
 * bundle's Contents/MacOS become bundle applications; processes matched by name to a known camera
 * program become entries of that program; helpers whose parent runs the same program are skipped.
 * Observation shares one Registry: the first observer starts a main run-loop timer that relists on
 * each tick and calls every handler when the list differs from the last one. The Workspace holds
 * the Registry strongly, while the timer and each WorkspaceObservation hold it weakly. Icons come
 * from a bundle's own file or from generic images in iconsFolder_.
 */
#include "platform/workspace/Workspace.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileSystemDomains.h"
#include "platform/runloop/RunLoop.h"
#include "platform/workspace/KnownCameraApplications.h"
#include "platform/workspace/SessionProcessTable.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace lmt {
namespace fs = std::filesystem;
namespace {

// These file names are looked up in iconsFolder_; genericIconNames exposes the same four.
constexpr const char* genericApplicationIcon = "GenericApplicationIcon.png";
constexpr const char* genericPluginIcon = "GenericPluginIcon.png";
constexpr const char* genericFolderIcon = "GenericFolderIcon.png";
constexpr const char* genericDocumentIcon = "GenericDocumentIcon.png";

// The order matters: urlForApplication returns the first match, so local Applications wins over
// Utilities, then user Applications, Downloads and Desktop.
std::vector<fs::path> applicationFolders() {
    fs::path systemApplications = FileSystemDomains::applicationsFolder(Domain::local);
    return {systemApplications, systemApplications / "Utilities",
            FileSystemDomains::applicationsFolder(Domain::user),
            FileSystemDomains::downloadsFolder(), FileSystemDomains::desktopFolder()};
}

// The bundle whose Contents/MacOS folder holds the executable, if any.
std::optional<fs::path> bundleOfExecutable(const fs::path& executable) {
    // "/Applications/X.app/Contents/MacOS/x" gives "/Applications/X.app". An empty executable has
    // an empty parent, so it gives none.
    fs::path macOS = executable.parent_path();
    if (macOS.filename() != "MacOS" || macOS.parent_path().filename() != "Contents")
        return std::nullopt;
    return macOS.parent_path().parent_path();
}

std::optional<fs::path> existingFile(const fs::path& path) {
    std::error_code error;
    // The error_code overload turns a missing or unreadable path into none instead of throwing.
    // Directories also give none.
    if (fs::is_regular_file(path, error))
        return path;
    return std::nullopt;
}

// The bundle's own icon: CFBundleIconFile, with ".png" added when it has no
// extension of its own.
std::optional<fs::path> bundleIcon(const Bundle& bundle) {
    auto name = bundle.infoString("CFBundleIconFile");
    // A name holding '/' is refused, so the icon stays inside Resources. "AppIcon" is looked up as
    // "AppIcon.png", while "AppIcon.icns" is kept as it is.
    if (!name || name->empty() || name->find('/') != std::string::npos)
        return std::nullopt;
    fs::path file = bundle.resourcesPath() / *name;
    if (!file.has_extension())
        file += ".png";
    return existingFile(file);
}

std::optional<fs::path> themedIcon(const std::vector<std::string>& names) {
    // Folders are ordered largest size first.
    static const std::vector<fs::path> folders{
        "/usr/share/icons/hicolor/256x256/apps", "/usr/share/icons/hicolor/128x128/apps",
        "/usr/share/icons/hicolor/64x64/apps", "/usr/share/icons/hicolor/48x48/apps",
        "/usr/share/pixmaps"};
    // Names form the outer loop, so for names {"a", "b"}, "a" found only at 48x48 still beats "b"
    // at 256x256.
    for (const auto& name : names) {
        for (const auto& folder : folders) {
            if (auto found = existingFile(folder / (name + ".png")))
                return found;
        }
    }
    return std::nullopt;
}

std::optional<RunningApplication> bundleApplication(const ProcessInfo& process,
                                                    const fs::path& bundlePath) {
    auto bundle = Bundle::atPath(bundlePath);
    // A bundle without an info dictionary yields no application, and the caller does not try the
    // known table for it.
    auto info = bundle ? bundle->infoDictionary() : std::nullopt;
    if (!info)
        return std::nullopt;
    RunningApplication application;
    application.processIdentifier = process.pid;
    application.bundleIdentifier = info->string("CFBundleIdentifier");
    // The display name is preferred; with neither key present, the name stays none.
    application.localizedName = info->string("CFBundleDisplayName");
    if (!application.localizedName)
        application.localizedName = info->string("CFBundleName");
    application.bundleURL = bundlePath;
    application.executableURL = process.executable;
    application.icon = bundleIcon(*bundle);
    return application;
}

RunningApplication knownApplication(const ProcessInfo& process,
                                    const KnownCameraApplication& known) {
    RunningApplication application;
    application.processIdentifier = process.pid;
    application.bundleIdentifier = known.bundleIdentifier;
    application.localizedName = known.localizedName;
    // Unlike the bundle case, the executable is set only when the exe link could be read.
    if (!process.executable.empty())
        application.executableURL = process.executable;
    application.icon = themedIcon(known.iconNames);
    return application;
}

std::vector<RunningApplication> listRunningApplications(const ProcessTable& table) {
    std::vector<ProcessInfo> processes = table.snapshot();
    // The pointers stay valid because processes is not changed after this point.
    std::map<pid_t, const ProcessInfo*> byPid;
    for (const auto& process : processes)
        byPid[process.pid] = &process;
    // A helper process of an application (same executable or same known name
    // as its parent) belongs to the application already listed.
    auto isHelper = [&](const ProcessInfo& process) {
        // A parent outside the snapshot, such as another user's or init, means the process is
        // listed in its own right.
        auto parent = byPid.find(process.parentPid);
        if (parent == byPid.end())
            return false;
        if (!process.executable.empty())
            return parent->second->executable == process.executable;
        return parent->second->name == process.name;
    };
    std::vector<RunningApplication> applications;
    for (const auto& process : processes) {
        if (isHelper(process))
            continue;
        // A bundle executable never falls through to the known table, even when its bundle cannot
        // be read.
        if (auto bundlePath = bundleOfExecutable(process.executable)) {
            if (auto application = bundleApplication(process, *bundlePath))
                applications.push_back(std::move(*application));
            continue;
        }
        // The kernel truncates comm to 15 characters, so the executable's file name is tried when
        // the short name does not match.
        const KnownCameraApplication* known = KnownCameraApplications::forProcessName(process.name);
        if (!known && !process.executable.empty())
            known = KnownCameraApplications::forProcessName(process.executable.filename().string());
        if (known)
            applications.push_back(knownApplication(process, *known));
    }
    // readdir order is not fixed. Sorting by PID lets the timer's == comparison see an unchanged
    // set as equal.
    std::sort(applications.begin(), applications.end(), [](const auto& a, const auto& b) {
        return a.processIdentifier < b.processIdentifier;
    });
    return applications;
}

std::optional<fs::path> findInPath(const std::string& program) {
    const char* path = getenv("PATH");
    // With PATH unset, a default list is searched. Empty entries are skipped, not taken as the
    // current folder.
    std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        fs::path candidate = fs::path(folder) / program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

} // namespace

// The mutex guards handlers, nextId, last and timer. The timer exists exactly while at least one
// handler is registered.
struct WorkspaceObservation::Registry {
    std::mutex mutex;
    std::map<uint64_t, std::function<void()>> handlers;
    uint64_t nextId = 1;
    std::vector<RunningApplication> last;
    std::shared_ptr<RunLoopTimer> timer;

    // The timer is taken out under the lock and invalidated after it is released. The next
    // observer then starts a fresh timer with a fresh baseline.
    void remove(uint64_t id) {
        std::shared_ptr<RunLoopTimer> stopped;
        {
            std::lock_guard lock(mutex);
            handlers.erase(id);
            if (handlers.empty())
                stopped = std::move(timer);
        }
        if (stopped)
            stopped->invalidate();
    }
};

// An observation that goes out of scope unregisters its handler.
WorkspaceObservation::~WorkspaceObservation() {
    invalidate();
}

// Repeated calls do nothing, because registry_ is reset. If the Registry is already gone, nothing
// is removed.
void WorkspaceObservation::invalidate() {
    if (auto registry = registry_.lock())
        registry->remove(id_);
    registry_.reset();
}

Workspace& Workspace::shared() {
    // Built on first call and kept until the program exits.
    static Workspace workspace(std::make_shared<SessionProcessTable>(),
                               std::make_shared<DetachedProgramStarter>(),
                               Bundle::main().resourcesPath());
    return workspace;
}

Workspace::Workspace(std::shared_ptr<ProcessTable> processes,
                     std::shared_ptr<ProgramStarter> starter, fs::path iconsFolder)
    : processes_(std::move(processes)), starter_(std::move(starter)),
      iconsFolder_(std::move(iconsFolder)),
      observers_(std::make_shared<WorkspaceObservation::Registry>()) {}

// Stopping the timer here matters because its callback holds the Registry only weakly. Once the
// Workspace is gone, the lock fails and the tick returns.
Workspace::~Workspace() {
    std::shared_ptr<RunLoopTimer> timer;
    {
        std::lock_guard lock(observers_->mutex);
        timer = std::move(observers_->timer);
    }
    if (timer)
        timer->invalidate();
}

std::optional<fs::path> Workspace::urlForApplication(const std::string& bundleIdentifier) const {
    for (const auto& folder : applicationFolders()) {
        std::error_code error;
        std::vector<fs::path> bundles;
        // The error overload skips a missing or unreadable folder. Sorting makes the choice fixed
        // when several bundles carry the same identifier: "A.app" wins over "B.app".
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() == ".app" && it->is_directory())
                bundles.push_back(it->path());
        }
        std::sort(bundles.begin(), bundles.end());
        for (const auto& path : bundles) {
            auto bundle = Bundle::atPath(path);
            if (bundle && bundle->bundleIdentifier() == bundleIdentifier)
                return path;
        }
    }
    return std::nullopt;
}

std::vector<RunningApplication> Workspace::runningApplications() const {
    // Each call takes a fresh snapshot; nothing is cached.
    return listRunningApplications(*processes_);
}

std::vector<RunningApplication>
Workspace::runningApplications(const std::string& bundleIdentifier) const {
    std::vector<RunningApplication> matching;
    for (auto& application : runningApplications()) {
        // An application without a bundle identifier never matches.
        if (application.bundleIdentifier == bundleIdentifier)
            matching.push_back(std::move(application));
    }
    return matching;
}

std::optional<fs::path> Workspace::iconForFile(const fs::path& path) const {
    std::error_code error;
    // Anything that is not a directory, including a missing path, gets the generic document icon.
    if (!fs::is_directory(path, error))
        return existingFile(iconsFolder_ / genericDocumentIcon);
    // A bundle's own icon wins. Without one, the generic icon is chosen by extension.
    if (auto bundle = Bundle::atPath(path)) {
        if (auto own = bundleIcon(*bundle))
            return own;
    }
    fs::path extension = path.extension();
    if (extension == ".app")
        return iconForFileType(applicationBundleType);
    if (extension == ".plugin" || extension == ".systemextension" || extension == ".bundle")
        return iconForFileType(pluginBundleType);
    return iconForFileType(folderType);
}

std::optional<fs::path> Workspace::iconForFileType(const std::string& type) const {
    // Any unrecognised type falls back to the document icon.
    const char* name = genericDocumentIcon;
    if (type == pluginBundleType)
        name = genericPluginIcon;
    else if (type == applicationBundleType)
        name = genericApplicationIcon;
    else if (type == folderType)
        name = genericFolderIcon;
    return existingFile(iconsFolder_ / name);
}

std::shared_ptr<WorkspaceObservation>
Workspace::observeRunningApplications(std::function<void()> handler,
                                      std::chrono::milliseconds interval) {
    // The timer is added to the main run loop and handlers run from it, so observing is limited to
    // the main queue.
    DispatchQueue::main()->assertCurrent();
    auto registry = observers_;
    std::shared_ptr<RunLoopTimer> newTimer;
    uint64_t id;
    {
        std::lock_guard lock(registry->mutex);
        // Ids start at 1 and are never reused, so a stale observation cannot remove a newer
        // handler.
        id = registry->nextId++;
        registry->handlers[id] = std::move(handler);
        // Only the first observer creates the timer and sets the baseline; later observers share
        // its interval and ignore their own.
        if (!registry->timer) {
            registry->last = listRunningApplications(*processes_);
            std::weak_ptr<WorkspaceObservation::Registry> weakRegistry = registry;
            std::shared_ptr<ProcessTable> processes = processes_;
            // The first tick comes one interval from now and then repeats every interval.
            newTimer =
                RunLoopTimer::make(RunLoopTimer::Clock::now() + interval, interval,
                                   [weakRegistry, processes](RunLoopTimer&) {
                                       // The callback holds the Registry only weakly, so the timer
                                       // never keeps it alive.
                                       auto registry = weakRegistry.lock();
                                       if (!registry)
                                           return;
                                       // The slow /proc walk runs outside the lock.
                                       auto current = listRunningApplications(*processes);
                                       std::vector<std::function<void()>> toCall;
                                       {
                                           std::lock_guard lock(registry->mutex);
                                           // An unchanged list calls no handler.
                                           if (current == registry->last)
                                               return;
                                           registry->last = std::move(current);
                                           // Handlers are copied and then called outside the lock,
                                           // so a handler may add or drop observations without
                                           // deadlocking.
                                           for (const auto& [key, handler] : registry->handlers)
                                               toCall.push_back(handler);
                                       }
                                       for (const auto& handler : toCall)
                                           handler();
                                   });
            registry->timer = newTimer;
        }
    }
    // The timer is added to the run loop only after the lock is released.
    if (newTimer)
        RunLoop::main().addTimer(newTimer, RunLoop::commonModes);
    return std::shared_ptr<WorkspaceObservation>(new WorkspaceObservation(registry, id));
}

void Workspace::openApplication(const fs::path& application, std::shared_ptr<DispatchQueue> queue,
                                std::function<void(std::optional<Error>)> completion) {
    std::optional<Error> failure;
    auto bundle = Bundle::atPath(application);
    auto executable = bundle ? bundle->executablePath() : std::nullopt;
    if (!executable) {
        // A path that is not a readable bundle, or a bundle without an executable, is reported as
        // no such file.
        failure = Error::fromErrorCode(std::make_error_code(std::errc::no_such_file_or_directory));
    } else {
        std::error_code error;
        // The starter signals failure with a negative process id.
        if (starter_->start(*executable, {}, error) < 0)
            failure = Error::fromErrorCode(error);
    }
    // The completion always runs asynchronously on the given queue, even for an immediate failure.
    queue->async([completion = std::move(completion), failure] { completion(failure); });
}

bool Workspace::openURL(const std::string& url) {
    // xdg-open would read a leading dash as one of its options.
    if (url.empty() || url.front() == '-')
        return false;
    // When xdg-open is not on PATH, a fixed location is tried.
    fs::path opener = findInPath("xdg-open").value_or("/usr/bin/xdg-open");
    std::error_code error;
    // Only a positive process id counts as success; the error itself is dropped.
    return starter_->start(opener, {url}, error) > 0;
}

const std::vector<std::string>& Workspace::genericIconNames() {
    static const std::vector<std::string> names{genericApplicationIcon, genericPluginIcon,
                                                genericFolderIcon, genericDocumentIcon};
    return names;
}

} // namespace lmt
