#include "engine/cocos/platform/SystemWindow.h"

namespace cc {

void SystemWindow::createWindow(double width, double height) {
    _created = true;
    _width = width;
    _height = height;
}

}  // namespace cc
