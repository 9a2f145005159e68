// One host run per family of outside flows: the hall starts the flow, the host's events
// answer as the person would, and the outcome shows where the app puts it (a callback, a
// stored file, an alert, the log).

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "photos/Bitmap.h"
#include "photos/CGImageSource.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace {
namespace fs = std::filesystem;

// Every PlatformUtils callback the hall hears is printed as "callback <name> <arguments as JSON>".
constexpr const char* kHallPrelude =
    "var P = function () { return jsb.reflection.callStaticMethod.apply(null, ['PlatformUtils'].concat([].slice.call(arguments))); };\n"
    "window.G = { PlatformUtils: new Proxy({}, { get: function (t, name) { return function () {"
    " console.log('callback ' + String(name) + ' ' + JSON.stringify([].slice.call(arguments))); }; } }) };\n"
    "P('init');\n";

// A test writes a hall with its own script, starts the host on it and answers the flows by event
// lines on standard input. The prelude prints the callbacks the scripts receive, so their names
// and arguments can be read from the host's output.
class HostOutsideFlowTest : public ::testing::Test {
protected:
    // The hall runs the script on its first frame, then prints "ready".
    void writeHall(const std::string& onFirstFrame, fnd::Dictionary extraInfo = {}) {
        fnd::Dictionary info{{"CFBundleIdentifier", "com.example.hall"}, {"googleIosAppId", "google-app"},
                             {"LineChannelID", "line-channel"}};
        // Applied after the defaults, so a test's entry replaces one with the same key.
        for (auto& [k, v] : extraInfo) info[k] = v;
        lhtest::writeBareHall(bundle, info);
        // The project's own English table is copied in, so looked-up texts can be compared in the
        // wording a person reads.
        bundle.write("en.lproj/Localizable.strings", lhtest::readFile(std::string(LH_SOURCE_DIR) + "/resources/en.lproj/Localizable.strings"));
        // The prelude calls init while main.js loads; the test's script follows from a zero
        // timeout. "ready" is printed after the script's direct calls have returned, though timers
        // it set may still be pending. If the script throws, "ready" never comes and the wait for
        // it fails.
        bundle.write("main.js", std::string(kHallPrelude) + "setTimeout(function () {\n" + onFirstFrame +
                                    "\nconsole.log('ready'); }, 0);\n");
    }
    std::vector<std::string> argv(std::vector<std::string> extra = {}) {
        std::vector<std::string> a{LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home.path()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    std::string documents() const { return home.path() + "/Documents"; }
    // Pictures and sounds for the events go into files, apart from the bundle and the app's home.
    lhtest::TempDir bundle{"bundle"}, home{"home"}, files{"files"};
};
}  // namespace

TEST_F(HostOutsideFlowTest, SignInAnswersReachTheScriptsAsTheirCallbacks) {
    // Three sign-ins are open at the same time, so the provider named in an answer decides which
    // one it ends.
    writeHall("P('googleLogin'); P('facebookLogin'); P('lineLogin');");
    lhtest::LiveProcess host(argv({"--seconds", "60"}));
    ASSERT_TRUE(host.waitFor("ready")) << host.out;
    host.send("signin-result google ok g-token g@hall.test\n"
              "signin-result facebook ok f-token\n"
              "signin-result line ok l-token\n"
              "signin-result line ok again\n");  // nothing in progress any more
    ASSERT_TRUE(host.waitFor("callback onLineLoginResult")) << host.out;
    ASSERT_TRUE(host.waitFor("callback onFacebookLoginResult")) << host.out;
    EXPECT_NE(host.out.find(R"(callback onGoogleLoginResult [{"id_token":"g-token","email":"g@hall.test"}])"), std::string::npos)
        << host.out;
    // The graph result had no e-mail: it is written as the absent value.
    EXPECT_NE(host.out.find(R"x(callback onFacebookLoginResult [{"id_token":"f-token","email":"(null)"}])x"), std::string::npos)
        << host.out;
    // Line's callback carries the token alone, with no email key.
    EXPECT_NE(host.out.find(R"(callback onLineLoginResult [{"id_token":"l-token"}])"), std::string::npos) << host.out;
    EXPECT_EQ(host.stop(), 0);
}

TEST_F(HostOutsideFlowTest, SignInFailuresAndNothingInProgressAreAnsweredAndLogged) {
    writeHall("P('googleLogin'); P('lineLogin');");
    {
        // The inner block ends this process's lifetime before the second run starts on the same
        // bundle and home.
        lhtest::LiveProcess host(argv({"--seconds", "60"}));
        ASSERT_TRUE(host.waitFor("ready")) << host.out;
        host.send("signin-result google error\nsignin-result line cancel\n");
        // Scripts get the same shape for a cancelled and a failed sign-in: an empty id_token and
        // no email.
        ASSERT_TRUE(host.waitFor(R"(callback onLineLoginResult [{"id_token":""}])")) << host.out;
        ASSERT_TRUE(host.waitFor(R"(callback onGoogleLoginResult [{"id_token":""}])")) << host.out;
        EXPECT_EQ(host.stop(), 0);
    }
    // Answers that find nothing in progress, or do not fit, are only logged.
    auto r = lhtest::runProcess(argv({"--seconds", "2"}),
                                "signin-result facebook cancel\n"  // no Facebook login was started
                                "signin-result google error\n"
                                "signin-result line cancel\n"
                                "signin-result google maybe\n", 30);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The script starts no Facebook login, so this cancel has nothing to end; the line itself was
    // understood.
    EXPECT_NE(r.err.find("lanternhall: signin-result: no facebook sign-in is in progress; nothing changes"), std::string::npos) << r.err;
    // "maybe" is not an outcome the host knows, so the whole line is logged as an unknown event
    // even though a Google login had been started.
    EXPECT_NE(r.err.find("lanternhall: unknown event: signin-result google maybe"), std::string::npos) << r.err;
}

TEST_F(HostOutsideFlowTest, CaptchaAnswersOfBothProductsReachTheScripts) {
    writeHall("P('startGeetest:lang:', 'g-id', 'en'); P('startBotion:lang:params:', 'b-id', 'en', '');");
    lhtest::LiveProcess host(argv({"--seconds", "60"}));
    ASSERT_TRUE(host.waitFor("ready")) << host.out;
    // The product started second is answered first, so the answers must be matched by product name
    // and not by order.
    host.send("captcha-result botion close\n"
              "captcha-result geetest result 1 {\"pass_token\":\"p-secret\",\"n\":2}\n");
    ASSERT_TRUE(host.waitFor("callback geetestSuccess")) << host.out;
    ASSERT_TRUE(host.waitFor("callback geetestFailure")) << host.out;
    // The status 1 arrives as the string "1" and the payload as JSON text inside a string, hence
    // the backslashes. Its keys come out sorted: pass_token was sent first, but n is written
    // first.
    EXPECT_NE(host.out.find(R"(callback geetestSuccess ["1","{\"n\":2,\"pass_token\":\"p-secret\"}"])"), std::string::npos) << host.out;
    // Both products report through the geetest callbacks: closing the botion captcha arrives as a
    // failure with code -20100.
    EXPECT_NE(host.out.find(R"(callback geetestFailure ["{\"code\":\"-20100\",\"msg\":\"Captcha session canceled.\"}"])"),
              std::string::npos)
        << host.out;
    EXPECT_EQ(host.stop(), 0);
}

TEST_F(HostOutsideFlowTest, CaptchaErrorsCarryTheirMessageAndDescription) {
    writeHall("P('startGeetest:lang:', 'g-id', 'en');");
    lhtest::LiveProcess host(argv({"--seconds", "60"}));
    ASSERT_TRUE(host.waitFor("ready")) << host.out;
    // The message holds a space, so it has to run from the code up to the opening brace of the
    // description.
    host.send("captcha-result geetest error -50101 network error {\"retry\":2}\n");
    ASSERT_TRUE(host.waitFor("callback geetestFailure")) << host.out;
    // The code becomes a string, while the description stays a nested object: {"retry":2} is not
    // quoted a second time.
    EXPECT_NE(host.out.find(R"({\"code\":\"-50101\",\"desc\":{\"retry\":2},\"msg\":\"network error\"})"), std::string::npos)
        << host.out;
    EXPECT_EQ(host.stop(), 0);
}

TEST_F(HostOutsideFlowTest, APickedPhotoIsStoredAndItsPathSent) {
    const std::string picture = files.path() + "/portrait.png";
    // A plain blue picture that is not square, so the square result checked below cannot be a mere
    // copy of it.
    std::ofstream(picture, std::ios::binary) << photos::UIImagePNGRepresentation(photos::Bitmap(80, 120, photos::RGBA{0, 0, 255, 255}));
    // The name ends in .png but the content is text, so the refusal has to come from reading the
    // file.
    const std::string text = files.write("not-a-picture.png", "plain text");
    writeHall("P('pickImage');");
    lhtest::LiveProcess host(argv({"--seconds", "60"}));
    ASSERT_TRUE(host.waitFor("ready")) << host.out;
    // Of the three picks only the last can succeed. The first comes before "tap-sheet 0" has
    // chosen the entry that opens the picker, and the second must leave the picker open for the
    // third.
    host.send("pick-photo " + picture + "\n"  // no picker yet
              "tap-sheet 0\n"
              "pick-photo " + text + "\n"     // refused; the picker stays
              "pick-photo " + picture + "\n");
    ASSERT_TRUE(host.waitFor("callback onPickedImage")) << host.out;
    ASSERT_TRUE(host.waitFor("\n", 5));
    const size_t at = host.out.find("callback onPickedImage [\"");
    ASSERT_NE(at, std::string::npos) << host.out;
    const size_t start = at + std::string("callback onPickedImage [\"").size();
    // Takes the text between the quotes: from ["/h/Documents/a.jpg"] it cuts /h/Documents/a.jpg.
    // This works as long as the path holds nothing that JSON escapes.
    const std::string path = host.out.substr(start, host.out.find('"', start) - start);
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(documents()));
    auto stored = photos::Bitmap::imageWithContentsOfFile(path);
    ASSERT_TRUE(stored) << path;
    // The stored picture is 600 by 600 although the source was 80 by 120.
    EXPECT_EQ(stored->width(), 600);
    EXPECT_EQ(stored->height(), 600);
    // The centre must still be blue; 200 instead of the full 255 leaves room for loss in scaling
    // and storing.
    EXPECT_GT(stored->pixel(300, 300).b, 200);
    EXPECT_EQ(host.stop(), 0);
}

TEST_F(HostOutsideFlowTest, TheRecorderStoresWhatTheMicrophoneHears) {
    // One second of a 440 Hz tone at 44.1 kHz, stereo.
    const std::string wav = files.path() + "/tone.wav";
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
        ASSERT_TRUE(f);
        std::vector<short> frames(44100 * 2);
        // Stereo samples are interleaved: frame i fills places 2i and 2i + 1, here with the same
        // value. The peak is 12000, well below the 32767 limit of a short.
        for (size_t i = 0; i < 44100; ++i) frames[2 * i] = frames[2 * i + 1] = short(12000 * std::sin(i * 2 * M_PI * 440 / 44100));
        // Counts frames, not samples: 44100 frames are the 88200 shorts in the vector.
        sf_writef_short(f, frames.data(), 44100);
        // Closing completes the WAV header, so the host must not be given the file before this.
        sf_close(f);
    }
    const std::string unreadable = files.write("tone.txt", "not a sound");
    // Three seconds before the stop leave room for one second of tone and one of silence.
    writeHall("P('setStorageDir:', '" + documents() + "/voice/'); P('prepare:', 'hello.mp3');"
              " setTimeout(function () { P('stopRecord'); console.log('stopped'); }, 3000);");
    lhtest::LiveProcess host(argv({"--seconds", "60"}));
    ASSERT_TRUE(host.waitFor("ready")) << host.out;
    // Permission is granted first, as recording depends on it. The unreadable file must add
    // nothing: the length checked below covers just the tone and the silence.
    host.send("permission microphone grant\nmicrophone " + unreadable + "\nmicrophone " + wav + "\nmicrophone silence\n");
    ASSERT_TRUE(host.waitFor("stopped")) << host.out;
    EXPECT_EQ(host.stop(), 0);
    // The script asked for hello.mp3, but the recording is stored with the extension caf.
    const std::string caf = documents() + "/voice/hello.caf";
    SF_INFO info{};
    SNDFILE* f = sf_open(caf.c_str(), SFM_READ, &info);
    ASSERT_TRUE(f) << caf;
    EXPECT_EQ(info.samplerate, 22150);
    EXPECT_EQ(info.channels, 1);
    // The tone resampled to the recorder's rate, then a second of silence.
    EXPECT_NEAR(double(info.frames), 22150.0 * 2, 10.0);
    // With one channel a frame is one sample, so the frame count is also the buffer size.
    std::vector<short> samples(size_t(info.frames));
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    short loudest = 0;
    // The first 22150 samples are the first second at the recorder's rate, where the tone lies.
    for (size_t i = 0; i < 22150; ++i) loudest = std::max<short>(loudest, short(std::abs(samples[i])));
    // Slightly under the written peak of 12000, to allow for the change of rate and the mix to one
    // channel.
    EXPECT_GT(loudest, 11000);
    // The last sample lies in the silent second, so the tone must have stopped by then.
    EXPECT_EQ(samples.back(), 0);
}

TEST_F(HostOutsideFlowTest, ADeniedAlbumSaveShowsTheGuideAlert) {
    const std::string picture = files.path() + "/a.png";
    std::ofstream(picture, std::ios::binary) << photos::UIImagePNGRepresentation(photos::Bitmap(4, 4, photos::RGBA{1, 2, 3, 255}));
    // The half-second delay gives the host time to read the denial from its input before the save
    // asks for access.
    writeHall("setTimeout(function () { P('findUsSaveImageToAlbum:', '" + picture + "'); }, 500);");
    auto r = lhtest::runProcess(argv({"--seconds", "2"}), "permission photos deny\n", 30);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("用户拒绝了相册写入权限"), std::string::npos) << r.err;
    // The alert is logged as title, message and then the buttons with their indexes.
    EXPECT_NE(r.err.find("lanternhall: alert shown: Tip - To save pictures, allow access to your photos in Settings."
                         " [0: Cancel | 1: Settings]"),
              std::string::npos)
        << r.err;
}

TEST_F(HostOutsideFlowTest, NotificationsAreLoggedAndShownAndThePushIdentifierReachesTheScripts) {
    // No script is needed, as the prelude prints any callback that comes. The two entries are
    // added to Info.plist for this test alone.
    writeHall("", {{"isAbroad", "1"}, {"mtpushAppKey", "key-1"}});
    auto r = lhtest::runProcess(argv({"--seconds", "2"}),
                                "push present push {\"title\":\"Hall\",\"body\":\"Bonus\",\"k\":\"v\"}\n"
                                "push present local {\"title\":\"Local\",\"body\":\"Hi\"}\n"
                                "push open push {\"k\":\"opened\"}\n"
                                "push-id abc\n"
                                "push-id again\n"
                                "push present push [1]\n", 30);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("lanternhall: notification shown as an alert: Hall - Bonus"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lanternhall: notification shown as an alert: Local - Hi"), std::string::npos) << r.err;
    // Only pushed notifications reach the push client.
    EXPECT_NE(r.err.find(R"(push: remote notification handled: {"body":"Bonus","k":"v","title":"Hall"})"), std::string::npos) << r.err;
    // Opening a notification hands its payload to the push client, just as presenting a pushed one
    // does.
    EXPECT_NE(r.err.find(R"(push: remote notification handled: {"k":"opened"})"), std::string::npos) << r.err;
    // Keys are written in sorted order, so a local notification passed on by mistake would begin
    // with exactly this text.
    EXPECT_EQ(r.err.find("remote notification handled: {\"body\":\"Hi\""), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(R"(callback onCompletePushId ["abc",1])"), std::string::npos) << r.out;
    // The first push-id used up the waiting request, so the second finds none and "again" is not
    // delivered.
    EXPECT_NE(r.err.find("lanternhall: push-id: no identifier request is waiting; nothing changes"), std::string::npos) << r.err;
    // The payload [1] is valid JSON but not an object, so the line is refused as a whole.
    EXPECT_NE(r.err.find("lanternhall: unknown event: push present push [1]"), std::string::npos) << r.err;
}

TEST_F(HostOutsideFlowTest, NetworkChangesIdentityEndsAndInstalledAppsReachTheScripts) {
    bundle.write("UIConfig.zip", lhtest::readFile(std::string(LH_SOURCE_DIR) + "/resources/UIConfig.zip"));
    // The script polls every 50 ms to notice the changed app list. The first poll returns at once
    // while the app is not installed, so "ready" is still printed.
    writeHall("P('startListenNetwork'); P('initZav:rsaPubKey:locale:', 'cfg', 'KEY', 'en_US');"
              " var poll = function () { if (P('isAliPayInstalled')) console.log('alipay installed'); else setTimeout(poll, 50); };"
              " poll();");
    lhtest::LiveProcess host(argv({"--seconds", "60"}));
    ASSERT_TRUE(host.waitFor("ready")) << host.out;
    // LTE is reported to the scripts as "4G".
    host.send("network mobile LTE\n");
    ASSERT_TRUE(host.waitFor(R"(callback onNetworkChanged ["4G",0])")) << host.out;
    // Sent only after the mobile callback has been seen, so the two changes cannot be taken for
    // one.
    host.send("network wifi\n");
    ASSERT_TRUE(host.waitFor(R"(callback onNetworkChanged ["WIFI",0])")) << host.out;
    // The scripts receive the code as a string and the object as JSON text.
    host.send("identity-result complete 1000 {\"a\":1}\n");
    ASSERT_TRUE(host.waitFor(R"(callback zavCompleted ["1000","{\"a\":1}"])")) << host.out;
    // The names are separated by commas. After this line isAliPayInstalled turns true and the next
    // poll prints the text awaited below.
    host.send("installed-apps weixin,alipays\n");
    ASSERT_TRUE(host.waitFor("alipay installed")) << host.out;
    EXPECT_EQ(host.stop(), 0);
}
