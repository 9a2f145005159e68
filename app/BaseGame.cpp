// The app's start of the engine application: the writable hot-update folder heads the file
// search paths, then the key and the hall's first two scripts.

#include "engine/cocos/application/BaseGame.h"

#include "engine/cocos/platform/FileUtils.h"
#include "engine/network/XMLHttpRequest.h"
#include "extensions/assets-manager/AssetsManagerBinding.h"

namespace {
constexpr const char* kHallUpdateFolder = "update/hall/";
constexpr const char* kAdapterScript = "jsb-adapter/web-adapter.js";
constexpr const char* kMainScript = "main.js";
}  // namespace

int cc::BaseGame::init() {
    cc::render::setupRenderPipeline();
    if (_debuggerInfo.enabled) setDebugIpAndPort(_debuggerInfo.address, static_cast<uint32_t>(_debuggerInfo.port), _debuggerInfo.pauseOnStart);

    // The script classes of the engine's network and hot-update code join the bindings the
    // script engine installs when the application starts it.
    cc::network::registerXMLHttpRequest();
    registerAssetsManagerBinding();

    int result = cc::CocosApplication::init();
    if (result != 0) return result;

    auto* fileUtils = cc::FileUtils::getInstance();
    std::vector<std::string> searchPaths = fileUtils->getSearchPaths();
    searchPaths.insert(searchPaths.begin(), fileUtils->getWritablePath() + kHallUpdateFolder);
    fileUtils->setSearchPaths(searchPaths);

    setXXTeaKey(_xxteaKey);
    runScript(kAdapterScript);
    runScript(kMainScript);
    return 0;
}
