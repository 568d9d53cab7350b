// A web server on the loopback interface for a page under test: it serves one
// page at "/" and keeps what the page posts back, so a test can read the
// page's reports as they come.
//
// The test thread makes it, reads posts and destroys it; one thread of its own
// answers the browser, one connection at a time (every answer closes the
// connection). Posts are kept in arrival order until read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lmt::test {

class PageServer {
public:
    struct Post {
        std::string path;
        std::vector<uint8_t> body;
    };

    // Listens on 127.0.0.1 at a free port; port() is 0 when it could not.
    explicit PageServer(std::string page);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // The oldest post not read yet, waiting for one up to the timeout.
    std::optional<Post> nextPost(std::chrono::milliseconds timeout);

private:
    void serve();
    void answer(int connection);

    const std::string page_;
    const std::thread::id owner_ = std::this_thread::get_id();
    int listener_ = -1;
    int stopEvent_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Post> posts_;
    std::thread thread_;
};

} // namespace lmt::test
