#include "cocos/network/HttpAsynConnection.h"

#include <mutex>

namespace {
std::mutex g_m;
std::shared_ptr<VellDelegate> g_checker;
}  // namespace

void HttpAsynConnection::setVellDomain(std::shared_ptr<VellDelegate> checker) {
    std::lock_guard<std::mutex> lock(g_m);
    g_checker = std::move(checker);
}

std::shared_ptr<VellDelegate> HttpAsynConnection::vellDomain() {
    std::lock_guard<std::mutex> lock(g_m);
    return g_checker;
}
