#pragma once
// The transparent container screen an identity verification runs from: shown over the game
// (over full screen) as the root of a navigation controller, it clears its own and the
// navigation controller's backgrounds and the bar's looks, starts the identity kit when its view loads,
// is dismissed when the kit reports the end, and then hands the outcome to its result
// block. Main thread; the kit's callbacks hop to the main queue and hold it weakly.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Value.h"
#include "kits/IdentityKit.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIViewController.h"

class ZolozkitViewController : public ui::UIViewController {
public:
    using ResultBlock = std::function<void(bool completed, const kits::IdentityResponse& response)>;

    std::string clientCfg;  // passed to the kit unparsed
    fnd::Dictionary bizCfg;
    ResultBlock resultBlock;
    // The navigation controller it is the root of: the one presented, and so dismissed.
    std::weak_ptr<ui::UINavigationController> navigationController;

    void startZoloz();
    // The bundle's look-and-feel archive for the kit ("UIConfig" of type "zip"), if any.
    static std::optional<std::string> lookAndFeelArchivePath();
    void onResultWithResponse(bool completed, const kits::IdentityResponse& response);
    std::string typeName() const override { return "ZolozkitViewController"; }

protected:
    void viewDidLoad() override;

private:
    // Dismisses the presentation this controller is part of, without animation.
    void dismissPresentation(std::function<void()> completion);
};
