// A private network namespace holding a small test network, for tests that read
// real interfaces, addresses and routes without touching the machine's own.
//
// enter() moves the calling thread (the test's main thread) into a fresh
// namespace and builds the network with iproute2; leave() moves it back, and the
// namespace with every interface in it goes away. Nothing in it is connected to
// the outside, and nothing here sends a packet.
//
// The network, in interface index order:
//   lo (1)        127.0.0.1/8, up
//   lmtbare0 (10) veth to lmtbare1 (11), up, no IPv4 address
//   lmtpeer0 (20) veth to lmtwire0; 10.20.0.1/16, then 10.20.5.1/24 labelled
//                 "lmtpeer0:5"; route 10.99.0.0/16 via 10.20.0.254; a default
//                 route via 10.20.0.254 in table 100 only
//   lmtwire0 (21) 192.168.1.20/24; the main table's default route via 192.168.1.1
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lmt {

class TestNetworkNamespace {
public:
    // False, with the reason, when this machine cannot give the test a namespace.
    bool enter(std::string& whyNot) {
        origin_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (origin_ < 0) {
            whyNot =
                std::string("cannot open this thread's network namespace: ") + std::strerror(errno);
            return false;
        }
        if (unshare(CLONE_NEWNET) != 0) {
            whyNot = std::string("cannot create a network namespace (needs root or "
                                 "CAP_NET_ADMIN): ") +
                     std::strerror(errno);
            ::close(origin_);
            origin_ = -1;
            return false;
        }
        for (const char* command : networkCommands) {
            if (!ip(command)) {
                whyNot = std::string("iproute2 could not build the test network: ip ") + command;
                leave();
                return false;
            }
        }
        return true;
    }

    void leave() {
        if (origin_ < 0)
            return;
        setns(origin_, CLONE_NEWNET);
        ::close(origin_);
        origin_ = -1;
    }

    // Runs "ip <arguments>" in the namespace; true when it succeeds.
    static bool ip(const std::string& arguments) {
        std::vector<std::string> words{"ip"};
        std::istringstream split(arguments);
        for (std::string word; split >> word;)
            words.push_back(word);
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        int failed = posix_spawnp(&child, "ip", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed)
            return false;
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    static constexpr const char* networkCommands[] = {
        "link set lo up",
        "link add lmtbare0 index 10 type veth peer name lmtbare1 index 11",
        "link set lmtbare0 up",
        "link set lmtbare1 up",
        "link add lmtwire0 index 21 type veth peer name lmtpeer0 index 20",
        "addr add 10.20.0.1/16 dev lmtpeer0",
        "addr add 10.20.5.1/24 dev lmtpeer0 label lmtpeer0:5",
        "addr add 192.168.1.20/24 dev lmtwire0",
        "link set lmtpeer0 up",
        "link set lmtwire0 up",
        "route add default via 192.168.1.1 dev lmtwire0",
        "route add 10.99.0.0/16 via 10.20.0.254 dev lmtpeer0",
        "route add default via 10.20.0.254 dev lmtpeer0 table 100",
    };

    int origin_ = -1;
};

} // namespace lmt
