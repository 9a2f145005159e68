#pragma once
// EventAssetsManagerEx: one update event of the hot-update manager, as its event callback and
// the scripts receive it: the event code, a message, the asset it is about and the progress
// figures at that moment. A plain value, made and delivered on the main thread.

#include <string>

namespace cc::extension {

class EventAssetsManagerEx {
public:
    enum class EventCode : int {
        ERROR_NO_LOCAL_MANIFEST = 0,
        ERROR_DOWNLOAD_MANIFEST = 1,
        ERROR_PARSE_MANIFEST = 2,
        NEW_VERSION_FOUND = 3,
        ALREADY_UP_TO_DATE = 4,
        UPDATE_PROGRESSION = 5,
        ASSET_UPDATED = 6,
        ERROR_UPDATING = 7,
        UPDATE_FINISHED = 8,
        UPDATE_FAILED = 9,
    };

    EventCode getEventCode() const { return code; }
    const std::string& getMessage() const { return message; }
    const std::string& getAssetId() const { return assetId; }
    int getCURLECode() const { return curleCode; }
    // Bytes (from the manifest sizes) and files done, as a percentage of the update.
    double getPercent() const { return percent; }
    double getPercentByFile() const { return percentByFile; }
    double getDownloadedBytes() const { return downloadedBytes; }
    double getTotalBytes() const { return totalBytes; }
    int getDownloadedFiles() const { return downloadedFiles; }
    int getTotalFiles() const { return totalFiles; }

    EventCode code = EventCode::ERROR_NO_LOCAL_MANIFEST;
    std::string message;
    std::string assetId;
    int curleCode = 0;
    double percent = 0;
    double percentByFile = 0;
    double downloadedBytes = 0;
    double totalBytes = 0;
    int downloadedFiles = 0;
    int totalFiles = 0;
};

}  // namespace cc::extension
