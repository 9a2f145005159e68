#include "host/HostEvents.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIApplication.h"
#include "uikit/UIDevice.h"
#include "host/WebGameEvents.h"

namespace host {

namespace {
constexpr const char* kUnknownEventLog = "lanternhall: unknown event: ";
constexpr const char* kNoAlertLog = "lanternhall: tap-alert: no alert button ";
constexpr double kMaxKeyboardPoints = 100000;

bool parseNumber(const std::string& text, double* out) {
    // strtod stops at the first character it cannot use, so "12px" fails the end test; "inf",
    // "nan" and an overflowing "1e999" fail the finite test.
    if (text.empty()) return false;
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(*out);
}

bool deliver(const std::string& name, const std::string& argument, bool hasArgument) {
    // A known outside event with a bad argument ends here as false instead of being tried against
    // the names below.
    if (auto outside = deliverOutsideFlowEvent(name, argument, hasArgument); outside != OutsideFlowEvent::NotOne)
        return outside == OutsideFlowEvent::Delivered;
    auto& app = ui::UIApplication::sharedApplication();
    if (!hasArgument) {
        if (name == "memory-warning") app.deliverMemoryWarning();
        else if (name == "resign-active") app.deliverWillResignActive();
        else if (name == "become-active") app.deliverDidBecomeActive();
        else if (name == "enter-background") app.deliverDidEnterBackground();
        else if (name == "enter-foreground") app.deliverWillEnterForeground();
        else if (name == "keyboard-hide") app.deliverKeyboardWillHide();
        else if (name == "tap-back") tapBackButton();
        else return false;
        return true;
    }
    if (name == "keyboard-show") {
        double points = 0;
        if (!parseNumber(argument, &points) || points < 0 || points > kMaxKeyboardPoints) return false;
        app.deliverKeyboardWillShow(points);
        return true;
    }
    if (name == "rotate") {
        ui::UIDeviceOrientation o;
        if (argument == "portrait") o = ui::UIDeviceOrientationPortrait;
        else if (argument == "upside-down") o = ui::UIDeviceOrientationPortraitUpsideDown;
        else if (argument == "landscape-left") o = ui::UIDeviceOrientationLandscapeLeft;
        else if (argument == "landscape-right") o = ui::UIDeviceOrientationLandscapeRight;
        else return false;
        ui::UIDevice::currentDevice().deliverOrientation(o);
        return true;
    }
    if (name == "open-url") {
        app.deliverOpenURL(argument);
        return true;
    }
    if (name == "tap-dialog") return tapDialogButton(argument);
    if (name == "tap-alert") {
        size_t index = 0;
        if (!parseIndex(argument, &index)) return false;
        auto alert = ui::UIAlertController::alertOnTop();
        // A missing alert or button still counts as delivered, so the caller adds no second log
        // line.
        if (!alert || !alert->tapActionAtIndex(index)) fnd::NSLog(kNoAlertLog + argument);
        return true;
    }
    return false;
}
}  // namespace

bool parseIndex(const std::string& text, size_t* out) {
    // Nine digits at most keep the value within 32 bits, and the digit test stops "-1", which
    // strtoul would accept and wrap.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = static_cast<size_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

bool deliverEvent(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return true;  // blank
    line = line.substr(start);
    size_t space = line.find(' ');
    std::string name = line.substr(0, space);
    // Trailing blanks are already gone, so something other than a space must follow this one:
    // "rotate  portrait" gives "rotate" and "portrait".
    std::string argument = space == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', space));
    if (deliver(name, argument, space != std::string::npos)) return true;
    fnd::NSLog(kUnknownEventLog + line);
    return false;
}

void startReadingEvents() {
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            // The line is captured by copy because the reader overwrites its own string before the
            // main thread may get to it.
            fnd::RunLoop::main().post([line] { deliverEvent(line); });
        }
    }).detach();
}

}  // namespace host
