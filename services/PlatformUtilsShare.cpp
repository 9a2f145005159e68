// The system share sheet for the scripts (and the web game pages): a JSON share request
// with an optional text ("title"), link ("content") and picture file ("path"), shown over
// the top visible view controller. Main thread.

#include "app/AppDelegate.h"
#include "foundation/Log.h"
#include "foundation/URL.h"
#include "services/PlatformUtils.h"
#include "uikit/UIActivityViewController.h"
#include "uikit/UIImage.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIWindow.h"

OBJC_CLASS_METHOD(PlatformUtils, "clickShare:", &PlatformUtils::clickShare);

namespace {
constexpr const char* kTitleKey = "title";
constexpr const char* kContentKey = "content";
constexpr const char* kPathKey = "path";
constexpr const char* kNotAnObjectLog = "clickShare: the share request is not a JSON object; nothing is shared";
constexpr const char* kNotATextLog = "clickShare: a share request member is not a text; nothing is shared: ";

// clickShare copies these into every sheet, whatever items the sheet carries.
const char* const kExcludedActivityTypes[] = {
    ui::UIActivityTypePrint,           ui::UIActivityTypeMessage,         ui::UIActivityTypeMail,
    ui::UIActivityTypeAddToReadingList, ui::UIActivityTypeOpenInIBooks,   ui::UIActivityTypeCopyToPasteboard,
    ui::UIActivityTypeAssignToContact, ui::UIActivityTypeSaveToCameraRoll,
};
}  // namespace

// Null when there is no delegate or no window. openWebGame takes its presenter from here too, so
// callers must allow for null.
std::shared_ptr<ui::UIViewController> PlatformUtils::jsd_rootViewController() {
    auto app = AppDelegate::shared();
    return app && app->window ? app->window->rootViewController() : nullptr;
}

// Goes down one level per pass. A presented controller is tried first because it covers the
// container beneath it; then come the navigation and tab containers. With nothing presented, a tab
// bar whose selected tab is a navigation controller showing page P leads from tabs to navigation
// to P. A container that answers null ends the walk with null.
std::shared_ptr<ui::UIViewController> PlatformUtils::jsd_findVisibleViewController() {
    auto current = jsd_rootViewController();
    while (current) {
        if (auto presented = current->presentedViewController()) current = presented;
        else if (auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(current)) current = nav->visibleViewController();
        else if (auto tabs = std::dynamic_pointer_cast<ui::UITabBarController>(current)) current = tabs->selectedViewController();
        else break;
    }
    return current;
}

void PlatformUtils::clickShare(const std::string& request) {
    auto presenter = jsd_findVisibleViewController();
    // Text that is not JSON reads as nothing: the sheet comes up without items.
    fnd::Value r = fnd::parseJSON(request).value_or(fnd::Value(fnd::Dictionary{}));
    if (!r.isDictionary()) {
        fnd::NSLog(kNotAnObjectLog);
        return;
    }
    // The three members are checked before any item is made, so one wrong type stops the whole
    // share: {"title":"Hi","path":5} shares nothing, not even the title. A null member passes and
    // is left out further down.
    for (const char* key : {kTitleKey, kContentKey, kPathKey}) {
        if (!r[key].isNull() && !r[key].isString()) {
            fnd::NSLog(std::string(kNotATextLog) + key);
            return;
        }
    }
    std::vector<ui::ActivityItem> items;
    if (const std::string* title = r[kTitleKey].string())
        items.push_back(ui::ActivityItem{ui::ActivityItem::Kind::Text, *title, nullptr, std::nullopt});
    // A file that cannot be read as a picture only drops this item; the text and the link are
    // still offered. A link that does not parse is dropped in the same way below.
    if (const std::string* path = r[kPathKey].string()) {
        if (auto picture = ui::UIImage::imageWithContentsOfFile(*path))
            items.push_back(ui::ActivityItem{ui::ActivityItem::Kind::Image, "", picture, std::nullopt});
    }
    if (const std::string* content = r[kContentKey].string()) {
        if (auto link = fnd::URL::URLWithString(*content))
            items.push_back(ui::ActivityItem{ui::ActivityItem::Kind::Link, "", nullptr, link});
    }
    // The presenter was looked up first but is tested only here, so a faulty request is logged
    // even when there is nothing to show the sheet over.
    if (!presenter) return;
    auto sheet = std::make_shared<ui::UIActivityViewController>(std::move(items));
    // The exclusions are set before the sheet is presented, so that it comes up with them in
    // force.
    for (const char* type : kExcludedActivityTypes) sheet->excludedActivityTypes.push_back(type);
    presenter->presentViewController(sheet, true);
    sheet->completionWithItemsHandler = [](const std::string&, bool) {};
}
