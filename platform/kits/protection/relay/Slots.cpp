/*
 * Keeps the list of live connections under one mutex and, separately, runs a thread that winds
 * down refused clients. admit adds an entry, setIdle flips it between idle and busy, and leave
 * removes it; an entry told to end stays listed, and counted in ending_, until leave. refuse sends
 * the answer on the caller's thread, then hands the socket over through incoming_ and a byte in
 * the wake pipe. run discards what the client sends until it closes, sends too much or runs out of
 * time.
 */
#include "Slots.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "HttpHead.h"

namespace relay {

Slots::Slots(size_t capacity, size_t ending) : capacity_(capacity), maxEnding_(ending) {}

Slots::Entry* Slots::admit(int fd, bool& endedIdle) {
    endedIdle = false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries told to end don't count against the capacity: 1,030 entries with 6 ending make
    // 1,024, which is full at 1,024.
    if (entries_.size() - ending_ >= capacity_) {
        // Bounds the list at capacity plus maxEnding_, so a new client is turned away here even
        // while other connections are idle.
        if (ending_ >= maxEnding_) return nullptr;
        Entry* longest = nullptr;
        for (Entry& e : entries_)
            if (e.idle && !e.ending && (!longest || e.idleSince < longest->idleSince)) longest = &e;
        if (!longest) return nullptr;
        // Marked under the lock, so a later setIdle returns false and the connection can't turn
        // busy. The descriptor is still open for the shutdown below, because leave needs this lock
        // and comes before the close.
        longest->ending = true;
        ++ending_;
        // Its thread, waiting for a request, sees the end of its stream and ends.
        shutdown(longest->fd, SHUT_RDWR);
        endedIdle = true;
    }
    // A new connection waits for its first request: idle from now on.
    entries_.emplace_back();
    Entry& e = entries_.back();
    e.fd = fd;
    e.idle = true;
    e.idleSince = std::chrono::steady_clock::now();
    // List iterators and addresses survive other insertions and removals, so leave can erase
    // directly.
    e.self = std::prev(entries_.end());
    return &e;
}

bool Slots::setIdle(Entry* entry, bool idle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entry->ending) return false;
    // Only a change from busy to idle restarts the clock; repeated idle calls keep the
    // connection's age.
    if (idle && !entry->idle) entry->idleSince = std::chrono::steady_clock::now();
    entry->idle = idle;
    return true;
}

void Slots::leave(Entry* entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entry->ending) --ending_;
    entries_.erase(entry->self);
}

namespace {

constexpr auto kRefusalLinger = std::chrono::milliseconds(1000);
constexpr size_t kMaxRefusalDrain = 64 * 1024;

std::string serviceUnavailable() {
    const std::string body = "503 Service Unavailable\n";
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nRetry-After: 1\r\n" + std::string(kVia) + "Connection: close\r\n\r\n" + body;
}

}  // namespace

Refusals::Refusals() {
    // Non-blocking at both ends: run's emptying loop stops once the pipe is empty, and a full pipe
    // can't hold up refuse.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

Refusals::~Refusals() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    if (wake_[1] >= 0) {
        char c = 0;
        ssize_t ignored = write(wake_[1], &c, 1);
        (void)ignored;
    }
    thread_.join();
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

void Refusals::refuse(int fd) {
    static const std::string answer = serviceUnavailable();
    // A new socket's send buffer holds the answer whole: this never waits.
    ssize_t sent = send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)sent;
    // Closes only the sending side, so the client sees the answer end while its remaining bytes
    // can still be read.
    shutdown(fd, SHUT_WR);
    if (wake_[1] < 0 || pending_.load() >= kMaxPending) {
        close(fd);
        return;
    }
    // Counted before the hand-over, or run could decrement first and wrap the unsigned count.
    ++pending_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        incoming_.push_back({fd, std::chrono::steady_clock::now() + kRefusalLinger});
    }
    char c = 0;
    ssize_t ignored = write(wake_[1], &c, 1);
    (void)ignored;
}

void Refusals::run() {
    std::vector<Pending> pending;
    std::vector<pollfd> polled;
    char buffer[16 * 1024];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
            pending.insert(pending.end(), incoming_.begin(), incoming_.end());
            incoming_.clear();
        }
        // Index 0 is the wake pipe, so pending[i] is polled[i + 1].
        polled.assign(1, pollfd{wake_[0], POLLIN, 0});
        for (const Pending& p : pending) polled.push_back({p.fd, POLLIN, 0});
        int timeout = -1;
        if (!pending.empty()) {
            auto first = std::min_element(pending.begin(), pending.end(),
                                          [](const Pending& a, const Pending& b) { return a.until < b.until; });
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first->until - std::chrono::steady_clock::now());
            // The cast drops fractions: 0.4 ms left becomes 0, and the added 1 keeps poll from
            // spinning until the deadline.
            timeout = static_cast<int>(std::max<long long>(0, left.count()) + 1);
        }
        poll(polled.data(), polled.size(), timeout);
        if (polled[0].revents) {
            while (read(wake_[0], buffer, sizeof buffer) > 0) {
            }
        }
        const auto now = std::chrono::steady_clock::now();
        std::vector<Pending> kept;
        for (size_t i = 0; i < pending.size(); ++i) {
            Pending& p = pending[i];
            bool done = now >= p.until;
            if (!done && polled[i + 1].revents) {
                ssize_t n = recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) p.drained += static_cast<size_t>(n);
                done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || p.drained > kMaxRefusalDrain;
            }
            if (done) {
                close(p.fd);
                --pending_;
            } else {
                kept.push_back(p);
            }
        }
        pending.swap(kept);
    }
    for (const Pending& p : pending) close(p.fd);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Pending& p : incoming_) close(p.fd);
}

}  // namespace relay
