#pragma once
// The activity (share) sheet: the items to share (texts, pictures, links), the activity
// types it leaves out and the handler it calls when the person is done. Presented like any
// view controller; it stays until the person ends it (finish), which dismisses it and then
// calls the handler. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/URL.h"
#include "uikit/UIImage.h"
#include "uikit/UIViewController.h"

namespace ui {

// The system's activity types.
inline constexpr const char* UIActivityTypePrint = "com.apple.UIKit.activity.Print";
inline constexpr const char* UIActivityTypeMessage = "com.apple.UIKit.activity.Message";
inline constexpr const char* UIActivityTypeMail = "com.apple.UIKit.activity.Mail";
inline constexpr const char* UIActivityTypeAddToReadingList = "com.apple.UIKit.activity.AddToReadingList";
inline constexpr const char* UIActivityTypeOpenInIBooks = "com.apple.UIKit.activity.OpenInIBooks";
inline constexpr const char* UIActivityTypeCopyToPasteboard = "com.apple.UIKit.activity.CopyToPasteboard";
inline constexpr const char* UIActivityTypeAssignToContact = "com.apple.UIKit.activity.AssignToContact";
inline constexpr const char* UIActivityTypeSaveToCameraRoll = "com.apple.UIKit.activity.SaveToCameraRoll";
inline constexpr const char* UIActivityTypeAirDrop = "com.apple.UIKit.activity.AirDrop";

struct ActivityItem {
    enum class Kind { Text, Image, Link };
    Kind kind = Kind::Text;
    std::string text;                // Text
    std::shared_ptr<UIImage> image;  // Image
    std::optional<fnd::URL> url;     // Link
};

class UIActivityViewController : public UIViewController {
public:
    using CompletionWithItemsHandler = std::function<void(const std::string& activityType, bool completed)>;
    // The stand-in offers no application activities of its own.
    explicit UIActivityViewController(std::vector<ActivityItem> items) : items_(std::move(items)) {}
    const std::vector<ActivityItem>& activityItems() const { return items_; }
    std::vector<std::string> excludedActivityTypes;
    CompletionWithItemsHandler completionWithItemsHandler;
    std::string typeName() const override { return "UIActivityViewController"; }

    // ---- the person's answer (the host, tests) ----
    // The sheet on top of the key window's presentations, if the top one is a sheet.
    static std::shared_ptr<UIActivityViewController> sheetOnTop();
    // The person ends the sheet: with the activity performed, or none (cancelled). The sheet
    // is dismissed, then the completion-with-items handler hears the activity ("" for none)
    // and whether it completed. False when the sheet is not presented.
    bool finish(const std::optional<std::string>& activityType);

private:
    std::vector<ActivityItem> items_;
};

}  // namespace ui
