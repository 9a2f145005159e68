#include "engine/cocos/application/ApplicationManager.h"

namespace cc {

ApplicationManager* ApplicationManager::getInstance() {
    static ApplicationManager* instance = new ApplicationManager();  // lives for the process
    return instance;
}

void ApplicationManager::releaseAllApplications() {
    // Moved out first: an application's destructor may look at the manager.
    std::vector<std::shared_ptr<CocosApplication>> apps;
    apps.swap(_apps);
    _currentApp.reset();
    apps.clear();
}

}  // namespace cc
