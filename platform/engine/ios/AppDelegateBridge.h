#pragma once
// The engine's side of the application delegate: the launch starts the engine (its window, the
// platform's loop step with the game's start, the frame timer); the active/inactive changes
// pause and resume the frame timer and reach the engine as application events; terminate
// closes the engine and releases the applications. Main thread only; owns nothing.

#include "foundation/Value.h"
#include "uikit/UIApplication.h"
#include "uikit/UIViewController.h"

class AppDelegateBridge {
public:
    // Makes the engine's window at the main screen's size, then runs the platform's loop step.
    void applicationDidFinishLaunchingWithOptions(ui::UIApplication* application, const fnd::Value& options);
    void applicationWillResignActive(ui::UIApplication* application);
    void applicationDidBecomeActive(ui::UIApplication* application);
    // Posts the close event, lets the engine run until it has closed, then releases every application.
    void applicationWillTerminate(ui::UIApplication* application);

    // The main screen's scale.
    float getPixelRatio() const;
    // The interface is about to take a new size: the engine's window takes it and the engine
    // learns the device's orientation.
    void viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator* coordinator);
};
