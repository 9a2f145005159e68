/*
 * Drives the audio engine's static interface through plays, pauses, resumes and stops, and checks
 * how a sound's state changes. Two views are compared: soundState tells a pause by the scripts
 * from one by pauseAll, while getState folds both into PAUSED. The engine's state is static and so
 * outlives a test; the fixture resets it on both sides of a test, and the call lists and counts
 * checked here rely on that.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cocos/audio/AudioEngine.h"

namespace {
using State = cc::AudioEngine::SoundState;

class AudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override { cc::AudioEngine::reset(); }
    void TearDown() override { cc::AudioEngine::reset(); }
};
}  // namespace

TEST_F(AudioEngineTest, PauseAllPausesWhatPlaysAndResumeAllPlaysOnEveryPausedSoundEvenThoseTheScriptsPaused) {
    // Three sounds: one playing, one the scripts paused, one stopped; then the steps in order.
    int playing = cc::AudioEngine::play2d("bgm.mp3", true);
    int scriptPaused = cc::AudioEngine::play2d("click.mp3");
    int stopped = cc::AudioEngine::play2d("win.mp3");
    cc::AudioEngine::pause(scriptPaused);
    cc::AudioEngine::stop(stopped);
    // A plain function pointer is enough for act: it takes the static engine calls as well as the
    // empty lambda, which captures nothing.
    struct Step {
        const char* name;
        void (*act)();
        State playing, scriptPaused;
    };
    // The rows build on each other, so their order matters. The second pauseAll and resumeAll show
    // that repeating a call changes no state.
    const Step steps[] = {
        {"before", [] {}, State::Playing, State::PausedByScripts},
        {"pauseAll", cc::AudioEngine::pauseAll, State::PausedByPauseAll, State::PausedByScripts},
        {"pauseAll again", cc::AudioEngine::pauseAll, State::PausedByPauseAll, State::PausedByScripts},
        {"resumeAll", cc::AudioEngine::resumeAll, State::Playing, State::Playing},
        {"resumeAll again", cc::AudioEngine::resumeAll, State::Playing, State::Playing},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(cc::AudioEngine::soundState(playing), s.playing) << s.name;
        EXPECT_EQ(cc::AudioEngine::soundState(scriptPaused), s.scriptPaused) << s.name;
        EXPECT_EQ(cc::AudioEngine::soundState(stopped), State::None) << s.name;
    }
    // The list holds the global calls, repeats included; the play2d, pause and stop calls above
    // leave no entry.
    EXPECT_EQ(cc::AudioEngine::recordedCalls(),
              (std::vector<std::string>{"pauseAll", "pauseAll", "resumeAll", "resumeAll"}));
    EXPECT_EQ(cc::AudioEngine::pauseAllCount(), 2);
    EXPECT_EQ(cc::AudioEngine::resumeAllCount(), 2);
}

TEST_F(AudioEngineTest, TheScriptsOwnCallsMoveOneSoundAndStatesReadAsTheEngineGivesThem) {
    int id = cc::AudioEngine::play2d("bgm.mp3");
    EXPECT_EQ(cc::AudioEngine::getState(id), cc::AudioState::PLAYING);
    cc::AudioEngine::pauseAll();
    EXPECT_EQ(cc::AudioEngine::getState(id), cc::AudioState::PAUSED);
    cc::AudioEngine::pause(id);  // already paused: stays paused by pauseAll
    EXPECT_EQ(cc::AudioEngine::soundState(id), State::PausedByPauseAll);
    // A single resume lifts a pause made by pauseAll too, with no resumeAll needed.
    cc::AudioEngine::resume(id);
    EXPECT_EQ(cc::AudioEngine::soundState(id), State::Playing);
    EXPECT_EQ(cc::AudioEngine::play2d(""), cc::AudioEngine::INVALID_AUDIO_ID);
    EXPECT_EQ(cc::AudioEngine::getState(12345), cc::AudioState::ERROR);
    // A stopped sound's id then reads as ERROR, just like the unknown id 12345.
    cc::AudioEngine::stopAll();
    EXPECT_EQ(cc::AudioEngine::getState(id), cc::AudioState::ERROR);
    EXPECT_EQ(cc::AudioEngine::recordedCalls(), std::vector<std::string>{"pauseAll"});
}
