#pragma once
// The engine's HTTP connection, changed so that requests to the hosts the scripts name go
// through the protection kit's proxy. The domain checker is set once at launch, only when
// the kit was started; it is asked on the engine's HTTP worker threads.

#include <memory>
#include <string>

class VellDelegate {
public:
    virtual ~VellDelegate() = default;
    virtual bool checkVellDomains(const std::string& host) = 0;
};

class HttpAsynConnection {
public:
    static void setVellDomain(std::shared_ptr<VellDelegate> checker);
    static std::shared_ptr<VellDelegate> vellDomain();
};
