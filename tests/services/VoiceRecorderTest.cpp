#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "HallFixture.h"
#include "avfoundation/AVAudioSession.h"
#include "foundation/FileManager.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "support/TestSupport.h"

using servicestest::HallTest;

namespace {

// What a Core Audio Format file says about its audio, read from its chunks.
struct CafAudio {
    double sampleRate = 0;
    std::string formatID;
    // In the linear PCM flags, bit 0 marks floating-point samples and bit 1 little-endian order.
    uint32_t flags = 0, channels = 0, bits = 0;
    std::vector<int16_t> samples;
};

// Reads n bytes as a big-endian number, at most 8 of them: the bytes 56 86 give 0x56 * 256 + 0x86
// = 22150. Reading past the end throws, because at() checks the index.
uint64_t be(const std::string& b, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
    return v;
}

// Walks the chunks and returns a result only if both a description and, after it, audio data were
// found. Chunks of other types are skipped by their size.
std::optional<CafAudio> readCaf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), {});
    if (b.size() < 8 || b.compare(0, 4, "caff") != 0) return std::nullopt;
    CafAudio a;
    bool haveDesc = false, haveData = false;
    // The first 8 bytes are the file header; each chunk then starts with a 4-byte type and an
    // 8-byte size, 12 bytes in all.
    for (size_t at = 8; at + 12 <= b.size();) {
        const std::string type = b.substr(at, 4);
        const uint64_t size = be(b, at + 4, 8);
        const size_t body = at + 12;
        // A size with all bits set is the format's -1, meaning unknown length; the chunk then runs
        // to the end of the file.
        const size_t end = size == ~uint64_t{0} ? b.size() : body + size;
        if (end > b.size()) return std::nullopt;
        if (type == "desc") {
            // The rate is stored as a big-endian 64-bit float. The bits are assembled as an
            // integer first and then copied unchanged into the double.
            uint64_t rateBits = be(b, body, 8);
            std::memcpy(&a.sampleRate, &rateBits, 8);
            a.formatID = b.substr(body + 8, 4);
            a.flags = static_cast<uint32_t>(be(b, body + 12, 4));
            // Offsets 16 and 20 hold the bytes and frames per packet, which are not read here.
            a.channels = static_cast<uint32_t>(be(b, body + 24, 4));
            a.bits = static_cast<uint32_t>(be(b, body + 28, 4));
            haveDesc = true;
        } else if (type == "data" && haveDesc) {
            // Data is decoded only after the description, since the byte order comes from its
            // flags.
            const bool little = a.flags & 2;
            // The audio data begins with a 4-byte edit count, which is skipped. A lone byte left
            // at the end is ignored.
            for (size_t i = body + 4; i + 2 <= end; i += 2) {
                const uint8_t x = static_cast<uint8_t>(b[i]), y = static_cast<uint8_t>(b[i + 1]);
                // In little-endian order the bytes B0 04 give 0x04B0 = 1200. The cast to 16 bits
                // turns patterns from 0x8000 upwards into negative samples.
                a.samples.push_back(static_cast<int16_t>(little ? (y << 8 | x) : (x << 8 | y)));
            }
            haveData = true;
        }
        at = end;
    }
    if (!haveDesc || !haveData) return std::nullopt;
    return a;
}

class VoiceRecorderTest : public HallTest {
protected:
    void SetUp() override {
        HallTest::SetUp();
        launchHall();
        // The session is one shared object, so categories and requests from an earlier test must
        // be cleared.
        session().reset();
        fnd::LogSink::startCapture();
    }
    av::AVAudioSession& session() { return av::AVAudioSession::microphoneRoute(); }
    static std::string lit(const std::string& s) { return "'" + s + "'"; }
    void setDir(const std::string& dir) { utils("setStorageDir:", lit(dir)); }
    void prepare(const std::string& name) { utils("prepare:", lit(name)); }
    bool exists(const std::string& path) { return fnd::FileManager::defaultManager().fileExistsAtPath(path); }
    lhtest::TempDir files{"voice"};
};

// Contains both limits of a 16-bit sample and values that reveal swapped bytes: 256 would read
// back as 1.
const std::vector<int16_t> kHello = {0, 1200, -1200, 32767, -32768, 7, -7, 256};
const std::vector<int16_t> kWorld = {5, -5, 10000, -10000};

}  // namespace

// The name asks for mp3, yet the recorder writes a CAF file under the same base name and leaves no
// mp3 behind.
TEST_F(VoiceRecorderTest, RecordsTheMicrophoneAsMono16BitIntegerPCMAt22150HzInACafFile) {
    const std::string dir = files.path() + "/voice/";
    setDir(dir);
    EXPECT_TRUE(fnd::LogSink::contains(" ===>>>>> 文件夹不存在……"));
    bool isDirectory = false;
    ASSERT_TRUE(fnd::FileManager::defaultManager().fileExistsAtPath(dir, &isDirectory) && isDirectory);

    prepare("hello.mp3");
    EXPECT_TRUE(fnd::LogSink::contains("录音开始"));
    session().deliverMicrophoneInput(kHello);
    utils("stopRecord");
    // These samples differ from kHello, so any recorded after the stop would make the comparison
    // below fail.
    session().deliverMicrophoneInput(kWorld);  // after the stop: not recorded

    auto audio = readCaf(dir + "hello.caf");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sampleRate, 22150.0);
    EXPECT_EQ(audio->formatID, "lpcm");
    EXPECT_EQ(audio->flags & 1, 0u) << "integer samples";
    EXPECT_EQ(audio->channels, 1u);
    EXPECT_EQ(audio->bits, 16u);
    EXPECT_EQ(audio->samples, kHello);
    EXPECT_FALSE(exists(dir + "hello.mp3"));

    fnd::LogSink::clearCaptured();
    // The folder exists by now, so the second call takes the other branch and logs the other
    // message.
    setDir(dir);
    EXPECT_TRUE(fnd::LogSink::contains(" ===>>>>> 文件夹已经存在……"));
}

TEST_F(VoiceRecorderTest, TheFileIsFolderTextAndNameJoinedWithTheLastExtensionReplacedByCaf) {
    struct Case {
        std::string folder, name, file;
    };
    // Folder and name are joined as plain text before the extension is replaced. "/voice" and
    // "a.mp3" therefore become "/voicea.mp3" and then "/voicea.caf", which lies beside the folder
    // and not in it.
    const Case cases[] = {
        {"/voice/", "hello.mp3", "/voice/hello.caf"},
        {"/voice", "a.mp3", "/voicea.caf"},  // no separator is added
        {"/voice/", "clip", "/voice/clip.caf"},
        {"/voice/", "a.b.mp3", "/voice/a.b.caf"},
        {"/voice.d/", "take", "/voice.d/take.caf"},  // a dot in the folder is not an extension
        {"/voice/", "", "/voice.caf"},               // only the folder: its own name takes ".caf"
    };
    for (const auto& c : cases) {
        fnd::LogSink::clearCaptured();
        const std::string folder = files.path() + c.folder, file = files.path() + c.file;
        setDir(folder);
        prepare(c.name);
        session().deliverMicrophoneInput(kWorld);
        utils("stopRecord");
        // The log shows the path before the extension changes; the two lines below show it
        // afterwards.
        EXPECT_TRUE(fnd::LogSink::contains("savePath====>>>>>" + folder + c.name)) << c.name;
        EXPECT_TRUE(fnd::LogSink::contains("outPath===>>>" + file)) << c.name;
        EXPECT_TRUE(fnd::LogSink::contains("cafPath====>>>>>" + file)) << c.name;
        auto audio = readCaf(file);
        ASSERT_TRUE(audio) << file;
        EXPECT_EQ(audio->samples, kWorld) << file;
    }
}

TEST_F(VoiceRecorderTest, ASecondPrepareLeavesOnlyTheSecondRecorderRecordingAndReplacesAnOldFile) {
    const std::string dir = files.path() + "/";
    // If the old content stayed, the reader would reject the file, because it does not begin with
    // "caff".
    files.write("second.caf", "an older file of that name");
    setDir(dir);
    prepare("first.mp3");
    session().deliverMicrophoneInput(kHello);
    // No stop in between: preparing again must end the first recording and leave its file
    // complete, as the samples read back below confirm.
    prepare("second.mp3");
    session().deliverMicrophoneInput(kWorld);
    utils("stopRecord");

    auto first = readCaf(dir + "first.caf"), second = readCaf(dir + "second.caf");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->samples, kHello);
    EXPECT_EQ(second->samples, kWorld);
}

TEST_F(VoiceRecorderTest, StopKeepsPlayAndRecordWhileStopAndRestoreAsksForPlaybackToTheSpeaker) {
    setDir(files.path() + "/");
    prepare("a");
    EXPECT_EQ(session().category(), av::AVAudioSessionCategoryPlayAndRecord);
    EXPECT_TRUE(session().isActive());
    utils("stopRecord");
    EXPECT_TRUE(fnd::LogSink::contains("结束录音"));
    EXPECT_EQ(session().category(), av::AVAudioSessionCategoryPlayAndRecord);

    prepare("b");
    // Unlike stopRecord, this changes the session's category to playback. Despite the name, the
    // recorded file is kept.
    utils("stopRecord_cancel");
    EXPECT_EQ(session().category(), av::AVAudioSessionCategoryPlayback);
    EXPECT_EQ(session().categoryOptions(), av::AVAudioSessionCategoryOptionDefaultToSpeaker);
    EXPECT_TRUE(readCaf(files.path() + "/b.caf")) << "the recording stays";
}

TEST_F(VoiceRecorderTest, ThePermissionAnswerIsOnlyLoggedOnTheMainQueueAndTheRecordingStartsAnyway) {
    struct Case {
        bool granted;
        std::string answerLine;
        bool refusalLine;
    };
    const Case cases[] = {{false, "是否有录音权限：NO", true}, {true, "是否有录音权限：YES", false}};
    for (const auto& c : cases) {
        fnd::LogSink::clearCaptured();
        setDir(files.path() + "/");
        prepare("p.mp3");
        EXPECT_TRUE(fnd::LogSink::contains("录音开始"));
        ASSERT_EQ(session().pendingRecordPermissionRequests(), 1u);
        session().answerRecordPermission(c.granted);
        EXPECT_FALSE(fnd::LogSink::contains("是否有录音权限")) << "logged only on the main queue";
        fnd::RunLoopTestEnvironment().drain();
        EXPECT_TRUE(fnd::LogSink::contains(c.answerLine));
        EXPECT_EQ(fnd::LogSink::contains("没有录音权限，申请权限"), c.refusalLine);
        session().deliverMicrophoneInput(kWorld);
        utils("stopRecord");
        auto audio = readCaf(files.path() + "/p.caf");
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->samples, kWorld);
    }
}

TEST_F(VoiceRecorderTest, WithoutAUsableFolderNothingIsRecordedAndTheLogSaysWhy) {
    // Before any folder is set.
    prepare("early.mp3");
    EXPECT_FALSE(fnd::LogSink::contains("录音开始"));
    EXPECT_FALSE(fnd::LogSink::contains("savePath"));
    // Stopping with no recorder is allowed and still logs the end of the recording.
    utils("stopRecord");
    EXPECT_TRUE(fnd::LogSink::contains("结束录音"));

    // A file lies where the folder should be: the creation fails, and so does the recorder.
    fnd::LogSink::clearCaptured();
    // A plain file at this path prevents a folder of the same name from being created.
    const std::string blocked = files.write("blocked", "a file");
    setDir(blocked + "/");
    EXPECT_TRUE(fnd::LogSink::contains(" ===>>>>> 文件夹不存在……"));
    prepare("x.mp3");
    EXPECT_TRUE(fnd::LogSink::contains("创建录音机时发生错误，信息："));
    EXPECT_FALSE(fnd::LogSink::contains("录音开始"));
    utils("stopRecord_cancel");
    EXPECT_EQ(session().category(), av::AVAudioSessionCategoryPlayback);
}

TEST_F(VoiceRecorderTest, WithoutASharedSessionTheErrorIsLoggedAndTheRecordingStillRuns) {
    // Availability is a static switch that outlives the test, so it is turned back on below for
    // the tests that follow.
    av::AVAudioSession::setAvailable(false);
    setDir(files.path() + "/");
    prepare("s.mp3");
    EXPECT_TRUE(fnd::LogSink::contains("Error creating session: (null)"));
    session().deliverMicrophoneInput(kHello);
    utils("stopRecord_cancel");
    av::AVAudioSession::setAvailable(true);
    // No category was requested at all, neither by prepare nor by the stop that would normally ask
    // for playback.
    EXPECT_EQ(session().categoryRequests(), std::vector<std::string>{});
    auto audio = readCaf(files.path() + "/s.caf");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->samples, kHello);
}

TEST_F(VoiceRecorderTest, AFolderTextThatIsNotAnAbsolutePathIsRefusedAndTheEarlierFolderStays) {
    const std::string dir = files.path() + "/voice/";
    setDir(dir);
    // Run from a scratch working folder, so that a folder made relative to it would show.
    lhtest::TempDir cwd{"voice-cwd"};
    // The working folder belongs to the whole process and must be restored for later tests.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    for (const std::string relative : {"nan", "-inf", "http:", "voice/", "./x/", "../up/", ""}) {
        fnd::LogSink::clearCaptured();
        setDir(relative);
        EXPECT_TRUE(fnd::LogSink::contains("setStorageDir: refused a folder that is not an absolute path: " + relative))
            << relative;
        // Both folder messages, for an existing and for a missing one, contain this word, so its
        // absence shows that the path was refused before the folder check.
        EXPECT_FALSE(fnd::LogSink::contains("文件夹")) << relative;
    }
    std::filesystem::current_path(before);
    EXPECT_TRUE(fnd::FileManager::defaultManager().contentsOfDirectoryAtPath(cwd.path()).empty());
    // "../up/" would land beside the scratch folder, where the listing above cannot see it.
    EXPECT_FALSE(exists(cwd.path() + "/../up"));

    // The refused texts must not have replaced the folder set at the start, so the new file still
    // lands there.
    prepare("after.mp3");
    session().deliverMicrophoneInput(kHello);
    utils("stopRecord");
    EXPECT_TRUE(readCaf(dir + "after.caf"));
}
