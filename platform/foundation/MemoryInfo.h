#pragma once
// The memory figures the platform gives an app: the device's physical memory, the memory
// still available to this process, and the host's virtual-memory page statistics. They
// come from a source: by default this machine's own figures (/proc/meminfo, the process's
// resource limit and its own size); the host's device profile or a test puts fixed figures
// in its place. Any thread.

#include <cstdint>
#include <memory>

namespace fnd {

// The host's page statistics, counted in pages of pageSize bytes.
struct VMStatistics {
    uint32_t freeCount = 0;
    uint32_t externalPageCount = 0;   // file-backed pages
    uint32_t purgeableCount = 0;
    uint32_t speculativeCount = 0;
    uint64_t pageSize = 4096;
    bool operator==(const VMStatistics&) const = default;
};

class MemorySource {
public:
    virtual ~MemorySource() = default;
    virtual uint64_t physicalMemory() const = 0;      // bytes
    virtual uint64_t availableToProcess() const = 0;  // bytes
    virtual VMStatistics hostStatistics() const = 0;
};

// This machine's figures.
class SystemMemorySource : public MemorySource {
public:
    uint64_t physicalMemory() const override;
    uint64_t availableToProcess() const override;
    VMStatistics hostStatistics() const override;
};

// Figures given once.
class FixedMemorySource : public MemorySource {
public:
    FixedMemorySource(uint64_t physical, uint64_t available, VMStatistics statistics)
        : physical_(physical), available_(available), statistics_(statistics) {}
    uint64_t physicalMemory() const override { return physical_; }
    uint64_t availableToProcess() const override { return available_; }
    VMStatistics hostStatistics() const override { return statistics_; }

private:
    uint64_t physical_, available_;
    VMStatistics statistics_;
};

class MemoryInfo {
public:
    // A phone's limit for the memory of one web content process: a page past it has its
    // process ended, as the device's memory watch ends it.
    static constexpr uint64_t kDefaultWebContentLimitBytes = 1536ull << 20;

    static std::shared_ptr<const MemorySource> source();
    // ---- device profile / test control: null restores this machine's figures ----
    static void setSource(std::shared_ptr<const MemorySource> source);

    // The memory limit of one web content process, in bytes. The web engine takes it when
    // it starts (the first web view of the process); later changes reach no engine.
    static uint64_t webContentLimit();
    // ---- device profile / test control: 0 restores the default ----
    static void setWebContentLimit(uint64_t bytes);
};

}  // namespace fnd
