/*
 * Creates the shared pool on the first call, once even with concurrent callers, and never destroys
 * it.
 */
#include "engine/network/LegacyThreadPool.h"

namespace cc {
namespace {
constexpr size_t kDefaultMinThreads = 4;
constexpr size_t kDefaultMaxThreads = 64;
}  // namespace

LegacyThreadPool* LegacyThreadPool::getDefaultThreadPool() {
    static auto* pool = new LegacyThreadPool(kDefaultMinThreads, kDefaultMaxThreads);
    return pool;
}

}  // namespace cc
