#pragma once
// LINE sign-in behind a few plain operations: the client's set-up at launch and the hand-over
// of LINE's return links. Main thread.

#include <memory>
#include <string>

#include "foundation/Runtime.h"

namespace ui { class UIApplication; }

class LineLogin : public objc::Object {
public:
    static std::shared_ptr<LineLogin> getSharedInstance();
    static void destroyLine();
    // Sets the LINE client up with the Info.plist channel identifier "LineChannelID".
    static void registerLine();
    // Hands a return link to the LINE client (with empty options) and gives its answer.
    static bool applicationOpenurlOpen(ui::UIApplication& app, const std::string& url);
};
