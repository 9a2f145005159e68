/*
 * Checks the recorder settings, opens a libsndfile file for them and appends the microphone
 * samples the audio session delivers. record registers the recorder with the session's microphone
 * route, the session then calls writeInput for each block, and stop unregisters it and closes the
 * file. An open file_ means the recorder can still record; once stop has cleared it, record
 * refuses.
 */
#include "avfoundation/AVAudioRecorder.h"

#include <sndfile.h>

#include "avfoundation/AVAudioSession.h"

namespace av {

namespace {
constexpr const char* kUnsupportedFormat = "The operation couldn't be completed. (unsupported audio format)";
constexpr const char* kBadSettings = "The operation couldn't be completed. (invalid recorder settings)";

int64_t setting(const fnd::Dictionary& settings, const char* key, int64_t fallback) {
    auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second.integerOr(fallback);
}
}  // namespace

std::shared_ptr<AVAudioRecorder> AVAudioRecorder::initWithURL(const std::string& path, const fnd::Dictionary& settings,
                                                              std::string* error) {
    auto fail = [&](const std::string& reason) -> std::shared_ptr<AVAudioRecorder> {
        if (error) *error = reason;
        return nullptr;
    };
    // Settings without a format key count as linear PCM.
    if (setting(settings, AVFormatIDKey, kAudioFormatLinearPCM) != kAudioFormatLinearPCM) return fail(kUnsupportedFormat);
    auto isFloat = settings.find(AVLinearPCMIsFloatKey);
    if (isFloat != settings.end() && isFloat->second.boolOr(false)) return fail(kUnsupportedFormat);
    const int64_t rate = setting(settings, AVSampleRateKey, 44100);
    const int64_t channels = setting(settings, AVNumberOfChannelsKey, 1);
    const int64_t depth = setting(settings, AVLinearPCMBitDepthKey, 16);
    int subtype = 0;
    // The depth sets only the sample size in the file. The input is 16-bit whatever is chosen
    // here, and libsndfile converts it while writing.
    switch (depth) {
        case 8: subtype = SF_FORMAT_PCM_S8; break;
        case 16: subtype = SF_FORMAT_PCM_16; break;
        case 24: subtype = SF_FORMAT_PCM_24; break;
        case 32: subtype = SF_FORMAT_PCM_32; break;
        default: return fail(kBadSettings);
    }
    // The range check runs on the 64-bit values, so the narrowing to int below cannot change them.
    if (rate < 8000 || rate > 192000 || channels < 1 || channels > 2) return fail(kBadSettings);

    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels);
    info.format = SF_FORMAT_CAF | subtype;
    // Opening for writing empties an existing file, so it comes after every settings check:
    // refused settings leave an old recording as it was.
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // With no handle to ask, sf_strerror(nullptr) gives the reason for the failed open.
    if (!file) return fail(std::string("The operation couldn't be completed. (") + sf_strerror(nullptr) + ")");
    return std::make_shared<AVAudioRecorder>(Token{}, path, settings, file);
}

AVAudioRecorder::AVAudioRecorder(Token, std::string path, fnd::Dictionary settings, SNDFILE* file)
    : path_(std::move(path)), settings_(std::move(settings)), file_(file) {}

AVAudioRecorder::~AVAudioRecorder() {
    if (recording_) AVAudioSession::microphoneRoute().removeRecording(this);
    if (file_) sf_close(file_);
}

bool AVAudioRecorder::record() {
    if (!file_) return false;
    // A second registration would write every block of samples twice.
    if (recording_) return true;
    recording_ = true;
    // The session's registry holds the recorder weakly, so one that goes stops being fed.
    AVAudioSession::microphoneRoute().addRecording(shared_from_this());
    return true;
}

void AVAudioRecorder::stop() {
    if (recording_) {
        recording_ = false;
        AVAudioSession::microphoneRoute().removeRecording(this);
    }
    if (file_) {
        sf_close(file_);
        // Cleared so that neither a second stop nor the destructor closes the handle again.
        file_ = nullptr;
    }
}

void AVAudioRecorder::writeInput(const std::vector<int16_t>& samples) {
    if (!recording_ || !file_ || samples.empty()) return;
    // The count is in single samples, not frames: for two channels, 960 interleaved samples make
    // 480 frames. The rate in the settings does not resample them.
    sf_write_short(file_, samples.data(), static_cast<sf_count_t>(samples.size()));
}

}  // namespace av
