/*
 * Runs one verification per view load: viewDidLoad starts the kit, either kit callback leads to a
 * dismissal on the main queue, and the dismissal's completion calls the result block. The two
 * endings share one path and differ only in the completed flag.
 */
#include "services/ZolozkitViewController.h"

#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"

namespace {
constexpr const char* kOnResultLog = "onResult called";
constexpr const char* kUIConfigName = "UIConfig";
constexpr const char* kUIConfigType = "zip";
}  // namespace

void ZolozkitViewController::viewDidLoad() {
    ui::UIViewController::viewDidLoad();
    view()->backgroundColor = ui::UIColor::clearColor();
    // A transparent navigation bar over the game.
    if (auto nav = navigationController.lock()) {
        // Empty images are set because in UIKit a null one brings back the default background and
        // shadow.
        nav->navigationBar->setBackgroundImageForDefaultBarMetrics(std::make_shared<ui::UIImage>());
        nav->navigationBar->shadowImage = std::make_shared<ui::UIImage>();
        nav->navigationBar->translucent = true;
        nav->view()->backgroundColor = ui::UIColor::clearColor();
    }
    startZoloz();
}

std::optional<std::string> ZolozkitViewController::lookAndFeelArchivePath() {
    return fnd::Bundle::mainBundle().pathForResource(kUIConfigName, kUIConfigType);
}

void ZolozkitViewController::startZoloz() {
    fnd::Dictionary config = bizCfg;
    // Written to a copy, so bizCfg stays as the caller set it; without an archive the kit gets an
    // empty path.
    config[kits::kIdentityChameleonConfig] = fnd::Value(lookAndFeelArchivePath().value_or(""));
    // Needs the controller to be owned by a shared_ptr already, or shared_from_this throws.
    auto self = std::static_pointer_cast<ZolozkitViewController>(shared_from_this());
    auto request = kits::IdentityKit::makeRequest(clientCfg, config, self);

    std::weak_ptr<ZolozkitViewController> weak = self;
    auto ending = [weak](bool completed) {
        return [weak, completed](const kits::IdentityResponse& response) {
            // The response is captured by value, since the reference may not outlive the kit's
            // callback. If the controller is gone by then, the result is dropped.
            fnd::DispatchQueue::main()->async([weak, completed, response] {
                auto controller = weak.lock();
                if (!controller) return;
                // The completion holds the controller strongly, keeping it alive until the result
                // block has run.
                controller->dismissPresentation(
                    [controller, completed, response] { controller->onResultWithResponse(completed, response); });
            });
        };
    };
    kits::IdentityKit::shared().start(std::move(request), ending(true), ending(false));
}

void ZolozkitViewController::onResultWithResponse(bool completed, const kits::IdentityResponse& response) {
    fnd::NSLog(kOnResultLog);
    if (resultBlock) resultBlock(completed, response);
}

void ZolozkitViewController::dismissPresentation(std::function<void()> completion) {
    // As a navigation controller's root it is shown through that controller.
    if (auto nav = navigationController.lock()) nav->dismissViewControllerAnimated(false, std::move(completion));
    else dismissViewControllerAnimated(false, std::move(completion));
}
