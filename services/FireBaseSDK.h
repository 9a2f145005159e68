#pragma once
// The scripts' analytics call for an SDK the app does not carry: accepted and dropped.
// Class operations only; the scripts' thread.

#include "foundation/Runtime.h"

class FireBaseSDK : public objc::Object {
public:
    static void logEventWithParams(const objc::Id& event, const objc::Id& params);  // "logEvent:withParams:": does nothing
};
