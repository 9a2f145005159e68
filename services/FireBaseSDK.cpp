/*
 * Registers the event call so the scripts can make it without effect.
 */
#include "services/FireBaseSDK.h"

OBJC_CLASS_METHOD(FireBaseSDK, "logEvent:withParams:", &FireBaseSDK::logEventWithParams);

void FireBaseSDK::logEventWithParams(const objc::Id&, const objc::Id&) {}
