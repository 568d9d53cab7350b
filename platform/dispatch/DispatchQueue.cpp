#include "platform/dispatch/DispatchQueue.h"

#include "platform/runloop/RunLoop.h"

#include <atomic>
#include <future>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace lmt {

// What the worker thread shares with the queue object; it outlives whichever
// of the two ends last.
struct WorkerLink {
    // Held while queueing the last item: the worker takes it before it ends,
    // so its run loop cannot go away under a wakeUp() still being made.
    std::mutex exitMutex;
    std::atomic<bool> finished{false};
};

struct DispatchQueue::State {
    std::string label;
    QualityOfService qos = QualityOfService::standard;
    RunLoop* loop = nullptr;
    bool isMain = false;
    std::thread worker;
    std::thread::id workerId;
    std::shared_ptr<WorkerLink> link;
};

namespace {

int niceness(QualityOfService qos) {
    switch (qos) {
    case QualityOfService::utility:
        return 5;
    case QualityOfService::background:
        return 10;
    default:
        return 0; // raising a thread's priority needs privileges we do not ask for
    }
}

void runWorker(std::string label, QualityOfService qos, std::shared_ptr<WorkerLink> link,
               std::promise<RunLoop*>& ready) {
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    if (int nice = niceness(qos))
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
    RunLoop& loop = RunLoop::current();
    // Keeps the loop serving while the queue is empty.
    auto keepAlive = RunLoopSource::makeSignalled({});
    loop.addSource(keepAlive, RunLoop::commonModes);
    ready.set_value(&loop);
    // Someone else stopping this run loop must not end the queue.
    while (!link->finished)
        loop.run();
    loop.removeSource(keepAlive, RunLoop::commonModes);
    std::lock_guard lock(link->exitMutex);
}

bool onMainThread() {
    return gettid() == getpid();
}

} // namespace

DispatchQueue::DispatchQueue() : state_(std::make_unique<State>()) {}

DispatchQueue::~DispatchQueue() {
    if (state_->isMain)
        return;
    {
        // The worker ends after the items already queued, then this one, have run.
        std::lock_guard lock(state_->link->exitMutex);
        RunLoop* loop = state_->loop;
        loop->performBlock(RunLoop::commonModes, [link = state_->link, loop] {
            link->finished = true;
            loop->stop();
        });
        loop->wakeUp();
    }
    // The last reference may go from one of the queue's own items: a thread
    // cannot join itself, so it is left to end on its own.
    if (std::this_thread::get_id() == state_->workerId)
        state_->worker.detach();
    else
        state_->worker.join();
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label, QualityOfService qos) {
    std::shared_ptr<DispatchQueue> queue(new DispatchQueue());
    State& s = *queue->state_;
    s.label = std::move(label);
    s.qos = qos;
    s.link = std::make_shared<WorkerLink>();
    std::promise<RunLoop*> ready;
    s.worker = std::thread(runWorker, s.label, qos, s.link, std::ref(ready));
    s.workerId = s.worker.get_id();
    s.loop = ready.get_future().get();
    return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static const std::shared_ptr<DispatchQueue> queue = [] {
        std::shared_ptr<DispatchQueue> main(new DispatchQueue());
        main->state_->label = "main";
        main->state_->qos = QualityOfService::userInteractive;
        main->state_->loop = &RunLoop::main();
        main->state_->isMain = true;
        return main;
    }();
    return queue;
}

const std::string& DispatchQueue::label() const {
    return state_->label;
}

QualityOfService DispatchQueue::qualityOfService() const {
    return state_->qos;
}

void DispatchQueue::async(std::function<void()> work) {
    state_->loop->performBlock(RunLoop::commonModes, std::move(work));
    state_->loop->wakeUp();
}

void DispatchQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

bool DispatchQueue::isCurrent() const {
    if (state_->isMain)
        return onMainThread();
    return std::this_thread::get_id() == state_->workerId;
}

RunLoop& DispatchQueue::runLoop() const {
    return *state_->loop;
}

} // namespace lmt
