#pragma once
// The default notification centre: named notifications with an optional object and user
// info. An observer registered without an object hears every sender. Posting runs the
// observers synchronously on the posting thread, in registration order. Thread-safe.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace fnd {

struct Notification {
    std::string name;
    Value object;  // null when posted without an object
    Value userInfo;
};

class NotificationCenter {
public:
    using Token = uint64_t;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // object: when set, only notifications posted with an equal object reach the handler.
    Token addObserver(const std::string& name, Handler handler, std::optional<Value> object = std::nullopt);
    void removeObserver(Token token);
    void post(const std::string& name, const Value& object = Value(), const Value& userInfo = Value());

    // ---- test controls ----
    size_t observerCount(const std::string& name) const;
    void reset();

private:
    struct Entry {
        Token token;
        std::string name;
        std::optional<Value> object;
        Handler handler;
    };
    mutable std::mutex m_;
    std::vector<Entry> entries_;
    Token next_ = 1;
};

}  // namespace fnd
