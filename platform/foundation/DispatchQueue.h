#pragma once
// Dispatch queues: the main queue (work on the main run loop), the global concurrent queues
// (a thread pool that grows when every thread is busy, so a task that blocks never starves
// the next one), and serial queues, each with a thread of its own. The threads of a queue take
// its quality of service (ThreadQoS.h). All calls are thread-safe.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/ThreadQoS.h"

namespace fnd {

class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;
    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> global(QoS qos = QoS::Default);
    static std::shared_ptr<DispatchQueue> makeSerial(std::string label, QoS qos = QoS::Default);

    virtual void async(std::function<void()> fn) = 0;
    // Runs fn after the delay. On the main queue this is a main run-loop timer (and so follows
    // a test clock); elsewhere a pool thread sleeps for the delay.
    virtual void after(double seconds, std::function<void()> fn);
    // Runs fn on the queue and waits for it. Never call it for the queue you are on.
    void sync(const std::function<void()>& fn);
    // Is the calling thread running this queue's work?
    virtual bool isCurrent() const = 0;
    virtual const std::string& label() const = 0;
};

// A serial queue: one thread, work in the order queued. Destroying it finishes queued work.
class SerialQueue : public DispatchQueue, public std::enable_shared_from_this<SerialQueue> {
public:
    explicit SerialQueue(std::string label, QoS qos = QoS::Default);
    ~SerialQueue() override;
    void async(std::function<void()> fn) override;
    bool isCurrent() const override;
    const std::string& label() const override { return label_; }

private:
    void loop();
    std::string label_;
    const QoS qos_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace fnd
