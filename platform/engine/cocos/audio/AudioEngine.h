#pragma once
// The engine's audio engine, as far as the app uses it: a model of the sounds the scripts
// play and their states, and pauseAll / resumeAll, which the app calls and which are
// recorded for tests. Nothing is heard. pauseAll pauses every sound that is playing;
// resumeAll plays on every paused sound, also those the scripts had paused themselves.
// Main thread (the engine's thread); the model is guarded so a test may read it anywhere.

#include <cstdint>
#include <string>
#include <vector>

namespace cc {

enum class AudioState { ERROR = -1, INITIALIZING = 0, PLAYING = 1, PAUSED = 2 };

class AudioEngine {
public:
    static constexpr int INVALID_AUDIO_ID = -1;

    // A sound starts playing; its id, or INVALID_AUDIO_ID for an empty path.
    static int play2d(const std::string& filePath, bool loop = false, float volume = 1.0f);
    static void pause(int audioID);   // the scripts pause one sound
    static void resume(int audioID);  // the scripts resume one sound
    static void stop(int audioID);
    static void stopAll();
    static void pauseAll();
    static void resumeAll();
    // ERROR for an id that is not (or no longer) there.
    static AudioState getState(int audioID);

    // ---- test controls ----
    // Why a sound is in its state: playing, paused by the scripts (pause), paused by pauseAll.
    enum class SoundState { None, Playing, PausedByScripts, PausedByPauseAll };
    static SoundState soundState(int audioID);
    // The calls of pauseAll and resumeAll, in order ("pauseAll", "resumeAll").
    static std::vector<std::string> recordedCalls();
    static int pauseAllCount();
    static int resumeAllCount();
    static void reset();  // no sounds, nothing recorded
};

}  // namespace cc
