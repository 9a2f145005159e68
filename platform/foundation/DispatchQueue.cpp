/*
 * Puts one interface over the main run loop, five process-wide pools chosen by quality of service,
 * and serial queues with a thread each. Work enters through async, and sync and the general after
 * are built on it. isCurrent lets sync tell when waiting would block the caller's own queue.
 */
#include "foundation/DispatchQueue.h"

#include <atomic>
#include <chrono>
#include <future>

#include "foundation/RunLoop.h"
#include "foundation/ThreadPool.h"

namespace fnd {
namespace {

class MainQueue : public DispatchQueue {
public:
    void async(std::function<void()> fn) override { RunLoop::main().post(std::move(fn)); }
    void after(double seconds, std::function<void()> fn) override { RunLoop::main().after(seconds, std::move(fn)); }
    bool isCurrent() const override { return RunLoop::isMainThread(); }
    const std::string& label() const override { static const std::string l = "com.apple.main-thread"; return l; }
};

// Set once when a serial queue's thread starts and never cleared, as that thread serves no other
// queue; null on other threads.
thread_local const DispatchQueue* t_currentQueue = nullptr;

// A concurrent queue: a pool with no limit, so a task that blocks never holds back the next.
class GlobalQueue : public DispatchQueue {
public:
    GlobalQueue(std::string label, QoS qos) : label_(std::move(label)), pool_(0, ThreadPool::kNoLimit, ThreadPool::kIdleEnd, qos) {}
    void async(std::function<void()> fn) override {
        pool_.push([fn = std::move(fn)](int) { fn(); });
    }
    bool isCurrent() const override { return pool_.isCurrent(); }
    const std::string& label() const override { return label_; }

private:
    std::string label_;
    ThreadPool pool_;
};

}  // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static auto q = std::make_shared<MainQueue>();
    return q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QoS qos) {
    // Pools live for the process (never destroyed, so no thread outlives its pool).
    static std::shared_ptr<DispatchQueue>* pools = new std::shared_ptr<DispatchQueue>[5]{
        std::make_shared<GlobalQueue>("com.apple.root.user-interactive-qos", QoS::UserInteractive),
        std::make_shared<GlobalQueue>("com.apple.root.user-initiated-qos", QoS::UserInitiated),
        std::make_shared<GlobalQueue>("com.apple.root.default-qos", QoS::Default),
        std::make_shared<GlobalQueue>("com.apple.root.utility-qos", QoS::Utility),
        std::make_shared<GlobalQueue>("com.apple.root.background-qos", QoS::Background)};
    // The index is the enum's numeric value, so the array must keep the order of QoS.
    return pools[static_cast<int>(qos)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label, QoS qos) {
    return std::make_shared<SerialQueue>(std::move(label), qos);
}

// fn is queued here only after the sleep, so a busy queue starts it later than the delay. Each
// pending call occupies a pool thread until its delay is over.
void DispatchQueue::after(double seconds, std::function<void()> fn) {
    auto self = this;
    global(QoS::Default)->async([self, seconds, fn = std::move(fn)]() mutable {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        self->async(std::move(fn));
    });
}

void DispatchQueue::sync(const std::function<void()>& fn) {
    // Waiting from a serial queue's only thread would block the thread that has to run fn, so fn
    // runs in place, ahead of work already queued.
    if (isCurrent()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto fut = done.get_future();
    async([&] {
        fn();
        done.set_value();
    });
    fut.wait();
}

// thread_ is declared last, so the mutex, condition variable and deque are built before loop()
// uses them.
SerialQueue::SerialQueue(std::string label, QoS qos)
    : label_(std::move(label)), qos_(qos), thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else if (thread_.joinable()) thread_.join();
}

void SerialQueue::async(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(m_);
        work_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

bool SerialQueue::isCurrent() const { return t_currentQueue == this; }

void SerialQueue::loop() {
    t_currentQueue = this;
    setCurrentThreadQoS(qos_);
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !work_.empty(); });
        // Empty here means stopping, so work queued before the stop still runs first.
        if (work_.empty()) return;
        auto fn = std::move(work_.front());
        work_.pop_front();
        // Unlocked while fn runs, so fn and other threads can queue more work meanwhile.
        lock.unlock();
        fn();
        lock.lock();
    }
}

}  // namespace fnd
