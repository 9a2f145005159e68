#pragma once
// A local proxy of the kit, started on a free port. A port is chosen while it is free, and
// another program (a test running beside this one) may take it before the proxy binds it;
// the proxy then does not start, and is started again on another port, as the kit does.

#include <memory>
#include <string>

#include "kits/protection/LocalProxy.h"

namespace lhtest {

// Null when three ports in turn did not do.
inline std::unique_ptr<protection::LocalProxy> startedProxy(
    const std::string& folder, protection::LocalProxy::Program program = protection::LocalProxy::Program::squid) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto proxy = std::make_unique<protection::LocalProxy>(folder, protection::LocalProxy::freePort(), program);
        if (proxy->start()) return proxy;
    }
    return nullptr;
}

}  // namespace lhtest
