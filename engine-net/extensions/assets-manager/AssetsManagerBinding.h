#pragma once
// The scripts' class jsb.AssetsManager: `new jsb.AssetsManager(manifestUrl, storagePath
// [, versionCompareHandle])` makes a hot-update manager that lives as long as its script
// object. Its functions, in the order registered: setHostUrl, checkUpdate, prepareUpdate,
// update, downloadFailedAssets, getState, setEventCallback. The event callback is called with
// an event object (getEventCode, getMessage, getAssetId, getPercent, getPercentByFile,
// getDownloadedBytes, getTotalBytes, getDownloadedFiles, getTotalFiles).
//
// A call with the wrong number of arguments, or an argument that does not convert, is logged
// and ends quietly: the script gets no exception. A call on an object without a manager behind
// it does nothing. Main thread only, like the script engine.

#include <memory>

#include "engine/cocos/bindings/jswrapper/Object.h"
#include "engine/cocos/bindings/jswrapper/Value.h"
#include "extensions/assets-manager/AssetsManagerEx.h"

// Adds the class to the script engine's registrations; call once before the script engine
// starts (later calls do nothing).
void registerAssetsManagerBinding();

// The registration itself: installs jsb.AssetsManager on the global object.
bool registerAssetsManagerOn(se::Object* global);

// The manager behind a jsb.AssetsManager script object; null for any other value.
std::shared_ptr<cc::extension::AssetsManagerEx> assetsManagerOf(const se::Value& scriptObject);
