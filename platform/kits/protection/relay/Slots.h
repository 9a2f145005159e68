#pragma once
// The relay's client connections counted against a fixed number of slots, and which of them
// are idle (waiting for a request). When every slot is held, a new client is let in by ending
// the connection that has been idle longest; when none is idle, the new client is refused.
// Refusals: those clients answered 503 and their connections ended without a reset.
// Both are for any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace relay {

class Slots {
public:
    struct Entry {
        int fd = -1;
        bool idle = false;
        bool ending = false;  // told to end to make room
        std::chrono::steady_clock::time_point idleSince;
        std::list<Entry>::iterator self;
    };

    // capacity: connections served at once. A connection told to end keeps its entry until
    // it has, and up to `ending` of those are let be beside the capacity.
    explicit Slots(size_t capacity, size_t ending = 64);

    // A new client's socket: its entry, or null when every slot is held by a connection
    // serving a request. When no slot is free, the longest-idle connection is ended (its
    // socket shut down) and the new client takes its place. endedIdle: set when that happened.
    // The new entry is idle from now on, until its connection starts to read a request.
    Entry* admit(int fd, bool& endedIdle);
    // The connection waits for a request (idle; since when it became so) or has started to
    // read one. False when it was told to end: it must, at once.
    bool setIdle(Entry* entry, bool idle);
    // The connection ends; before its socket is closed.
    void leave(Entry* entry);

private:
    std::mutex mutex_;
    std::list<Entry> entries_;
    const size_t capacity_;
    const size_t maxEnding_;
    size_t ending_ = 0;
};

class Refusals {
public:
    Refusals();
    ~Refusals();
    Refusals(const Refusals&) = delete;
    Refusals& operator=(const Refusals&) = delete;

    // Answers the client 503 and ends its connection, reading away for a moment what it still
    // sends so that the answer is not lost to a reset. Takes the socket.
    void refuse(int fd);

    static constexpr size_t kMaxPending = 256;

private:
    struct Pending {
        int fd;
        std::chrono::steady_clock::time_point until;
        size_t drained = 0;
    };
    void run();

    std::mutex mutex_;
    std::vector<Pending> incoming_;
    std::atomic<size_t> pending_{0};
    int wake_[2] = {-1, -1};
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace relay
