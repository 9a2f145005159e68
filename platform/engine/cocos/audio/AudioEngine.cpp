/*
 * Models sounds as a map from id to state, with no playback behind it. Each operation takes the
 * model's mutex and changes or reads the states; getState reduces them to the engine's public
 * values. pauseAll and resumeAll also append to a call list, which the counting methods read. The
 * mutex is not recursive, so a method holding it must not call another that locks.
 */
#include "engine/cocos/audio/AudioEngine.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "foundation/Trace.h"

namespace cc {
namespace {
struct Model {
    std::mutex mutex;
    std::map<int, AudioEngine::SoundState> sounds;
    int nextId = 0;
    std::vector<std::string> calls;
};
// Built on first use, so it is ready even for a call made during static initialisation.
Model& model() {
    static Model m;
    return m;
}
}  // namespace

int AudioEngine::play2d(const std::string& filePath, bool, float) {
    if (filePath.empty()) return INVALID_AUDIO_ID;
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Ids start at 0, so 0 is a valid sound and callers must compare with INVALID_AUDIO_ID
    // instead. Ids are not reused after stop, only after reset.
    int id = m.nextId++;
    m.sounds[id] = SoundState::Playing;
    return id;
}

void AudioEngine::pause(int audioID) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto it = m.sounds.find(audioID);
    // Only a playing sound changes, so one paused by pauseAll keeps that reason. Unknown ids are
    // ignored.
    if (it != m.sounds.end() && it->second == SoundState::Playing) it->second = SoundState::PausedByScripts;
}

void AudioEngine::resume(int audioID) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto it = m.sounds.find(audioID);
    // Either kind of pause is lifted, so a script can resume a single sound after pauseAll.
    if (it != m.sounds.end() && it->second != SoundState::None) it->second = SoundState::Playing;
}

void AudioEngine::stop(int audioID) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.sounds.erase(audioID);
}

void AudioEngine::stopAll() {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.sounds.clear();
}

void AudioEngine::pauseAll() {
    auto& m = model();
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        // Sounds the scripts paused keep their own reason. With sound 0 playing and sound 1 paused
        // by a script, 0 becomes PausedByPauseAll and 1 stays PausedByScripts; resumeAll then sets
        // both to Playing.
        for (auto& [id, state] : m.sounds)
            if (state == SoundState::Playing) state = SoundState::PausedByPauseAll;
        m.calls.push_back("pauseAll");
    }
    // Recorded after the inner block ends, so the model's mutex is not held during the trace call.
    fnd::Trace::record("audio: pauseAll");
}

void AudioEngine::resumeAll() {
    auto& m = model();
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        for (auto& [id, state] : m.sounds)
            if (state == SoundState::PausedByScripts || state == SoundState::PausedByPauseAll) state = SoundState::Playing;
        m.calls.push_back("resumeAll");
    }
    fnd::Trace::record("audio: resumeAll");
}

// Takes no lock itself, since soundState does. Both pause reasons become PAUSED, and INITIALIZING
// is never answered.
AudioState AudioEngine::getState(int audioID) {
    switch (soundState(audioID)) {
    case SoundState::Playing: return AudioState::PLAYING;
    case SoundState::PausedByScripts:
    case SoundState::PausedByPauseAll: return AudioState::PAUSED;
    case SoundState::None: break;
    }
    return AudioState::ERROR;
}

AudioEngine::SoundState AudioEngine::soundState(int audioID) {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto it = m.sounds.find(audioID);
    return it == m.sounds.end() ? SoundState::None : it->second;
}

std::vector<std::string> AudioEngine::recordedCalls() {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.calls;
}

// Counts in a copy that recordedCalls makes under the lock; locking here as well would deadlock.
int AudioEngine::pauseAllCount() {
    auto calls = recordedCalls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), "pauseAll"));
}

int AudioEngine::resumeAllCount() {
    auto calls = recordedCalls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), "resumeAll"));
}

void AudioEngine::reset() {
    auto& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.sounds.clear();
    m.calls.clear();
    m.nextId = 0;
}

}  // namespace cc
