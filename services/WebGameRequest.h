#pragma once
// The scripts' web game request (the JSON text of "openWebGame:") read into its keys. A key
// whose value is of another kind than the key takes counts as absent; numbers saturate to
// the signed 32-bit range. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>

struct WebGameRequest {
    std::optional<std::string> url;             // "url": the page URL, or HTML text when isHtmlWay is 1
    int32_t gameScreenType = 0;                 // "gameScreenType": 1 portrait, else landscape
    int32_t showTipTime = 0;                    // "showTipTime": seconds; above 0 a timed tip closes the game
    std::optional<std::string> tip;             // "tip"
    std::optional<std::string> webUrl;          // "webUrl": the share link
    std::optional<std::string> hallReturnType;  // "hallReturnType": the back button's style
    bool isGameSecondaryPop = false;            // "isGameSecondaryPop": ask before leaving
    int32_t enterGameTime = 15;                 // "enterGameTime": 15 when absent
    int32_t isHtmlWay = 0;                      // "isHtmlWay"

    // Nothing when the text is not JSON with an object at its top level.
    static std::optional<WebGameRequest> parse(const std::string& text);
};
