/*
 * Serves one page over HTTP on the loopback interface and queues what is posted back for the test
 * thread. The constructor binds a kernel-chosen port and starts a thread that runs serve, which
 * waits on both the listener and an eventfd. Each accepted connection is read whole by answer,
 * answered once and closed. A POST is queued under mutex_ and wakes nextPost through posted_. The
 * destructor signals the eventfd, joins the thread and only then closes the descriptors.
 */
#include "tests/e2e/PageServer.h"

#include <arpa/inet.h>
#include <cassert>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lmt::test {
namespace {

// 64 << 20 is 67,108,864 bytes; a larger Content-Length gets 413 before any of the body is read.
constexpr size_t maxBody = 64u << 20;
constexpr int readTimeoutMilliseconds = 10'000;

// Reads more of the request; false at its end, on an error or after the time.
bool readMore(int connection, std::string& request) {
    // poll answers 0 on timeout and -1 on error, and both end the request; a read of 0 means the
    // peer closed.
    pollfd readable{connection, POLLIN, 0};
    if (poll(&readable, 1, readTimeoutMilliseconds) != 1)
        return false;
    char chunk[65536];
    ssize_t count = read(connection, chunk, sizeof(chunk));
    if (count <= 0)
        return false;
    request.append(chunk, size_t(count));
    return true;
}

void writeAll(int connection, const std::string& bytes) {
    // Loops because write may take only part of the bytes; on an error it gives up quietly and the
    // caller still closes the connection.
    for (size_t done = 0; done < bytes.size();) {
        ssize_t count = write(connection, bytes.data() + done, bytes.size() - done);
        if (count <= 0)
            return;
        done += size_t(count);
    }
}

std::string response(const char* status, const std::string& type, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

// The Content-Length of a request head (header names are case-insensitive).
size_t contentLength(const std::string& head) {
    // The search runs on a lowercased copy, but the digits are parsed from the original at the
    // same offset; 17 is the length of "\r\ncontent-length:". For "POST /r
    // HTTP/1.1\r\nContent-Length: 5", at is 16 and strtoull skips the space and reads 5. A missing
    // or non-numeric value gives 0.
    std::string lower = head;
    for (char& c : lower)
        c = char(tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : size_t(strtoull(head.c_str() + at + 17, nullptr, 10));
}

} // namespace

PageServer::PageServer(std::string page) : page_(std::move(page)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stopEvent_ = eventfd(0, EFD_CLOEXEC);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The zeroed port asks the kernel for a free one, and getsockname reads it back; any failure
    // leaves port_ at 0 and starts no thread.
    if (listener_ < 0 || stopEvent_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// The eventfd write makes serve's second poll entry readable. If a connection is being answered,
// join waits for it to finish.
PageServer::~PageServer() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        (void)!write(stopEvent_, &one, sizeof(one));
        thread_.join();
    }
    if (listener_ >= 0)
        close(listener_);
    if (stopEvent_ >= 0)
        close(stopEvent_);
}

std::optional<PageServer::Post> PageServer::nextPost(std::chrono::milliseconds timeout) {
    assert(std::this_thread::get_id() == owner_);
    std::unique_lock lock(mutex_);
    if (!posted_.wait_for(lock, timeout, [this] { return !posts_.empty(); }))
        return std::nullopt;
    Post post = std::move(posts_.front());
    posts_.pop_front();
    return post;
}

void PageServer::serve() {
    for (;;) {
        pollfd events[2] = {{listener_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
        // Stops on a poll error or the stop event, even when a connection is also pending.
        if (poll(events, 2, -1) < 0 || events[1].revents)
            return;
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        answer(connection);
        close(connection);
    }
}

void PageServer::answer(int connection) {
    std::string request;
    size_t headEnd;
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(connection, request))
            return;
    std::string head = request.substr(0, headEnd);
    size_t bodyLength = contentLength(head);
    if (bodyLength > maxBody)
        return writeAll(connection, response("413 Payload Too Large", "text/plain", ""));
    // headEnd + 4 skips the blank line; bytes beyond the declared body are ignored.
    while (request.size() < headEnd + 4 + bodyLength)
        if (!readMore(connection, request))
            return;

    // If the request line has no second space, find gives npos and the path takes the rest of the
    // head. A query stays in the path, so "/?x" gets 404.
    std::string method = head.substr(0, head.find(' '));
    size_t pathStart = method.size() + 1;
    std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
    if (method == "GET" && path == "/")
        return writeAll(connection, response("200 OK", "text/html; charset=utf-8", page_));
    if (method != "POST")
        return writeAll(connection, response("404 Not Found", "text/plain", ""));
    {
        std::lock_guard lock(mutex_);
        const char* body = request.data() + headEnd + 4;
        posts_.push_back({path, std::vector<uint8_t>(body, body + bodyLength)});
    }
    posted_.notify_all();
    // The reply comes after queuing, so a post is already readable when the client sees success.
    writeAll(connection, response("204 No Content", "text/plain", ""));
}

} // namespace lmt::test
