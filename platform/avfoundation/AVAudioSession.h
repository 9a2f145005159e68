#pragma once
// The shared audio session: its category with options, whether it is active, and the
// microphone permission, asked for asynchronously. The microphone itself is the test's:
// deliverMicrophoneInput hands samples to every recorder that is recording. The session is
// called on the main thread; the permission answer comes on the thread that gives it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace av {

inline constexpr const char* AVAudioSessionCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
inline constexpr const char* AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr const char* AVAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline constexpr uint64_t AVAudioSessionCategoryOptionDefaultToSpeaker = 8;

class AVAudioRecorder;

class AVAudioSession {
public:
    // The shared session; none while a test has made it unavailable.
    static std::shared_ptr<AVAudioSession> sharedInstance();

    // Each sets *error (when given) to a description and answers false on failure.
    bool setCategory(const std::string& category, std::string* error = nullptr);
    bool setCategoryWithOptions(const std::string& category, uint64_t options, std::string* error = nullptr);
    bool setActive(bool active, std::string* error = nullptr);
    std::string category() const;
    uint64_t categoryOptions() const;
    bool isActive() const;

    // The answer comes later, when the player (the test) gives it.
    void requestRecordPermission(std::function<void(bool granted)> response);

    // ---- test controls ----
    static void setAvailable(bool available);  // sharedInstance answers none while false
    // Answers every pending permission request, on the calling thread.
    void answerRecordPermission(bool granted);
    size_t pendingRecordPermissionRequests() const;
    // How the player answers permission requests from now on, on the asking thread (none:
    // they wait for answerRecordPermission); requests waiting now get the answer at once.
    void setRecordPermissionAnswer(std::optional<bool> granted);
    // Recorders recording now.
    size_t activeRecordings() const;
    // The microphone picks up these samples: every recorder recording now writes them.
    void deliverMicrophoneInput(const std::vector<int16_t>& samples);
    // Every category change asked for, in order ("<category> <options>").
    std::vector<std::string> categoryRequests() const;
    void reset();

    // The session object itself, also while sharedInstance answers none: recorders register
    // with it while they record.
    static AVAudioSession& microphoneRoute();
    void addRecording(const std::shared_ptr<AVAudioRecorder>& recorder);
    void removeRecording(const AVAudioRecorder* recorder);

private:
    mutable std::mutex m_;
    std::string category_ = AVAudioSessionCategorySoloAmbient;
    uint64_t options_ = 0;
    bool active_ = false;
    std::vector<std::function<void(bool)>> pendingPermission_;
    std::optional<bool> permissionAnswer_;
    std::vector<std::weak_ptr<AVAudioRecorder>> recording_;
    std::vector<std::string> categoryRequests_;
};

}  // namespace av
