// The host's events that carry the outside flows to their end, answering the kit stand-ins
// and the platform's prompts as the person holding the device would: network changes,
// notifications, sign-in, captcha and identity answers, the action sheet, the share sheet and
// the photo picker, permission answers, what the microphone hears and which apps are installed.
// Main thread, like every host event.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sndfile.h>

#include "avfoundation/AVAudioSession.h"
#include "foundation/Ascii.h"
#include "foundation/Log.h"
#include "foundation/Value.h"
#include "host/HostEvents.h"
#include "kits/CaptchaKits.h"
#include "kits/IdentityKit.h"
#include "kits/OutsideKits.h"
#include "net/CTTelephonyNetworkInfo.h"
#include "net/Reachability.h"
#include "photos/Bitmap.h"
#include "photos/CGImageSource.h"
#include "photos/PhotoAlbum.h"
#include "photos/UIActionSheet.h"
#include "photos/UIImagePickerController.h"
#include "uikit/UIActivityViewController.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIApplication.h"
#include "uikit/UIWindow.h"
#include "uikit/UNUserNotificationCenter.h"

namespace host {

namespace {
constexpr const char* kNothingInProgressLog = "lanternhall: ";
constexpr const char* kAlertShownLog = "lanternhall: alert shown: ";
constexpr const char* kShareSheetShownLog = "lanternhall: share sheet shown: ";
constexpr const char* kNotificationShownLog = "lanternhall: notification shown as an alert: ";
constexpr const char* kMicrophoneRefusedLog = "lanternhall: microphone: cannot read ";
constexpr const char* kPictureRefusedLog = "lanternhall: pick-photo: not a picture the codecs read: ";
constexpr const char* kFacebookLoginError = "FacebookLogin: the login failed";
constexpr const char* kSignInError = "the sign-in failed";
constexpr int kRecordingRate = 22150;  // the rate the app's recorder writes
constexpr double kSilenceSeconds = 1.0;
// The limit counts frames, not time: 5,760,000 frames last two minutes at 48 kHz but only one
// minute at 96 kHz.
constexpr sf_count_t kMaxMicrophoneFrames = sf_count_t(48000) * 120;  // two minutes at 48 kHz at most
constexpr int kMaxMicrophoneChannels = 8;

// Callers return true after this, because the event was well formed; returning false would make
// deliverEvent log the line a second time as unknown.
void nothingInProgress(const std::string& event, const std::string& what) {
    fnd::NSLog(kNothingInProgressLog + event + ": " + what + "; nothing changes");
}

// Splits off the first word; the rest keeps its inner blanks.
std::string firstWord(const std::string& text, std::string* rest) {
    size_t space = text.find(' ');
    if (space == std::string::npos) {
        rest->clear();
        return text;
    }
    // Several spaces between words count as one separator, but those further on are kept, which
    // matters for JSON text and file names. From "open  push {}" the word is "open" and the rest
    // is "push {}".
    size_t next = text.find_first_not_of(' ', space);
    *rest = next == std::string::npos ? "" : text.substr(next);
    return text.substr(0, space);
}

// Valid JSON of another kind, such as an array or a number, is refused just like text that does
// not parse.
std::optional<fnd::Dictionary> jsonObject(const std::string& text) {
    auto parsed = fnd::parseJSON(text);
    if (!parsed || !parsed->isDictionary()) return std::nullopt;
    return *parsed->dictionary();
}

// ---- network ----
const char* technologyConstant(const std::string& name) {
    static const std::pair<const char*, const char*> known[] = {
        {"GPRS", net::CTRadioAccessTechnologyGPRS},          {"Edge", net::CTRadioAccessTechnologyEdge},
        {"WCDMA", net::CTRadioAccessTechnologyWCDMA},        {"HSDPA", net::CTRadioAccessTechnologyHSDPA},
        {"HSUPA", net::CTRadioAccessTechnologyHSUPA},        {"CDMA1x", net::CTRadioAccessTechnologyCDMA1x},
        {"CDMAEVDORev0", net::CTRadioAccessTechnologyCDMAEVDORev0}, {"CDMAEVDORevA", net::CTRadioAccessTechnologyCDMAEVDORevA},
        {"CDMAEVDORevB", net::CTRadioAccessTechnologyCDMAEVDORevB}, {"eHRPD", net::CTRadioAccessTechnologyeHRPD},
        {"LTE", net::CTRadioAccessTechnologyLTE},            {"NRNSA", net::CTRadioAccessTechnologyNRNSA},
    };
    // Either spelling is accepted, the short name or the full platform constant, and the match is
    // case-sensitive. Both give the constant, so callers never have to tell the spellings apart.
    for (const auto& [shortName, constant] : known)
        if (name == shortName || name == constant) return constant;
    return nullptr;
}

bool network(const std::string& argument) {
    std::string rest;
    const std::string kind = firstWord(argument, &rest);
    if (kind == "none" && rest.empty()) {
        // The technology is set before the status here and in the mobile case, so code that reads
        // it once the status has changed finds the matching value. Wi-Fi leaves the last
        // technology as it was.
        net::CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(std::nullopt);
        net::Reachability::setNetworkStatus(net::NotReachable);
    } else if (kind == "wifi" && rest.empty()) {
        net::Reachability::setNetworkStatus(net::ReachableViaWiFi);
    } else if (kind == "mobile" && !rest.empty() && rest.find(' ') == std::string::npos) {
        // A technology the table does not know is handed over as it is (the app reads it as unknown).
        const char* constant = technologyConstant(rest);
        net::CTTelephonyNetworkInfo::setCurrentRadioAccessTechnology(constant ? std::string(constant) : rest);
        net::Reachability::setNetworkStatus(net::ReachableViaWWAN);
    } else {
        return false;
    }
    return true;
}

// ---- notifications ----
bool push(const std::string& argument) {
    std::string rest, json;
    const std::string when = firstWord(argument, &rest);
    const std::string trigger = firstWord(rest, &json);
    if ((when != "present" && when != "open") || (trigger != "push" && trigger != "local")) return false;
    // The payload is checked before the delegate, so malformed JSON is a bad argument even when
    // the app takes no notifications.
    auto payload = jsonObject(json);
    if (!payload) return false;
    auto& center = ui::UNUserNotificationCenter::currentNotificationCenter();
    if (!center.delegate()) {
        nothingInProgress("push", "the app takes no notifications");
        return true;
    }
    static std::atomic<int> serial{0};
    ui::UNNotification notification;
    // The running number gives each notification of this process its own identifier, which the
    // check after delivery relies on to recognise this one.
    notification.request.identifier = "host-notification-" + std::to_string(++serial);
    const fnd::Value values(*payload);
    // A missing or non-text title or body becomes an empty string, while userInfo below carries
    // the whole payload, these two keys included.
    notification.request.content.title = values["title"].stringOr("");
    notification.request.content.body = values["body"].stringOr("");
    notification.request.content.userInfo = values;
    if (trigger == "push") notification.request.trigger = std::make_shared<ui::UNPushNotificationTrigger>();
    else notification.request.trigger = std::make_shared<ui::UNTimeIntervalNotificationTrigger>(1.0);
    // Opening goes straight to the response, as a tap on the notification; it is not presented
    // first, so no line about an alert follows.
    if (when == "open") {
        center.deliverResponse(ui::UNNotificationResponse{notification});
        return true;
    }
    center.deliverNotification(notification);
    const auto& shown = center.presentations();
    // The last presentation may belong to an earlier notification if the app has not answered for
    // this one, hence the identifier test. An answer that arrives after deliverNotification has
    // returned is not logged.
    if (!shown.empty() && shown.back().identifier == notification.request.identifier &&
        (shown.back().options & ui::UNNotificationPresentationOptionAlert))
        fnd::NSLog(kNotificationShownLog + notification.request.content.title + " - " + notification.request.content.body);
    return true;
}

bool pushId(const std::string& argument) {
    if (argument.empty() || argument.find(' ') != std::string::npos) return false;
    auto& client = kits::PushClient::shared();
    if (client.pendingRegistrationIDRequests() == 0) {
        nothingInProgress("push-id", "no identifier request is waiting");
        return true;
    }
    // The word "fail" is reserved and can never be delivered as an identifier. Failure passes a
    // non-zero code with an empty identifier, success passes zero with the given one.
    if (argument == "fail") client.answerRegistrationIDRequests(1011, "");
    else client.answerRegistrationIDRequests(0, argument);
    return true;
}

// ---- sign-in ----
bool signInResult(const std::string& argument) {
    std::string rest, words;
    const std::string service = firstWord(argument, &rest);
    const std::string answer = firstWord(rest, &words);
    std::vector<std::string> values;
    std::istringstream in(words);
    // Values are split at whitespace, so none can contain a blank, and the counts tested below are
    // exact: one word too many refuses the whole event. That happens before a client is called, so
    // a mistyped answer leaves the sign-in waiting for a correct one.
    for (std::string v; in >> v;) values.push_back(v);
    bool answered = false;
    if (service == "google") {
        kits::GoogleSignInOutcome outcome;
        // Google needs exactly two values after "ok", Facebook takes one or two and LINE takes
        // one.
        if (answer == "ok" && values.size() == 2) outcome.user = kits::GoogleSignInUser{values[0], values[1]};
        else if (answer == "error" && values.empty()) outcome.error = kSignInError;
        else return false;
        answered = kits::GoogleSignInClient::shared().answerSignIn(outcome);
    } else if (service == "facebook") {
        kits::FacebookLoginOutcome outcome;
        // The id and name are fixed for every Facebook answer. The graph is handed over with a
        // cancel or an error as well, so the outcome is what tells success from failure.
        fnd::Dictionary graph{{"id", "10001"}, {"name", "Player"}};
        if (answer == "ok" && (values.size() == 1 || values.size() == 2)) {
            outcome.tokenString = values[0];
            if (values.size() == 2) graph["email"] = values[1];  // without it the graph result has no e-mail
        } else if (answer == "cancel" && values.empty()) {
            outcome.cancelled = true;
        } else if (answer == "error" && values.empty()) {
            outcome.error = kFacebookLoginError;
        } else {
            return false;
        }
        answered = kits::FacebookClient::shared().answerLogin(outcome, fnd::Value(graph));
    } else if (service == "line") {
        kits::LineLoginOutcome outcome;
        if (answer == "ok" && values.size() == 1)
            outcome.result = kits::LineLoginResult{kits::LineAccessToken{kits::LineClient::kAccessToken, values[0]}};
        else if (answer == "cancel" && values.empty()) outcome.error = kits::LineClient::kCancelledError;
        else if (answer == "error" && values.empty()) outcome.error = kSignInError;
        else return false;
        answered = kits::LineClient::shared().answerLogin(outcome);
    } else {
        return false;
    }
    // A client answers false when it had no sign-in waiting; the event itself was valid, so it
    // still counts as delivered.
    if (!answered) nothingInProgress("signin-result", "no " + service + " sign-in is in progress");
    return true;
}

// ---- captcha ----
bool captchaResult(const std::string& argument) {
    std::string rest, more;
    const std::string product = firstWord(argument, &rest);
    const std::string kind = firstWord(rest, &more);
    // The casts give both branches the common base type, without which the conditional expression
    // would not compile. An unknown product ends as null and is refused.
    kits::CaptchaClient* client = product == "geetest" ? static_cast<kits::CaptchaClient*>(&kits::GeeTestClient::shared())
                                  : product == "botion" ? static_cast<kits::CaptchaClient*>(&kits::BotionClient::shared())
                                                        : nullptr;
    if (!client) return false;
    kits::CaptchaOutcome outcome;
    if (kind == "result") {
        std::string json;
        const std::string status = firstWord(more, &json);
        // The status is required and the JSON after it is optional. Without JSON the outcome keeps
        // its default result; JSON that is present but is not an object refuses the event.
        if (status.empty()) return false;
        outcome.status = status;
        if (!json.empty()) {
            auto result = jsonObject(json);
            if (!result) return false;
            outcome.result = *result;
        }
    } else if (kind == "error") {
        std::string text;
        const std::string code = firstWord(more, &text);
        // An error needs both a code and a text: "error 12 timed out" gives the code "12" and the
        // message "timed out".
        if (code.empty() || text.empty()) return false;
        kits::CaptchaError error{code, text, std::nullopt};
        // A description, when given, is the JSON object that ends the line.
        if (size_t brace = text.find(" {"); brace != std::string::npos) {
            auto desc = jsonObject(text.substr(brace + 1));
            if (!desc) return false;
            error.msg = text.substr(0, brace);
            error.desc = *desc;
        }
        outcome.error = error;
    } else if (kind == "close" && more.empty()) {
        outcome = kits::CaptchaOutcome::userClosed();
    } else {
        return false;
    }
    // The outcome is complete by now, so a refused line never reaches the client and a showing
    // check stays open for another answer.
    if (!client->answerShowingCheck(outcome)) nothingInProgress("captcha-result", "no " + product + " check is showing");
    return true;
}

// ---- identity ----
bool identityResult(const std::string& argument) {
    std::string rest, json;
    const std::string kind = firstWord(argument, &rest);
    const std::string code = firstWord(rest, &json);
    if ((kind != "complete" && kind != "interrupt") || code.empty()) return false;
    kits::IdentityResponse response{code, std::nullopt};
    if (!json.empty()) {
        // Unlike jsonObject, this accepts any JSON value, so an array or a plain string can be
        // passed as extra information too.
        auto parsed = fnd::parseJSON(json);
        if (!parsed) return false;
        response.extInfo = *parsed;
    }
    // The first argument is true for "complete" and false for "interrupt"; the code and the extra
    // information travel the same way in both cases.
    if (!kits::IdentityKit::shared().finish(kind == "complete", response))
        nothingInProgress("identity-result", "no identity check is running");
    return true;
}

// ---- the action sheet and the photo picker ----
bool tapSheet(const std::string& argument) {
    size_t index = 0;
    if (!parseIndex(argument, &index)) return false;
    auto sheets = photos::UIActionSheet::visibleSheets();
    if (sheets.empty()) nothingInProgress("tap-sheet", "no action sheet is shown");
    else if (!sheets.back()->clickButtonAtIndex(static_cast<int64_t>(index))) nothingInProgress("tap-sheet", "the sheet has no button " + argument);
    return true;
}

// ---- the share sheet ----
bool shareResult(const std::string& argument) {
    if (argument != "done" && argument != "cancel") return false;
    auto sheet = ui::UIActivityViewController::sheetOnTop();
    if (!sheet) {
        nothingInProgress("share-result", "no share sheet is shown");
        return true;
    }
    // Done: shared through an activity the sheet offers; cancel: closed without one.
    sheet->finish(argument == "done" ? std::optional<std::string>(ui::UIActivityTypeAirDrop) : std::nullopt);
    return true;
}

// The text on one log line: line breaks and other control characters written as escapes.
std::string oneLine(const std::string& text) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c == 0x7f) out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else out += static_cast<char>(c);
    }
    return out;
}

// "<text> | <picture> | <link>", each empty when the sheet has none.
std::string shareItems(const ui::UIActivityViewController& sheet) {
    std::string text, picture, link;
    for (const auto& item : sheet.activityItems()) {
        if (item.kind == ui::ActivityItem::Kind::Text) text = item.text;
        else if (item.kind == ui::ActivityItem::Kind::Image && item.image) picture = item.image->path();
        else if (item.kind == ui::ActivityItem::Kind::Link && item.url) link = item.url->absoluteString();
    }
    return oneLine(text) + " | " + oneLine(picture) + " | " + oneLine(link);
}

std::shared_ptr<photos::UIImagePickerController> pickerOnTop() {
    auto window = ui::UIApplication::sharedApplication().keyWindow();
    std::shared_ptr<photos::UIImagePickerController> found;
    // The walk follows presented controllers from the root and keeps the last picker met, so the
    // deepest one wins, even when something else, such as an alert, is presented over it. Without
    // a key window the loop does not start and the result is null.
    for (auto c = window ? window->rootViewController() : nullptr; c; c = c->presentedViewController())
        if (auto picker = std::dynamic_pointer_cast<photos::UIImagePickerController>(c)) found = picker;
    return found;
}

std::shared_ptr<photos::Bitmap> readPicture(const std::string& path) {
    // The ordinary bitmap loader goes first. Only when it fails is the whole file read into memory
    // and tried as an image source.
    if (auto picture = photos::Bitmap::imageWithContentsOfFile(path)) return picture;
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto gif = photos::CGImageSource::createWithData(bytes.str());
    // The first frame that decodes is used, so a damaged frame 0 does not rule out the later ones.
    for (size_t i = 0; i < gif->count(); ++i)
        if (auto frame = gif->createImageAtIndex(i)) return frame;
    return nullptr;
}

bool pickPhoto(const std::string& argument) {
    // The picker is looked up before the argument is read, so without one even an unreadable file
    // is reported as nothing in progress.
    auto picker = pickerOnTop();
    if (!picker) {
        nothingInProgress("pick-photo", "no photo picker is shown");
        return true;
    }
    if (argument == "cancel") {
        picker->cancel();
        return true;
    }
    auto picture = readPicture(argument);
    // The picker is neither cancelled nor answered here, so it stays up and another pick-photo
    // line can follow.
    if (!picture) {
        fnd::NSLog(kPictureRefusedLog + argument);
        return true;
    }
    picker->pick(photos::PickerInfo{photos::kUTTypeImage, picture});
    return true;
}

// ---- permissions ----
bool permission(const std::string& argument) {
    std::string answer;
    const std::string kind = firstWord(argument, &answer);
    // The answer must be exactly one of the two words. "photos grant now" fails here because the
    // rest of the line is "grant now".
    if (answer != "grant" && answer != "deny") return false;
    const bool granted = answer == "grant";
    if (kind == "photos")
        photos::PHPhotoLibrary::setAnswer(granted ? photos::PHAuthorizationStatus::Authorized : photos::PHAuthorizationStatus::Denied);
    else if (kind == "microphone") av::AVAudioSession::microphoneRoute().setRecordPermissionAnswer(granted);
    else if (kind == "notifications") ui::UNUserNotificationCenter::currentNotificationCenter().grantsAuthorization = granted;
    else return false;
    return true;
}

// ---- the microphone ----
// The file's sound as mono 16-bit samples at the recorder's rate; none when libsndfile
// cannot read it.
std::optional<std::vector<int16_t>> readSound(const std::string& path) {
    // libsndfile expects the format field to be zero when a file is opened for reading, hence the
    // empty braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return std::nullopt;
    // These limits come before the buffer below is sized from the header. At the largest permitted
    // values it holds 5,760,000 frames of 8 channels, about 184 MB of floats.
    if (info.channels < 1 || info.channels > kMaxMicrophoneChannels || info.samplerate < 1 || info.frames < 0 ||
        info.frames > kMaxMicrophoneFrames) {
        sf_close(file);
        return std::nullopt;
    }
    std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
    const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    // Fewer frames may be decoded than the header announced, so the mono buffer follows the number
    // read and the unread tail is left out.
    std::vector<float> mono(size_t(std::max<sf_count_t>(read, 0)));
    for (size_t f = 0; f < mono.size(); ++f) {
        float sum = 0;
        // Samples are stored frame by frame: in stereo, channel 1 of frame 2 is at index 5. The
        // channels are averaged rather than summed, so the mix is no louder than its loudest
        // channel.
        for (int c = 0; c < info.channels; ++c) sum += interleaved[f * size_t(info.channels) + size_t(c)];
        mono[f] = sum / float(info.channels);
    }
    // Linear interpolation to the recorder's rate.
    const double step = double(info.samplerate) / kRecordingRate;
    // The step is the number of source frames per output sample. At 11075 Hz it is 0.5, so 100
    // frames become 200 samples. The count is zero for an empty file, which keeps the loop from
    // running, where size() - 1 would wrap.
    const size_t count = mono.empty() ? 0 : size_t(double(mono.size()) / step);
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        const double at = double(i) * step;
        // With a step of 0.5, sample 3 lies at 1.5, halfway between frames 1 and 2. Sample 199
        // lies at 99.5, and since there is no frame 100 both indices stop at 99 and the last value
        // is repeated.
        const size_t k = std::min(size_t(at), mono.size() - 1);
        const size_t k1 = std::min(k + 1, mono.size() - 1);
        const double v = mono[k] + (mono[k1] - mono[k]) * (at - double(k));
        // Float files may go beyond full scale, and without the clamp the conversion to 16 bits
        // could overflow. The ends map to 32767 and -32767, and 0.5 becomes 16384.
        samples[i] = int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
    }
    return samples;
}

bool microphone(const std::string& argument) {
    auto& route = av::AVAudioSession::microphoneRoute();
    std::vector<int16_t> samples;
    if (argument == "silence") {
        // One second at 22150 samples per second gives 22150 zeros. The word "silence" is taken
        // before file names, so a file of that name needs a path such as "./silence".
        samples.assign(size_t(kRecordingRate * kSilenceSeconds), 0);
    } else {
        auto sound = readSound(argument);
        if (!sound) {
            fnd::NSLog(kMicrophoneRefusedLog + argument + ": " + sf_strerror(nullptr));
            return true;
        }
        samples = std::move(*sound);
    }
    // The sound is read before this test, so an unreadable file is reported even when nothing is
    // recording.
    if (route.activeRecordings() == 0) {
        nothingInProgress("microphone", "nothing is recording");
        return true;
    }
    route.deliverMicrophoneInput(samples);
    return true;
}

// ---- outside apps ----
bool installedApps(const std::string& argument) {
    std::set<std::string> schemes;
    std::istringstream in(argument);
    for (std::string scheme; std::getline(in, scheme, ',');) {
        while (!scheme.empty() && scheme.back() == ':') scheme.pop_back();
        if (scheme.empty()) continue;
        scheme = fnd::ascii::lower(std::move(scheme));
        if (scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos) return false;
        schemes.insert(scheme);
    }
    ui::UIApplication::sharedApplication().openableSchemes = std::move(schemes);
    return true;
}
}  // namespace

OutsideFlowEvent deliverOutsideFlowEvent(const std::string& name, const std::string& argument, bool hasArgument) {
    using R = OutsideFlowEvent;
    struct Entry {
        const char* name;
        bool (*deliver)(const std::string&);
        bool argumentOptional;
    };
    static const Entry entries[] = {
        {"network", network, false},          {"push", push, false},
        {"push-id", pushId, false},           {"signin-result", signInResult, false},
        {"captcha-result", captchaResult, false}, {"identity-result", identityResult, false},
        {"tap-sheet", tapSheet, false},       {"share-result", shareResult, false},
        {"pick-photo", pickPhoto, false},
        {"permission", permission, false},    {"microphone", microphone, false},
        {"installed-apps", installedApps, true},
    };
    for (const auto& e : entries) {
        if (name != e.name) continue;
        if (!hasArgument && !e.argumentOptional) return R::BadArgument;
        return e.deliver(argument) ? R::Delivered : R::BadArgument;
    }
    return R::NotOne;
}

void actAsThePerson() {
    // Sign-ins wait for the person's answer instead of ending as the stand-ins' defaults.
    kits::GoogleSignInClient::shared().waitsForThePlayer = true;
    kits::FacebookClient::shared().waitsForThePlayer = true;
    kits::LineClient::shared().waitsForThePlayer = true;
    // The screen: every alert shown is told, with its buttons in tap-alert order, and every
    // share sheet with its items.
    ui::UIViewController::setPresentationObserver([](const ui::UIViewController& presented) {
        if (auto sheet = dynamic_cast<const ui::UIActivityViewController*>(&presented)) {
            fnd::NSLog(kShareSheetShownLog + shareItems(*sheet));
            return;
        }
        auto alert = dynamic_cast<const ui::UIAlertController*>(&presented);
        if (!alert) return;
        std::string buttons;
        for (size_t i = 0; i < alert->actions().size(); ++i)
            buttons += (i ? " | " : "") + std::to_string(i) + ": " + alert->actions()[i]->title();
        fnd::NSLog(kAlertShownLog + alert->title() + " - " + alert->message() + " [" + buttons + "]");
    });
}

}  // namespace host
