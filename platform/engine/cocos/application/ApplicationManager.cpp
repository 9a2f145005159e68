#include "engine/cocos/application/ApplicationManager.h"

#include "foundation/TestReset.h"

namespace cc {

[[gnu::hot]] ApplicationManager* ApplicationManager::getInstance() {
    static ApplicationManager* instance = new ApplicationManager();  // lives for the process
    return instance;
}

[[gnu::hot]] std::shared_ptr<CocosApplication> ApplicationManager::getCurrentApp() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _currentApp.lock();
}

size_t ApplicationManager::applicationCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _apps.size();
}

void ApplicationManager::releaseAllApplications() {
    // Moved out first and released without the lock: an application's destructor may look
    // at the manager.
    std::vector<std::shared_ptr<CocosApplication>> apps;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        apps.swap(_apps);
        _currentApp.reset();
    }
    apps.clear();
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Applications, "ApplicationManager", [] {
    ApplicationManager::getInstance()->releaseAllApplications();
});

}  // namespace cc
