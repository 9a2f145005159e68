#pragma once
// The process's list of engine applications (shared ownership) and the current one (not
// owned). Applications are created and released on the main thread; the current one is also
// looked up from other threads (script callbacks, network responses), so the list and the
// reference are kept under a lock.

#include <memory>
#include <mutex>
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
        std::lock_guard<std::mutex> lock(_mutex);
        _apps.push_back(app);
        _currentApp = app;
        return app;
    }

    // Null when there is none (or it was released).
    std::shared_ptr<CocosApplication> getCurrentApp() const;
    void releaseAllApplications();

    // ---- test control ----
    size_t applicationCount() const;

private:
    ApplicationManager() = default;
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<CocosApplication>> _apps;
    std::weak_ptr<CocosApplication> _currentApp;
};

}  // namespace cc
