#pragma once
// The settings a web view is made with: its preferences and its media rules. Plain values,
// set on the main thread before the web view is made; the web view keeps its own copy of
// what it was made with, so a configuration may be reused.

#include <cstdint>
#include <memory>

namespace wk {

class WKPreferences {
public:
    // Scripts may open windows without a user action (window.open from a timer, say).
    bool javaScriptCanOpenWindowsAutomatically = false;
    void setJavaScriptCanOpenWindowsAutomatically(bool value) { javaScriptCanOpenWindowsAutomatically = value; }
};

// Which media need a user action before they play (a bit set; none is 0).
enum WKAudiovisualMediaTypes : uint64_t {
    WKAudiovisualMediaTypeNone = 0,
    WKAudiovisualMediaTypeAudio = 1 << 0,
    WKAudiovisualMediaTypeVideo = 1 << 1,
    WKAudiovisualMediaTypeAll = ~uint64_t{0},
};

class WKWebViewConfiguration {
public:
    WKWebViewConfiguration() : preferences(std::make_shared<WKPreferences>()) {}

    std::shared_ptr<WKPreferences> preferences;
    bool allowsInlineMediaPlayback = false;
    uint64_t mediaTypesRequiringUserActionForPlayback = WKAudiovisualMediaTypeAll;
    bool allowsPictureInPictureMediaPlayback = true;

    void setPreferences(std::shared_ptr<WKPreferences> value) { preferences = std::move(value); }
    void setAllowsInlineMediaPlayback(bool value) { allowsInlineMediaPlayback = value; }
    void setMediaTypesRequiringUserActionForPlayback(uint64_t types) { mediaTypesRequiringUserActionForPlayback = types; }
    void setAllowsPictureInPictureMediaPlayback(bool value) { allowsPictureInPictureMediaPlayback = value; }
};

}  // namespace wk
