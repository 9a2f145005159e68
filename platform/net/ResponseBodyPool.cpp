/*
 * Lends out string storage and takes it back, with keptBytes_ tracking the summed capacity of the
 * kept strings under one mutex. Capacity, not length, decides what fits and what is kept.
 */
#include "net/ResponseBodyPool.h"

#include <utility>

namespace net {

ResponseBodyPool& ResponseBodyPool::shared() {
    static auto* pool = new ResponseBodyPool();  // never destroyed: collectors may give back late
    return *pool;
}

std::string ResponseBodyPool::take(size_t bytes) {
    std::string buffer;
    if (bytes >= kMinBytes) {
        std::lock_guard<std::mutex> lock(m_);
        // The index one past the end stands for no match yet.
        size_t best = kept_.size();
        for (size_t i = 0; i < kept_.size(); ++i) {
            // Best fit: with 256, 100 and 128 KiB kept, a request for 90 KiB takes the 100 KiB one
            // and leaves the larger ones for larger bodies.
            if (kept_[i].capacity() >= bytes && (best == kept_.size() || kept_[i].capacity() < kept_[best].capacity())) best = i;
        }
        if (best < kept_.size()) {
            buffer = std::move(kept_[best]);
            kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
            keptBytes_ -= buffer.capacity();
            ++reuses_;
        }
    }
    if (buffer.capacity() < bytes) buffer.reserve(bytes);
    return buffer;
}

void ResponseBodyPool::give(std::string&& buffer) {
    // Declared before the lock, so a refused buffer is freed after the mutex is released.
    std::string storage = std::move(buffer);
    const size_t bytes = storage.capacity();
    if (bytes < kMinBytes || bytes > kMaxKeptBytes) return;
    storage.clear();
    std::lock_guard<std::mutex> lock(m_);
    if (kept_.size() >= kMaxBuffers || keptBytes_ + bytes > kMaxKeptBytes) return;  // freed as it goes
    keptBytes_ += bytes;
    kept_.push_back(std::move(storage));
}

size_t ResponseBodyPool::keptCount() const {
    std::lock_guard<std::mutex> lock(m_);
    return kept_.size();
}

size_t ResponseBodyPool::keptBytes() const {
    std::lock_guard<std::mutex> lock(m_);
    return keptBytes_;
}

uint64_t ResponseBodyPool::reuses() const {
    std::lock_guard<std::mutex> lock(m_);
    return reuses_;
}

void ResponseBodyPool::resetForTesting() {
    // Swapped out under the lock but freed after it, so other threads do not wait for the
    // deallocation.
    std::vector<std::string> dropped;
    {
        std::lock_guard<std::mutex> lock(m_);
        dropped.swap(kept_);
        keptBytes_ = 0;
        reuses_ = 0;
    }
}

}  // namespace net
