// The private media session that the end-to-end tests, the benchmarks and the
// demo start: scripts/pipewire-session through its test fixture.

#include "tests/support/PrivateMediaSession.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;

bool succeeds(const std::string& command) {
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The ids of the processes the script started, from its record.
std::vector<pid_t> sessionProcesses(const std::string& folder) {
    std::vector<pid_t> pids;
    std::ifstream record(fs::path(folder) / "session.pids");
    std::string line;
    while (std::getline(record, line)) {
        std::string value = line.substr(line.find('=') + 1);
        // The record also keeps the bus address, which is no process.
        if (!value.empty() && std::all_of(value.begin(), value.end(), ::isdigit))
            pids.push_back(std::stoi(value));
    }
    return pids;
}

bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    return !text.empty() && text.find(") Z") == std::string::npos;
}

TEST(MediaSessionTest, StartsAPrivateSessionThatClientsReachAndStopsEverythingItStarted) {
    const char* outerRuntime = getenv("XDG_RUNTIME_DIR");
    std::string outer = outerRuntime ? outerRuntime : "";
    std::vector<pid_t> pids;
    std::string folder;
    {
        test::PrivateMediaSession session;
        ASSERT_TRUE(session.started()) << session.error();
        folder = session.folder();
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(getenv("XDG_RUNTIME_DIR"), folder);
        EXPECT_EQ(session.environment().at("DBUS_SESSION_BUS_ADDRESS"), session.busAddress());

        // PipeWire answers, WirePlumber has taken charge, and the bus is up.
        EXPECT_TRUE(succeeds("pw-cli info 0"));
        EXPECT_TRUE(succeeds("pw-cli ls Metadata | grep -q 'metadata.name = \"default\"'"));
        EXPECT_TRUE(succeeds("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                             "/org/freedesktop/DBus org.freedesktop.DBus.ListNames"));
        pids = sessionProcesses(folder);
        EXPECT_GE(pids.size(), 3u);
    }
    for (pid_t pid : pids)
        EXPECT_FALSE(running(pid)) << pid;
    EXPECT_FALSE(fs::exists(folder));
    const char* restored = getenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(restored ? restored : "", outer);
}

} // namespace
} // namespace lmt
