// Voice recording for the scripts: they name a folder, then start a recording under a file
// name and stop it. The recording is mono 16-bit linear PCM at 22150 Hz in a ".caf" file
// beside the name they gave. The folder, the recorder and the audio session are kept by the
// class, not the instance. Main thread; the microphone permission's answer hops to the main
// queue to be logged.

#include <memory>
#include <optional>
#include <string>

#include "avfoundation/AVAudioRecorder.h"
#include "avfoundation/AVAudioSession.h"
#include "foundation/DispatchQueue.h"
#include "foundation/FileManager.h"
#include "foundation/Log.h"
#include "foundation/TestReset.h"
#include "services/PlatformUtils.h"

OBJC_CLASS_METHOD(PlatformUtils, "setStorageDir:", &PlatformUtils::setStorageDir);
OBJC_CLASS_METHOD(PlatformUtils, "prepare:", &PlatformUtils::prepare);
OBJC_CLASS_METHOD(PlatformUtils, "stopRecord", &PlatformUtils::stopRecord);
OBJC_CLASS_METHOD(PlatformUtils, "stopRecord_cancel", &PlatformUtils::stopRecord_cancel);

namespace {
constexpr const char* kFolderExistsLog = " ===>>>>> 文件夹已经存在……";
constexpr const char* kFolderMissingLog = " ===>>>>> 文件夹不存在……";
constexpr const char* kFileNameLog = "_fileName====>>>>";
constexpr const char* kDirLog = "_mDirString===>>>";
constexpr const char* kSavePathLog = "savePath====>>>>>";
constexpr const char* kOutPathLog = "outPath===>>>";
constexpr const char* kCafPathLog = "cafPath====>>>>>";
constexpr const char* kSessionErrorLog = "Error creating session: ";
constexpr const char* kNoErrorDescription = "(null)";
constexpr const char* kPermissionLog = "是否有录音权限：";
constexpr const char* kNoPermissionLog = "没有录音权限，申请权限";
constexpr const char* kRecorderErrorLog = "创建录音机时发生错误，信息：";
constexpr const char* kRecordStartLog = "录音开始";
constexpr const char* kRecordStopLog = "结束录音";
constexpr const char* kNoFolderLog = "prepare: no storage folder has been set; nothing is recorded";
constexpr const char* kRelativeFolderLog = "setStorageDir: refused a folder that is not an absolute path: ";
constexpr const char* kCafExtension = ".caf";

struct RecorderState {
    std::optional<std::string> storageDir;
    std::shared_ptr<av::AVAudioRecorder> recorder;
    std::shared_ptr<av::AVAudioSession> session;
};
RecorderState& state() {
    static RecorderState s;
    return s;
}
const bool g_recorderReset = fnd::addTestReset(fnd::TestResetLayer::App, "PlatformUtilsVoiceRecorder", [] {
    state() = RecorderState{};
});

// The path without the extension of its last component (a leading dot is not one);
// trailing separators go first, as the platform's path texts do.
std::string deletingPathExtension(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= start) return path;
    return path.substr(0, dot);
}

fnd::Dictionary recorderSettings(int64_t format, bool isFloat) {
    return {{av::AVFormatIDKey, fnd::Value(format)},
            {av::AVSampleRateKey, fnd::Value(int64_t{22150})},
            {av::AVNumberOfChannelsKey, fnd::Value(int64_t{1})},
            {av::AVLinearPCMBitDepthKey, fnd::Value(int64_t{16})},
            {av::AVLinearPCMIsFloatKey, fnd::Value(isFloat)},
            {av::AVEncoderAudioQualityKey, fnd::Value(av::AVAudioQualityHigh)}};
}

// Asks for the microphone; the answer is only logged, on the main queue.
void askRecordPermission(av::AVAudioSession& session, bool withRefusalLine) {
    session.requestRecordPermission([withRefusalLine](bool granted) {
        fnd::DispatchQueue::main()->async([granted, withRefusalLine] {
            fnd::NSLog(std::string(kPermissionLog) + (granted ? "YES" : "NO"));
            if (!granted && withRefusalLine) fnd::NSLog(kNoPermissionLog);
        });
    });
}
}  // namespace

void PlatformUtils::setStorageDir(const std::string& folder) {
    // The scripts build the recording's path from the text they gave, so the text must name
    // the folder on its own, whatever the working folder is; the earlier folder stays.
    if (folder.empty() || folder.front() != '/') {
        fnd::NSLog(kRelativeFolderLog + folder);
        return;
    }
    state().storageDir = folder;
    bool isDirectory = false;
    auto& files = fnd::FileManager::defaultManager();
    if (files.fileExistsAtPath(folder, &isDirectory) && isDirectory) {
        fnd::NSLog(kFolderExistsLog);
    } else {
        fnd::NSLog(kFolderMissingLog);
        files.createDirectoryAtPath(folder, true);
    }
}

void PlatformUtils::prepare(const std::string& fileName) {
    auto& s = state();
    if (!s.storageDir) {
        fnd::NSLog(kNoFolderLog);
        return;
    }
    const std::string savePath = *s.storageDir + fileName;
    const std::string path = deletingPathExtension(savePath) + kCafExtension;
    fnd::NSLog(kFileNameLog + fileName);
    fnd::NSLog(kDirLog + *s.storageDir);
    fnd::NSLog(kSavePathLog + savePath);
    fnd::NSLog(kOutPathLog + path);
    fnd::NSLog(kCafPathLog + path);

    s.session = av::AVAudioSession::sharedInstance();
    if (s.session) {
        s.session->setCategory(av::AVAudioSessionCategoryPlayAndRecord);
        s.session->setActive(true);
        s.session->setCategory(av::AVAudioSessionCategoryPlayAndRecord);
        askRecordPermission(*s.session, true);
    } else {
        fnd::NSLog(std::string(kSessionErrorLog) + kNoErrorDescription);
    }

    // The earlier recorder goes first, so that its file is complete before the next opens.
    s.recorder.reset();
    std::string error;
    s.recorder = av::AVAudioRecorder::initWithURL(path, recorderSettings(av::kAudioFormatLinearPCM, false), &error);
    if (!s.recorder) {
        fnd::NSLog(kRecorderErrorLog + error);
        return;
    }
    s.recorder->meteringEnabled = true;
    if (!s.recorder->isRecording()) {
        fnd::NSLog(kRecordStartLog);
        s.recorder->record();
    }
}

void PlatformUtils::stopRecord() {
    fnd::NSLog(kRecordStopLog);
    if (auto& r = state().recorder) r->stop();
}

void PlatformUtils::stopRecord_cancel() {
    fnd::NSLog(kRecordStopLog);
    auto& s = state();
    if (s.recorder) s.recorder->stop();
    if (s.session)
        s.session->setCategoryWithOptions(av::AVAudioSessionCategoryPlayback, av::AVAudioSessionCategoryOptionDefaultToSpeaker);
}

void PlatformUtils::setAudioSession() {
    auto session = av::AVAudioSession::sharedInstance();
    if (!session) {
        fnd::NSLog(std::string(kSessionErrorLog) + kNoErrorDescription);
        return;
    }
    session->setCategory(av::AVAudioSessionCategoryPlayAndRecord);
    session->setActive(true);
    session->setCategory(av::AVAudioSessionCategoryPlayAndRecord);
    askRecordPermission(*session, false);
}

fnd::Dictionary PlatformUtils::getAudioSetting() { return recorderSettings(av::kAudioFormatMPEGLayer3, true); }
