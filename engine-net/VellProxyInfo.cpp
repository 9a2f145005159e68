/*
 * Compares two proxy records field by field; a missing address fails the test, so such a record
 * differs even from itself.
 */
#include "VellProxyInfo.h"

bool VellProxyInfo::isEqualTo(const VellProxyInfo* other) const {
    if (!other) return false;
    if (enabled != other->enabled) return false;
    if (!proxyIp || !other->proxyIp || *proxyIp != *other->proxyIp) return false;
    return proxyPort == other->proxyPort && bypassPort == other->bypassPort && sourcePort == other->sourcePort;
}
