// Hot-update manifests as they come from the update server.
#include <string>

#include "FuzzTarget.h"
#include "extensions/assets-manager/Manifest.h"
#include "foundation/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static's initializer runs once per process, so the empty log writer is in place before
    // the first parse and stays for later inputs.
    static bool quiet = [] {
        fnd::LogSink::setWriter([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    cc::extension::Manifest remote;
    remote.parseJSONString(std::string(reinterpret_cast<const char*>(data), size), "fuzz.manifest");
    // A fixed manifest with one known asset, so genDiff has something to compare with whatever the
    // input gave.
    cc::extension::Manifest local;
    local.parseJSONString(R"({"version": "1.0.0", "assets": {"a": {"md5": "1", "size": 3}}})", "local.manifest");
    (void)local.genDiff(remote);
    return 0;
}
