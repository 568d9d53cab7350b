/*
 * Starts Xvfb and then the permission store, the GTK back end and the portal, in that order, each
 * with the same private HOME and XDG folders and the Xvfb display, and waits for each one's bus
 * name before starting the next. Once all three are up, it grants the camera through the
 * permission store. The constructor records the first failure in error_ rather than throwing. The
 * destructor stops the services in the reverse order, and logs() gathers their output.
 */
#include "tests/e2e/DesktopPortal.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace lmt::test {
namespace {
using namespace std::chrono_literals;

const std::string libexec = "/usr/libexec/";

// True once the bus name has an owner (gdbus wait gives up after the time).
bool waitForBusName(const std::string& name) {
    // Any nonzero status counts as absent, including a timeout or gdbus itself not being found.
    std::string command = "gdbus wait --session --timeout 15 " + name + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

} // namespace

DesktopPortal::DesktopPortal() {
    // Services started before a failure stay running until the destructor.
    error_ = start();
}

DesktopPortal::~DesktopPortal() {
    // Reverse of start order; a null pointer means the service never started, and each stop may
    // wait up to 5 s.
    for (auto* service : {&portal_, &backend_, &permissionStore_}) {
        if (*service)
            (*service)->stop(SIGTERM, 5s);
        service->reset();
    }
}

std::unique_ptr<ChildProcess>
DesktopPortal::startService(const std::string& program, const std::vector<std::string>& arguments) {
    const auto& home = home_.path();
    return std::make_unique<ChildProcess>(
        program, arguments,
        std::map<std::string, std::string>{{"HOME", home.string()},
                                           {"XDG_DATA_HOME", (home / "data").string()},
                                           {"XDG_CONFIG_HOME", (home / "config").string()},
                                           {"XDG_CACHE_HOME", (home / "cache").string()},
                                           {"XDG_CURRENT_DESKTOP", "GNOME"},
                                           {"DISPLAY", display_},
                                           {"GTK_USE_PORTAL", "0"}});
}

std::string DesktopPortal::start() {
    // An empty path means the temporary folder could not be made.
    if (home_.path().empty())
        return "no folder for the portal's data";
    if (!getenv("DBUS_SESSION_BUS_ADDRESS"))
        return "no session bus";
    for (const char* program :
         {"xdg-permission-store", "xdg-desktop-portal-gtk", "xdg-desktop-portal"})
        if (!std::filesystem::exists(libexec + program))
            return libexec + program + " is missing (scripts/bootstrap installs it)";

    // Must come before any startService, since display_ is copied into every service's
    // environment.
    if (std::string error = xvfb_.start(); !error.empty())
        return error;
    display_ = xvfb_.display();

    // Each service is up before the next needs it, so that the bus never
    // starts one by itself, with an environment other than ours.
    permissionStore_ = startService(libexec + "xdg-permission-store");
    if (!waitForBusName("org.freedesktop.impl.portal.PermissionStore"))
        return "xdg-permission-store did not start";
    backend_ = startService(libexec + "xdg-desktop-portal-gtk");
    if (!waitForBusName("org.freedesktop.impl.portal.desktop.gtk"))
        return "xdg-desktop-portal-gtk did not start";
    portal_ = startService(libexec + "xdg-desktop-portal", {"--verbose"});
    if (!waitForBusName("org.freedesktop.portal.Desktop"))
        return "xdg-desktop-portal did not start";

    // Writes "yes" for application id "" under id "camera" in table "devices"; the true argument
    // creates the table if it is absent.
    const std::string grant =
        "gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore "
        "--object-path /org/freedesktop/impl/portal/PermissionStore --method "
        "org.freedesktop.impl.portal.PermissionStore.SetPermission devices true camera \"\" "
        "\"['yes']\" >/dev/null";
    if (system(grant.c_str()) != 0)
        return "the permission store refused the camera grant";
    return {};
}

std::string DesktopPortal::logs() const {
    std::string text = "--- Xvfb\n" + xvfb_.log();
    // Pointers to the members, so services that were never started are skipped.
    const std::pair<const char*, const std::unique_ptr<ChildProcess>*> services[] = {
        {"xdg-permission-store", &permissionStore_},
        {"xdg-desktop-portal-gtk", &backend_},
        {"xdg-desktop-portal", &portal_}};
    for (const auto& [name, service] : services)
        if (*service)
            text += std::string("--- ") + name + "\n" + (*service)->standardError();
    return text;
}

} // namespace lmt::test
