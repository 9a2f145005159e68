#pragma once
// Bounded call records for the stand-ins' test controls. A stand-in that records what it was
// asked (links, calls, requests) keeps the latest entries only, so that a long run never
// grows without bound; tests, which make a handful of calls, still read every one. The
// caller guards the record as it guards the rest of the stand-in's state.

#include <cstddef>
#include <utility>
#include <vector>

namespace fnd {

// A record keeps at least the latest kCallRecordLimit entries and never more than twice as
// many: once full, it drops its older half at once (so a call costs the same on average).
inline constexpr size_t kCallRecordLimit = 1000;

// Appends the entry, dropping the oldest entries when the record is full.
template <class T>
void recordCall(std::vector<T>& record, T entry, size_t limit = kCallRecordLimit) {
    if (limit == 0) return;
    if (record.size() >= 2 * limit) record.erase(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(record.size() - limit));
    record.push_back(std::move(entry));
}

}  // namespace fnd
