/*
 * Keeps observers in one list in registration order and calls the matching ones on the posting
 * thread. The mutex guards the list and the token counter, never a handler's run.
 */
#include "foundation/NotificationCenter.h"

#include <algorithm>

#include "foundation/TestReset.h"

namespace fnd {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* c = new NotificationCenter();
    return *c;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Handler handler,
                                                          std::optional<Value> object) {
    std::lock_guard<std::mutex> lock(m_);
    Token t = next_++;
    entries_.push_back(Entry{t, name, std::move(object), std::move(handler)});
    return t;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard<std::mutex> lock(m_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; }),
                   entries_.end());
}

void NotificationCenter::post(const std::string& name, const Value& object, const Value& userInfo) {
    // Handlers are copied out and called without the lock, so they may post, add or remove
    // observers. One added during a post hears only later posts; one removed meanwhile may still
    // get this one.
    std::vector<Handler> handlers;
    {
        std::lock_guard<std::mutex> lock(m_);
        for (const auto& e : entries_)
            if (e.name == name && (!e.object || *e.object == object)) handlers.push_back(e.handler);
    }
    Notification n{name, object, userInfo};
    for (auto& h : handlers) h(n);
}

size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; }));
}

void NotificationCenter::reset() {
    std::lock_guard<std::mutex> lock(m_);
    // The token counter carries on, so a token from before the reset cannot remove a newer
    // observer.
    entries_.clear();
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Foundation, "NotificationCenter", [] {
    NotificationCenter::defaultCenter().reset();
});

}  // namespace fnd
