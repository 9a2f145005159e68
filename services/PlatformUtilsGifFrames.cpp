// Animated-image frames for the scripts: a GIF, downloaded from a web address or taken from
// the bundle, is split into PNG frame files and a "gifInfo.json" with the frame delays in a
// folder named after the picture under documents/gif, then the scripts hear loadGifOver.
// The scripts' call runs on the main thread; the download's completion on the session's
// queue; the split always on the main queue.

#include <fstream>
#include <string>

#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Environment.h"
#include "foundation/FileManager.h"
#include "foundation/Log.h"
#include "foundation/URL.h"
#include "foundation/Value.h"
#include "net/URLSession.h"
#include "photos/CGImageSource.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"

// Two sources lead into one splitting routine: loadGif gets the bytes from the network or the
// bundle and queues setUpGifForPicturesUrl on the main queue. The source text travels with the
// bytes, because the folder, the frame files and the final message all take their name from it.
// That name is checked before anything is decoded or written. The success message goes out last,
// after the frames and the description have been dealt with.
OBJC_CLASS_METHOD(PlatformUtils, "loadGif:", &PlatformUtils::loadGif);
OBJC_CLASS_METHOD(PlatformUtils, "setUpGifForPictures:url:", &PlatformUtils::setUpGifForPicturesUrl);

namespace {
constexpr const char* kHttpPrefix = "http";
constexpr const char* kBundlePicture = "/loginImage.gif";
constexpr const char* kGifFolder = "gif";
constexpr const char* kInfoFile = "/gifInfo.json";
constexpr const char* kFrameExtension = ".png";
constexpr const char* kLoadGifOver = "loadGifOver";
constexpr const char* kTrue = "true";
constexpr const char* kFalse = "false";

constexpr const char* kDownloadErrorLog = "gif download error:";
constexpr const char* kDownloadSuccessLog = "gif download success, file path:";
constexpr const char* kNotFoundLog = "loginImage not found : ";
constexpr const char* kInvalidURLError = "not a valid URL";
constexpr const char* kUnreadableDownloadError = "the downloaded file cannot be read";
constexpr const char* kUnsafeNameLog = "loadGif: the picture's name is not one plain path component; nothing is written: ";

// The outcome travels as the text "true" or "false", not as a boolean; failures send an empty name
// with it.
void sendLoadGifOver(const std::string& outcome, const std::string& name) {
    PlatformUtils::callJSMethod(
        script::callback(script::kPlatformUtils, kLoadGifOver, {script::quoted(outcome), script::quoted(name)}, true));
}

// The last path component (trailing "/" dropped), without its extension.
std::string pictureName(const std::string& text) {
    std::string path = text;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // With "pics/login.v2.gif/" the slash is dropped first, the last component is "login.v2.gif",
    // and cutting at its last dot leaves "login.v2". A lone "/" gives an empty name, which
    // isPlainPathComponent refuses.
    size_t slash = path.rfind('/');
    std::string component = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = component.rfind('.');
    // A dot in first place does not start an extension, so ".gif" stays whole instead of becoming
    // empty.
    if (dot != std::string::npos && dot > 0) component.erase(dot);
    return component;
}

// One plain path component: the frames stay inside their own folder under gif/.
bool isPlainPathComponent(const std::string& name) {
    // The length 3 is needed because the set ends in a NUL character, which would otherwise end
    // the string early. "." and ".." are refused since they would point at the gif folder itself
    // or its parent; a source of ".." arrives here as "." after the extension cut, and is refused
    // as well.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// NSJSONSerialization's pretty-printed form of the description.
std::string prettyDescription(const std::string& name, size_t frameCount, const fnd::Array& delays) {
    // The name goes through toJSON, so quotes or control characters in it cannot break the
    // description.
    std::string out = "{\n  \"frameName\" : " + fnd::toJSON(fnd::Value(name)) + ",\n  \"frameCount\" : " +
                      std::to_string(frameCount) + ",\n  \"delay\" : [";
    for (size_t i = 0; i < delays.size(); ++i) out += std::string(i ? "," : "") + "\n    " + fnd::toJSON(delays[i]);
    // An empty list closes with a blank line between its brackets, as Foundation prints it.
    out += delays.empty() ? "\n\n  ]\n}" : "\n  ]\n}";
    return out;
}
}  // namespace

void PlatformUtils::loadGif(const std::string& source) {
    // The prefix also covers https. Any other source selects the one bundled picture, and its text
    // then serves only to name the output.
    if (source.rfind(kHttpPrefix, 0) == 0) {
        auto url = fnd::URL::URLWithString(source);
        if (!url) {
            fnd::NSLog(kDownloadErrorLog + std::string(kInvalidURLError));
            sendLoadGifOver(kFalse, "");
            return;
        }
        auto session = net::URLSession::sessionWithConfiguration(net::URLSessionConfiguration::defaultSessionConfiguration());
        net::URLRequest request;
        request.url = url->absoluteString();
        auto task = session->downloadTaskWithRequest(
            request, [source](const std::string& location, const std::optional<net::HTTPURLResponse>&,
                              const std::optional<net::NSError>& error) {
                if (error) {
                    fnd::NSLog(kDownloadErrorLog + error->localizedDescription);
                    sendLoadGifOver(kFalse, "");
                    return;
                }
                fnd::NSLog(kDownloadSuccessLog + location);
                auto data = fnd::FileManager::defaultManager().contentsAtPath(location);  // the file goes when we return
                if (!data) {
                    fnd::NSLog(kDownloadErrorLog + std::string(kUnreadableDownloadError));
                    sendLoadGifOver(kFalse, "");
                    return;
                }
                // The bytes are moved into the block, not copied. The source is held by value
                // because loadGif returned long before this runs.
                fnd::DispatchQueue::main()->async(
                    [content = std::move(*data), source] { setUpGifForPicturesUrl(content, source); });
            });
        task->resume();
        // Lets the running download finish and then releases the session, which serves this one
        // task. It comes after the task is created, because an invalidated session accepts no new
        // ones.
        session->finishTasksAndInvalidate();
        return;
    }
    const std::string path = fnd::Bundle::mainBundle().bundlePath() + kBundlePicture;
    if (!fnd::FileManager::defaultManager().fileExistsAtPath(path)) {
        fnd::NSLog(kNotFoundLog + path);
        return;
    }
    // Queued even when already on the main thread, so loadGif returns first and the scripts do not
    // get their callback in the middle of their own call.
    fnd::DispatchQueue::main()->async([path, source] {
        setUpGifForPicturesUrl(fnd::FileManager::defaultManager().contentsAtPath(path).value_or(""), source);
    });
}

void PlatformUtils::setUpGifForPicturesUrl(const std::string& data, const std::string& url) {
    const std::string name = pictureName(url);
    if (!isPlainPathComponent(name)) {
        fnd::NSLog(kUnsafeNameLog + url);
        sendLoadGifOver(kFalse, "");
        return;
    }
    auto source = photos::CGImageSource::createWithData(data);
    const size_t count = source->count();
    std::vector<std::shared_ptr<photos::Bitmap>> frames;
    fnd::Array delays;
    for (size_t i = 0; i < count; ++i) {
        auto frame = source->createImageAtIndex(i);
        // An image that cannot be decoded is skipped together with its delay, and the rest are
        // still written.
        if (!frame) continue;
        const fnd::Value properties = source->copyPropertiesAtIndex(i);
        // The unclamped delay is the time stored in the GIF, in seconds; the plain delay property
        // raises very short times.
        const fnd::Value& delay = properties[photos::kCGImagePropertyGIFDictionary][photos::kCGImagePropertyGIFUnclampedDelayTime];
        if (delay.isNumber()) delays.push_back(delay);
        frames.push_back(std::move(frame));
    }
    auto& files = fnd::FileManager::defaultManager();
    const std::string folder = fnd::Environment::documentsPath() + "/" + kGifFolder + "/" + name;
    bool isDirectory = false;
    // Creates the folder when the path is absent or is not a directory; the flag also creates
    // missing parents, such as gif/ on first use. An existing folder is reused.
    if (!files.fileExistsAtPath(folder, &isDirectory) || !isDirectory) files.createDirectoryAtPath(folder, true);
    // Files are numbered by position among the decoded frames, so the names have no gaps: images 0
    // and 2 of a picture "login" become login_0.png and login_1.png.
    for (size_t k = 0; k < frames.size(); ++k) {
        // In place, not through a temporary file.
        std::ofstream out(folder + "/" + name + "_" + std::to_string(k) + kFrameExtension, std::ios::binary | std::ios::trunc);
        // The stream closes at the end of each pass, so the frame files are flushed and closed
        // before the description is written and the scripts are told.
        out << photos::UIImagePNGRepresentation(*frames[k]);
    }
    files.writeAtomically(folder + kInfoFile, prettyDescription(name, count, delays));
    // The name sent is the cleaned one, which is what the scripts need to find gif/<name> and the
    // files in it.
    sendLoadGifOver(kTrue, name);
}
