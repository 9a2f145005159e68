#pragma once
// Storage for large response bodies, used again once its holder lets it go. A body of
// announced length is received into storage taken from here; whoever ends up holding it (a
// script's ArrayBuffer, when the collector frees it) may give it back, so the next body lands
// in memory that is already mapped and warm instead of a fresh buffer the kernel must first
// fault in page by page. The pool keeps at most a few buffers and a bounded number of bytes;
// storage beyond that, or given back while the pool is full, is freed. Any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace net {

class ResponseBodyPool {
public:
    static ResponseBodyPool& shared();

    // Bodies smaller than this come from the allocator directly (it serves them warm anyway).
    static constexpr size_t kMinBytes = size_t{64} << 10;
    static constexpr size_t kMaxBuffers = 8;
    static constexpr size_t kMaxKeptBytes = size_t{16} << 20;

    // An empty buffer with room for at least `bytes`: the smallest kept one that is large
    // enough, else a new one.
    std::string take(size_t bytes);
    // Storage its holder no longer needs; the contents are dropped.
    void give(std::string&& buffer);

    // ---- test controls ----
    size_t keptCount() const;
    size_t keptBytes() const;
    uint64_t reuses() const;  // takes answered with kept storage so far
    void resetForTesting();

private:
    mutable std::mutex m_;
    std::vector<std::string> kept_;
    size_t keptBytes_ = 0;
    uint64_t reuses_ = 0;
};

}  // namespace net
