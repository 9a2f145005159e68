#pragma once
// An audio recorder: records the microphone's samples (AVAudioSession::deliverMicrophoneInput)
// into a file at a URL, in the format its settings name. Linear PCM settings write a Core
// Audio Format file with integer samples; other formats cannot be recorded here and are
// refused when the recorder is made. The file is made (an existing one replaced) when the
// recorder is made and completed by stop or when the recorder goes. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Value.h"

typedef struct sf_private_tag SNDFILE;

namespace av {

// Settings keys and the format identifiers (four-character codes).
inline constexpr const char* AVFormatIDKey = "AVFormatIDKey";
inline constexpr const char* AVSampleRateKey = "AVSampleRateKey";
inline constexpr const char* AVNumberOfChannelsKey = "AVNumberOfChannelsKey";
inline constexpr const char* AVLinearPCMBitDepthKey = "AVLinearPCMBitDepthKey";
inline constexpr const char* AVLinearPCMIsFloatKey = "AVLinearPCMIsFloatKey";
inline constexpr const char* AVEncoderAudioQualityKey = "AVEncoderAudioQualityKey";
inline constexpr int64_t kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
inline constexpr int64_t kAudioFormatMPEGLayer3 = 0x2E6D7033;  // '.mp3'
inline constexpr int64_t AVAudioQualityHigh = 0x60;

class AVAudioRecorder : public std::enable_shared_from_this<AVAudioRecorder> {
public:
    // A recorder for the file path, or none with *error set to the reason.
    static std::shared_ptr<AVAudioRecorder> initWithURL(const std::string& path, const fnd::Dictionary& settings,
                                                        std::string* error);
    ~AVAudioRecorder();
    AVAudioRecorder(const AVAudioRecorder&) = delete;
    AVAudioRecorder& operator=(const AVAudioRecorder&) = delete;

    bool meteringEnabled = false;
    bool isRecording() const { return recording_; }
    bool record();  // false once stopped: a stopped recorder's file is complete
    void stop();
    const std::string& url() const { return path_; }
    const fnd::Dictionary& settings() const { return settings_; }

    // The session hands the microphone's samples to a recording recorder.
    void writeInput(const std::vector<int16_t>& samples);

    struct Token {};
    AVAudioRecorder(Token, std::string path, fnd::Dictionary settings, SNDFILE* file);

private:
    std::string path_;
    fnd::Dictionary settings_;
    SNDFILE* file_ = nullptr;
    bool recording_ = false;
};

}  // namespace av
