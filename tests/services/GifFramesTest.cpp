/*
 * Builds small GIFs in memory, has PlatformUtils split them into PNG frames and a gifInfo.json
 * under Documents/gif/<name>, and reads the results back from disk. The pictures arrive in one of
 * three ways: downloaded from a loopback server, taken from the bundle, or handed directly to
 * setUpGifForPicturesUrl. The "loadGifOver" call that reaches the scripts carries success and the
 * name. Downloads finish on another thread, so those tests poll with awaitCallback, while the
 * others drain the run loop or run frames.
 */
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <png.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HallFixture.h"
#include "foundation/Environment.h"
#include "foundation/FileManager.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "foundation/Value.h"
#include "platform/net/LoopbackServer.h"
#include "services/PlatformUtils.h"

using servicestest::HallTest;

namespace {

// Colour indexes of the fixture palette.
enum Colour { Black = 0, Red = 1, Green = 2, Blue = 3 };

struct FixtureFrame {
    int colour = Red;
    int delayCentiseconds = -1;  // -1: no graphic control block
    bool outside = false;        // drawn partly outside the screen, so it cannot be decoded
};

// Write callback for giflib, with UserData being the string given to EGifOpen. It must return the
// number of bytes taken, as giflib treats a smaller count as a write error.
int appendBytes(GifFileType* gif, const GifByteType* bytes, int length) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), size_t(length));
    return length;
}

// A GIF (4 x 3 unless told); each frame is a 4 x 3 solid colour of the palette (given as its
// local table).
std::string makeGif(const std::vector<FixtureFrame>& frames, int screenWidth = 4, int screenHeight = 3) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendBytes, &error);
    if (!gif) return out;
    const GifColorType palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // Selects GIF89a, the version that has the graphic control blocks used for the delays.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, nullptr);
    for (const auto& f : frames) {
        // The block applies to the image that follows it, so it has to be written before the image
        // descriptor. With -1 none is written and the frame has no delay at all, which differs
        // from a delay of 0.
        if (f.delayCentiseconds >= 0) {
            GraphicsControlBlock control{};
            control.DisposalMode = DISPOSAL_UNSPECIFIED;
            control.DelayTime = f.delayCentiseconds;
            control.TransparentColor = NO_TRANSPARENT_COLOR;
            GifByteType extension[4];
            size_t length = EGifGCBToExtension(&control, extension);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension);
        }
        // giflib needs a power of two as the colour count. It copies the map for the image, so
        // this one is freed in each round.
        ColorMapObject* map = GifMakeMapObject(4, palette);
        // An outside frame starts at column 2 and is 4 wide, so it reaches column 6 of a screen 4
        // wide.
        EGifPutImageDesc(gif, f.outside ? 2 : 0, 0, 4, 3, false, map);
        std::vector<GifPixelType> row(4, GifPixelType(f.colour));
        for (int y = 0; y < 3; ++y) EGifPutLine(gif, row.data(), 4);
        GifFreeMapObject(map);
    }
    // Writes the trailer and frees gif, so out is a complete file only after this call.
    EGifCloseFile(gif, &error);
    return out;
}

struct Png {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
std::optional<Png> readPng(const std::string& path) {
    auto bytes = fnd::FileManager::defaultManager().contentsAtPath(path);
    if (!bytes) return std::nullopt;
    // libpng's simplified reader expects a zeroed structure with the version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes->data(), bytes->size())) return std::nullopt;
    // Has to be set before the buffer is sized, because PNG_IMAGE_SIZE depends on it. Whatever the
    // file's own format, the result is four bytes a pixel: 48 for 4 x 3.
    image.format = PNG_FORMAT_RGBA;
    Png png{int(image.width), int(image.height), std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr)) return std::nullopt;
    return png;
}

class GifFramesTest : public HallTest {
protected:
    void SetUp() override {
        HallTest::SetUp();
        // The handler reads served when the request comes in, so a test can fill it after SetUp,
        // as long as it does so before it asks for the picture.
        server.server().Get("/pics/intro.gif", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(served, "image/gif");
        });
        server.server().Get("/missing/gone.gif", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(served, "image/gif");
        });
        ASSERT_TRUE(server.start());
    }
    std::string folder(const std::string& name) { return fnd::Environment::documentsPath() + "/gif/" + name; }
    std::vector<std::string> files(const std::string& name) {
        return fnd::FileManager::defaultManager().contentsOfDirectoryAtPath(folder(name));
    }
    // A missing file and unreadable JSON both give the null value, so the fields compared in a
    // test then fail instead of crashing it.
    fnd::Value info(const std::string& name) {
        auto text = fnd::FileManager::defaultManager().contentsAtPath(folder(name) + "/gifInfo.json");
        return text ? fnd::parseJSON(*text).value_or(fnd::Value()) : fnd::Value();
    }
    // Runs the main loop and engine frames until a callback has reached the scripts (the
    // download answers on a thread of its own).
    std::string awaitCallback() {
        // Gives up after 2000 rounds of at least 5 ms, about ten seconds, and then returns "[]",
        // so a callback that never comes fails the comparison instead of hanging the test.
        for (int i = 0; i < 2000; ++i) {
            frames();
            std::string r = received();
            if (r != "[]") return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return received();
    }
    // The colour of a frame file's first pixel, as a palette index (-1: not a PNG of 4 x 3).
    int frameColour(const std::string& path) {
        auto png = readPng(path);
        if (!png || png->width != 4 || png->height != 3) return -1;
        const uint8_t* p = png->rgba.data();
        // A pixel that is not fully opaque, or has a colour outside the palette, gives -1 too.
        if (p[3] != 255) return -1;
        if (p[0] == 255 && p[1] == 0 && p[2] == 0) return Red;
        if (p[0] == 0 && p[1] == 255 && p[2] == 0) return Green;
        if (p[0] == 0 && p[1] == 0 && p[2] == 255) return Blue;
        return p[0] == 0 && p[1] == 0 && p[2] == 0 ? Black : -1;
    }
    lhtest::LoopbackServer server{"127.0.0.1"};
    std::string served;
};

}  // namespace

TEST_F(GifFramesTest, ADownloadedGifBecomesFrameFilesAndADescriptionNamedAfterThePicture) {
    served = makeGif({{Red, 10}, {Green, 5}, {Blue, 20}});
    launchHall();
    scriptsReady();
    utils("loadGif:", "'" + server.url("/pics/intro.gif") + "'");
    EXPECT_EQ(awaitCallback(), R"([["loadGifOver","true","intro"]])");
    EXPECT_TRUE(fnd::LogSink::contains("gif download success, file path:"));
    EXPECT_EQ(files("intro"), (std::vector<std::string>{"gifInfo.json", "intro_0.png", "intro_1.png", "intro_2.png"}));
    EXPECT_EQ(frameColour(folder("intro") + "/intro_0.png"), Red);
    EXPECT_EQ(frameColour(folder("intro") + "/intro_1.png"), Green);
    EXPECT_EQ(frameColour(folder("intro") + "/intro_2.png"), Blue);
    fnd::Value description = info("intro");
    EXPECT_EQ(description["frameName"], fnd::Value("intro"));
    EXPECT_EQ(description["frameCount"].integerOr(-1), 3);
    ASSERT_TRUE(description["delay"].array());
    const auto& delays = *description["delay"].array();
    ASSERT_EQ(delays.size(), 3u);
    // The GIF holds hundredths of a second and the description seconds: 10 becomes 0.1, 5 becomes
    // 0.05.
    EXPECT_DOUBLE_EQ(delays[0].numberOr(), 0.1);
    EXPECT_DOUBLE_EQ(delays[1].numberOr(), 0.05);
    EXPECT_DOUBLE_EQ(delays[2].numberOr(), 0.2);
    auto text = fnd::FileManager::defaultManager().contentsAtPath(folder("intro") + "/gifInfo.json");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\n  "), std::string::npos) << *text;  // pretty-printed
}

TEST_F(GifFramesTest, OnlyTheDownloadErrorDecidesNotTheStatus) {
    served = makeGif({{Blue, 7}});
    launchHall();
    scriptsReady();
    utils("loadGif:", "'" + server.url("/missing/gone.gif") + "'");
    // The 404 answer has a valid GIF as its body, and that is split like any other. The name comes
    // from the last part of the address without its extension.
    EXPECT_EQ(awaitCallback(), R"([["loadGifOver","true","gone"]])");
    EXPECT_EQ(files("gone"), (std::vector<std::string>{"gifInfo.json", "gone_0.png"}));
}

TEST_F(GifFramesTest, AFailedDownloadSendsFalseAndWritesNothing) {
    launchHall();
    scriptsReady();
    // Taken while the server still runs; stopping it then leaves an address where nothing answers.
    const std::string url = server.url("/pics/intro.gif");
    server.stop();
    // The second text is no usable address, but it begins with "http" and so is tried as a
    // download and not looked up in the bundle.
    for (const std::string& text : {url, std::string("httpintro.gif")}) {
        clearReceived();
        fnd::LogSink::clearCaptured();
        utils("loadGif:", "'" + text + "'");
        EXPECT_EQ(awaitCallback(), R"([["loadGifOver","false",""]])") << text;
        EXPECT_TRUE(fnd::LogSink::contains("gif download error:")) << text;
    }
    // Even the parent folder is absent, so nothing is created ahead of a successful download.
    EXPECT_FALSE(fnd::FileManager::defaultManager().fileExistsAtPath(fnd::Environment::documentsPath() + "/gif"));
}

TEST_F(GifFramesTest, OtherTextSplitsTheBundlePictureUnderTheTextsName) {
    bundle.write("loginImage.gif", makeGif({{Green, 3}, {Red, 4}}));
    launchHall();
    scriptsReady();
    struct Case {
        std::string text, name;
    };
    const Case cases[] = {{"intro", "intro"}, {"intro.gif", "intro"}, {"HTTP://host/welcome.gif", "welcome"}};
    for (const auto& c : cases) {
        clearReceived();
        // The first two cases share the folder "intro", and files left by one would spoil the next
        // one's check that nothing is written yet.
        fnd::FileManager::defaultManager().removeItemAtPath(folder(c.name));
        PlatformUtils::loadGif(c.text);
        // loadGif only queues the split; the files appear once the run loop is drained.
        EXPECT_FALSE(fnd::FileManager::defaultManager().fileExistsAtPath(folder(c.name) + "/gifInfo.json")) << c.text;
        fnd::RunLoopTestEnvironment().drain();
        frames();
        EXPECT_EQ(received(), R"([["loadGifOver","true",")" + c.name + R"("]])") << c.text;
        EXPECT_EQ(frameColour(folder(c.name) + "/" + c.name + "_0.png"), Green) << c.text;
        EXPECT_EQ(frameColour(folder(c.name) + "/" + c.name + "_1.png"), Red) << c.text;
        EXPECT_EQ(info(c.name)["frameName"], fnd::Value(c.name)) << c.text;
    }
}

TEST_F(GifFramesTest, AMissingBundlePictureIsOnlyLogged) {
    launchHall();
    scriptsReady();
    PlatformUtils::loadGif("intro");
    fnd::RunLoopTestEnvironment().drain();
    frames();
    EXPECT_TRUE(fnd::LogSink::contains("loginImage not found : " + bundle.path() + "/loginImage.gif"));
    // The scripts get no "false" here, unlike after a failed download.
    EXPECT_EQ(received(), "[]");
}

TEST_F(GifFramesTest, FramesThatCannotBeDrawnAreLeftOutButCounted) {
    launchHall();
    scriptsReady();
    struct Case {
        std::string what, data;
        std::vector<std::string> files;
        int64_t frameCount;
        std::vector<double> delays;
    };
    // In the first case the green frame is skipped without a gap in the numbers, so blue, the
    // third frame, becomes damaged_1.png. frameCount still says 3, and delay holds just red's 0.1,
    // as green was not drawn and blue has none. Data that is no GIF also ends in a description and
    // "true", with a count of 0.
    const Case cases[] = {
        {"a frame outside the screen and one without delay", makeGif({{Red, 10}, {Green, 5, true}, {Blue}}),
         {"damaged_0.png", "damaged_1.png", "gifInfo.json"}, 3, {0.1}},
        {"a picture too large to draw", makeGif({{Red, 10}}, 5000, 5000), {"gifInfo.json"}, 1, {}},
        {"not a GIF", "hello", {"gifInfo.json"}, 0, {}},
        {"nothing", "", {"gifInfo.json"}, 0, {}},
    };
    for (const auto& c : cases) {
        clearReceived();
        fnd::FileManager::defaultManager().removeItemAtPath(folder("damaged"));
        PlatformUtils::setUpGifForPicturesUrl(c.data, "https://host/damaged.gif");
        frames();
        EXPECT_EQ(received(), R"([["loadGifOver","true","damaged"]])") << c.what;
        EXPECT_EQ(files("damaged"), c.files) << c.what;
        fnd::Value description = info("damaged");
        EXPECT_EQ(description["frameCount"].integerOr(-1), c.frameCount) << c.what;
        ASSERT_TRUE(description["delay"].array()) << c.what;
        std::vector<double> delays;
        // The fallback of -1 makes an entry that is not a number show up as a mismatch.
        for (const auto& d : *description["delay"].array()) delays.push_back(d.numberOr(-1));
        EXPECT_EQ(delays, c.delays) << c.what;
    }
}

TEST_F(GifFramesTest, ASecondSplitWithFewerFramesLeavesTheHigherFramesInPlace) {
    launchHall();
    PlatformUtils::setUpGifForPicturesUrl(makeGif({{Red, 1}, {Red, 1}, {Red, 1}}), "intro");
    PlatformUtils::setUpGifForPicturesUrl(makeGif({{Blue, 2}}), "intro");
    EXPECT_EQ(frameColour(folder("intro") + "/intro_0.png"), Blue);
    EXPECT_EQ(frameColour(folder("intro") + "/intro_1.png"), Red);
    EXPECT_EQ(frameColour(folder("intro") + "/intro_2.png"), Red);
    // The folder still holds three pictures, so a reader has to go by frameCount and not by the
    // files it finds.
    EXPECT_EQ(info("intro")["frameCount"].integerOr(-1), 1);
}

TEST_F(GifFramesTest, ANameThatIsNotOnePlainPathComponentIsRefused) {
    launchHall();
    scriptsReady();
    // Built by count, because a literal turned into a string would end at the zero byte.
    const std::string zero(1, '\0');
    const std::string texts[] = {"https://host/..", "/a/b/.", "/", "", "https://host/a\\b.gif",
                                 "https://host/a" + zero + "b.gif", "intro" + zero};
    for (const std::string& text : texts) {
        clearReceived();
        fnd::LogSink::clearCaptured();
        PlatformUtils::setUpGifForPicturesUrl(makeGif({{Red, 1}}), text);
        frames();
        EXPECT_EQ(received(), R"([["loadGifOver","false",""]])") << text;
        EXPECT_TRUE(fnd::LogSink::contains("not one plain path component; nothing is written")) << text;
    }
    EXPECT_TRUE(fnd::FileManager::defaultManager().contentsOfDirectoryAtPath(fnd::Environment::documentsPath() + "/gif").empty());
    // This is where the name ".." would have led, one level above gif; the next check covers "."
    // and the empty name, which stay in gif itself.
    EXPECT_FALSE(fnd::FileManager::defaultManager().fileExistsAtPath(fnd::Environment::documentsPath() + "/gifInfo.json"));
    EXPECT_FALSE(fnd::FileManager::defaultManager().fileExistsAtPath(fnd::Environment::documentsPath() + "/gif/gifInfo.json"));
}
