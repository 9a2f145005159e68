#include "foundation/Trace.h"

#include <mutex>

namespace fnd {
namespace {
std::mutex g_m;
std::vector<std::string>& store() { static std::vector<std::string> v; return v; }
}  // namespace

void Trace::record(const std::string& event) {
    std::lock_guard<std::mutex> lock(g_m);
    if (store().size() < 100000) store().push_back(event);
}
std::vector<std::string> Trace::events() {
    std::lock_guard<std::mutex> lock(g_m);
    return store();
}
void Trace::clear() {
    std::lock_guard<std::mutex> lock(g_m);
    store().clear();
}
int Trace::indexOf(const std::string& event) {
    std::lock_guard<std::mutex> lock(g_m);
    for (size_t i = 0; i < store().size(); ++i)
        if (store()[i] == event) return static_cast<int>(i);
    return -1;
}

}  // namespace fnd
