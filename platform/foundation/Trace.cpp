#include "foundation/Trace.h"

#include <mutex>

#include "foundation/TestReset.h"

namespace fnd {
namespace {
// The record keeps the first events of a run, up to both limits; later ones are not kept.
constexpr size_t kMaxEvents = 100000;
constexpr size_t kMaxBytes = 8u << 20;
std::mutex g_m;
size_t g_bytes = 0;
// Never destroyed: any thread may record while the program ends.
std::vector<std::string>& store() { static auto* v = new std::vector<std::string>(); return *v; }
}  // namespace

void Trace::record(const std::string& event) {
    std::lock_guard<std::mutex> lock(g_m);
    if (store().size() >= kMaxEvents || g_bytes + event.size() > kMaxBytes) return;
    g_bytes += event.size();
    store().push_back(event);
}
std::vector<std::string> Trace::events() {
    std::lock_guard<std::mutex> lock(g_m);
    return store();
}
void Trace::clear() {
    std::lock_guard<std::mutex> lock(g_m);
    store().clear();
    g_bytes = 0;
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Records, "Trace", [] { Trace::clear(); });

int Trace::indexOf(const std::string& event) {
    std::lock_guard<std::mutex> lock(g_m);
    for (size_t i = 0; i < store().size(); ++i)
        if (store()[i] == event) return static_cast<int>(i);
    return -1;
}

}  // namespace fnd
