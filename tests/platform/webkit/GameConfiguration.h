#pragma once
// The web view configuration the web game's owner makes, for web view tests and benchmarks.

#include <memory>

#include "webkit/WKWebViewConfiguration.h"

namespace lhtest {

inline std::shared_ptr<wk::WKWebViewConfiguration> gameConfiguration() {
    auto c = std::make_shared<wk::WKWebViewConfiguration>();
    c->preferences->setJavaScriptCanOpenWindowsAutomatically(false);
    c->setAllowsInlineMediaPlayback(true);
    c->setMediaTypesRequiringUserActionForPlayback(wk::WKAudiovisualMediaTypeNone);
    c->setAllowsPictureInPictureMediaPlayback(false);
    return c;
}

}  // namespace lhtest
