#pragma once
// The platform's window module: the settings an application carries for its window and the
// engine's one window, made by the application delegate bridge at the main screen's size.
// Main thread only.

#include <cstdint>
#include <string>

namespace cc {

struct ISystemWindowInfo {
    std::string title;
    int32_t x = -1, y = -1, width = -1, height = -1, flags = -1;
    void* externalHandle = nullptr;
};

class SystemWindow {
public:
    // Makes the engine's window with the given size in points.
    void createWindow(double width, double height);
    // The window takes a new size as the device turns to the orientation (device code).
    void resize(double width, double height, int deviceOrientation);
    bool isCreated() const { return _created; }
    int deviceOrientation() const { return _deviceOrientation; }
    double width() const { return _width; }
    double height() const { return _height; }

private:
    bool _created = false;
    double _width = 0;
    double _height = 0;
    int _deviceOrientation = 0;
};

}  // namespace cc
