/*
 * Records the window's size, whether it was created and its last orientation; resize leaves the
 * created flag alone.
 */
#include "engine/cocos/platform/SystemWindow.h"

namespace cc {

void SystemWindow::createWindow(double width, double height) {
    _created = true;
    _width = width;
    _height = height;
}

void SystemWindow::resize(double width, double height, int deviceOrientation) {
    _width = width;
    _height = height;
    _deviceOrientation = deviceOrientation;
}

}  // namespace cc
