// A URL load in the manner of Foundation's URL connection: once started, it
// tells its delegate, on the thread of a run loop it is scheduled in, of each
// piece of data, then of the end of the load or of its failure.
//
// It loads file URLs ("file:///path", percent-encoded); any other scheme fails
// with EPROTONOSUPPORT. Made by its user, who owns it; the delegate is held
// weakly. Any thread may call the members. Schedule it before start(); if it
// is in no run loop then, start() schedules it in the calling thread's run
// loop in defaultMode. The file is read a piece at a time, one piece per turn
// of the run loop, so other work on that loop goes on meanwhile.
#pragma once

#include "platform/runloop/RunLoop.h"
#include "platform/stream/RunLoopSchedule.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace lmt {

class URLConnection;

class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    virtual void connectionDidReceiveData(URLConnection& connection,
                                          std::span<const uint8_t> data) = 0;
    virtual void connectionDidFinishLoading(URLConnection& connection) = 0;
    virtual void connectionDidFail(URLConnection& connection, std::error_code error) = 0;
};

class URLConnection : public std::enable_shared_from_this<URLConnection> {
public:
    static std::shared_ptr<URLConnection> make(std::string url,
                                               std::weak_ptr<URLConnectionDelegate> delegate);
    ~URLConnection();

    const std::string& url() const { return url_; }
    void scheduleInRunLoop(RunLoop& loop, const RunLoop::Mode& mode);
    void unscheduleFromRunLoop(RunLoop& loop, const RunLoop::Mode& mode);
    void start();
    // No delegate call starts after cancel() returns.
    void cancel();

    // The local path of a file URL, or none for any other URL.
    static std::optional<std::string> filePath(const std::string& url);

private:
    URLConnection(std::string url, std::weak_ptr<URLConnectionDelegate> delegate);
    void step();
    void again();
    void finish();

    enum class Phase { idle, loading, done };
    const std::string url_;
    const std::weak_ptr<URLConnectionDelegate> delegate_;
    std::atomic<Phase> phase_{Phase::idle};
    int fd_ = -1; // touched only by step() on the run loop, after start()
    std::shared_ptr<RunLoopSource> source_;
    std::unique_ptr<RunLoopSchedule> schedule_;
};

} // namespace lmt
