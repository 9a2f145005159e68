#pragma once
// The process's list of engine applications (shared ownership) and the current one (not
// owned). Main thread only.

#include <memory>
#include <vector>

#include "engine/cocos/application/CocosApplication.h"

namespace cc {

class ApplicationManager {
public:
    static ApplicationManager* getInstance();

    // Constructs the application, keeps its arguments, appends it to the list and makes it
    // the current application.
    template <class T>
    std::shared_ptr<T> createApplication(int argc, const char** argv) {
        auto app = std::make_shared<T>();
        app->setArgv(argc, argv);
        _apps.push_back(app);
        _currentApp = app;
        return app;
    }

    // Null when there is none (or it was released).
    std::shared_ptr<CocosApplication> getCurrentApp() const { return _currentApp.lock(); }
    void releaseAllApplications();

    // ---- test control ----
    size_t applicationCount() const { return _apps.size(); }

private:
    ApplicationManager() = default;
    std::vector<std::shared_ptr<CocosApplication>> _apps;
    std::weak_ptr<CocosApplication> _currentApp;
};

}  // namespace cc
