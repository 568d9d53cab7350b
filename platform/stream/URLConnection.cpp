/*
 * Loads a file URL in pieces on a run loop. start moves the phase from idle to loading and signals
 * the source. Each firing runs step, which opens the file on the first turn, reads one piece,
 * signals itself again and hands the piece to the delegate. This repeats until the end or a
 * failure calls finish and the phase becomes done. After cancel or any end, later firings return
 * at once.
 */
#include "platform/stream/URLConnection.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace lmt {

namespace {

// Each turn reads at most 64 KiB.
constexpr size_t pieceSize = 64 * 1024;

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> URLConnection::filePath(const std::string& url) {
    const std::string scheme = "file://";
    if (url.size() < scheme.size() ||
        !std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        }))
        return std::nullopt;
    std::string rest = url.substr(scheme.size());
    // The host part may be empty or "localhost"; no other host is this machine.
    size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    std::string host = rest.substr(0, slash);
    // The host is compared exactly, so "LOCALHOST" gives none.
    if (!host.empty() && host != "localhost")
        return std::nullopt;
    std::string encoded = rest.substr(slash);
    encoded = encoded.substr(0, encoded.find_first_of("?#"));
    std::string path;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            // Both digits must be there: "%4" at the end, or a non-hex digit, gives none; "%41"
            // decodes to 4 * 16 + 1 = 65.
            int high = i + 2 < encoded.size() ? hexValue(encoded[i + 1]) : -1;
            int low = high >= 0 ? hexValue(encoded[i + 2]) : -1;
            if (low < 0)
                return std::nullopt;
            char decoded = static_cast<char>(high * 16 + low);
            // An encoded NUL would cut the path short once it is passed to open as a C string, so
            // it is refused.
            if (decoded == '\0')
                return std::nullopt;
            path += decoded;
            i += 2;
        } else {
            path += encoded[i];
        }
    }
    return path;
}

URLConnection::URLConnection(std::string url, std::weak_ptr<URLConnectionDelegate> delegate)
    : url_(std::move(url)), delegate_(std::move(delegate)) {}

URLConnection::~URLConnection() {
    schedule_->invalidate();
    if (fd_ >= 0)
        close(fd_);
}

std::shared_ptr<URLConnection> URLConnection::make(std::string url,
                                                   std::weak_ptr<URLConnectionDelegate> delegate) {
    std::shared_ptr<URLConnection> connection(
        new URLConnection(std::move(url), std::move(delegate)));
    connection->source_ = RunLoopSource::makeSignalled([weak = connection->weak_from_this()] {
        if (auto self = weak.lock())
            self->step();
    });
    connection->schedule_ = std::make_unique<RunLoopSchedule>(
        std::vector<std::shared_ptr<RunLoopSource>>{connection->source_});
    return connection;
}

void URLConnection::scheduleInRunLoop(RunLoop& loop, const RunLoop::Mode& mode) {
    schedule_->add(loop, mode);
    // A loop added while loading is woken, so a signal already pending is served there.
    if (phase_ == Phase::loading)
        schedule_->wakeUp();
}

void URLConnection::unscheduleFromRunLoop(RunLoop& loop, const RunLoop::Mode& mode) {
    schedule_->remove(loop, mode);
}

void URLConnection::start() {
    Phase expected = Phase::idle;
    if (!phase_.compare_exchange_strong(expected, Phase::loading))
        return;
    // The fallback: with no loop yet, the calling thread's loop in defaultMode.
    if (!schedule_->isScheduled())
        schedule_->add(RunLoop::current(), RunLoop::defaultMode);
    again();
}

void URLConnection::cancel() {
    // Any later step sees done and returns at once; an open file is closed by the destructor.
    phase_ = Phase::done;
    schedule_->invalidate();
}

void URLConnection::again() {
    source_->signal();
    schedule_->wakeUp();
}

// One turn: open the file on the first, then deliver one piece, or the end.
void URLConnection::step() {
    if (phase_ != Phase::loading)
        return;
    auto delegate = delegate_.lock();
    auto fail = [&](int code) {
        finish();
        if (delegate)
            delegate->connectionDidFail(*this, {code, std::generic_category()});
    };
    if (fd_ < 0) {
        auto path = filePath(url_);
        if (!path)
            return fail(EPROTONOSUPPORT);
        // O_CLOEXEC keeps the descriptor out of programs this process later starts.
        fd_ = open(path->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            return fail(errno);
    }
    std::vector<uint8_t> piece(pieceSize);
    ssize_t count;
    do {
        count = read(fd_, piece.data(), piece.size());
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        return fail(errno);
    if (count == 0) {
        finish();
        if (delegate)
            delegate->connectionDidFinishLoading(*this);
        return;
    }
    // The next turn is signalled before the delegate is called, so a cancel from inside the
    // delegate still stops the load: the next step finds the phase done.
    again();
    if (delegate)
        delegate->connectionDidReceiveData(*this, std::span(piece.data(), size_t(count)));
}

void URLConnection::finish() {
    phase_ = Phase::done;
    close(fd_);
    fd_ = -1;
}

} // namespace lmt
