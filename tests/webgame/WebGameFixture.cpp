/*
 * Serves line tests and game pages from a loopback HTTP server on its own thread, and drives a
 * launched hall through opening, finding and closing game containers. Request handlers read the
 * answer, page and gate under one mutex, so a test can change them while a request is held. The
 * hall's delays pass on a manual clock that the test advances, but real network work needs wall
 * time, which is why both kinds of waiting appear. Teardown lets go of what may still hold a
 * container before it checks that none is alive.
 */
#include "WebGameFixture.h"

#include <algorithm>
#include <chrono>

#include "foundation/Log.h"
#include "support/RealTime.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "net/URLSession.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"
#include "uikit/UIApplication.h"
#include "uikit/UIDevice.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"
#include "app/AppDelegate.h"
#include "engine/cocos/platform/BasePlatform.h"

namespace webgametest {

LineServer::LineServer(const std::string& host, int port) : host_(host) {
    server_.set_keep_alive_max_count(1);  // one request a connection: stopping never waits on an idle one
    server_.Get("/ageswiv.txt", [this](const httplib::Request&, httplib::Response& res) {
        // Counted before the gate, so a test can see that a request has arrived while its answer
        // is still held.
        ++lineTests_;
        std::unique_lock<std::mutex> lock(m_);
        // A gate the test never opens lets the answer go after a while, so no request waits for ever.
        cv_.wait_for(lock, std::chrono::seconds(60), [this] { return gateOpen_; });
        // Read only after the wait, which frees the mutex meanwhile: an answer set while the gate
        // is closed is the one the held request gets.
        res.status = status_;
        if (broken_) {
            res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
                // Shorter than any body a test reads (longer ones are read only in part, as
                // answers): the connection closes short of the promised length.
                sink.write("0", 1);
                return false;
            });
            return;
        }
        if (longBytes_ > 0) {
            // The provider runs after this handler has returned and dropped the lock, so it works
            // on copies, and a later answer() cannot change a body under way.
            size_t total = longBytes_;
            std::string start = longStart_;
            res.set_content_provider(total, "text/plain", [this, total, start](size_t offset, size_t, httplib::DataSink& sink) {
                std::string piece(std::min<size_t>(64 * 1024, total - offset), 'x');
                // The text may span pieces, so each piece takes its own part of it; past the text
                // the bytes stay 'x'. A body of 100000 bytes goes out as 65536 and then 34464.
                if (offset < start.size()) piece.replace(0, std::min(piece.size(), start.size() - offset), start.substr(offset));
                if (!sink.write(piece.data(), piece.size())) return false;
                longBytesSent_ += piece.size();
                return true;
            });
            return;
        }
        res.set_content(body_, "text/plain");
    });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::string target = req.path;
        // The parsed parameters are sorted by key and decoded, so "?other=a&connType=1" is
        // recorded as "?connType=1&other=a".
        if (!req.params.empty()) {
            std::string query;
            for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
            target += "?" + query;
        }
        std::lock_guard<std::mutex> lock(m_);
        pages_.push_back(target);
        res.set_content(page_, "text/html");
    });
    // A failed bind leaves port_ at 0 or below, so started() is false and no thread is made.
    if (port == 0) {
        port_ = server_.bind_to_any_port(host_);
    } else if (server_.bind_to_port(host_, port)) {
        port_ = port;
    }
    if (port_ > 0) {
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Not listening within the time: counted as not started (the test skips or fails).
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.is_running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!server_.is_running()) port_ = 0;  // the destructor still stops and joins it
    }
}

// The gate opens first because stopping waits for running handlers, and one held at the gate could
// keep the join waiting for up to 60 seconds.
LineServer::~LineServer() {
    openGate();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string LineServer::origin() const {
    return "http://" + host_ + (port_ == 80 ? "" : ":" + std::to_string(port_));
}

// Clears the broken and long modes, so the last answer call decides.
void LineServer::answer(int status, std::string body) {
    std::lock_guard<std::mutex> lock(m_);
    status_ = status;
    body_ = std::move(body);
    broken_ = false;
    longBytes_ = 0;
}

void LineServer::answerLong(size_t bytes, std::string start) {
    std::lock_guard<std::mutex> lock(m_);
    status_ = 200;
    longBytes_ = bytes;
    longStart_ = std::move(start);
    broken_ = false;
}

void LineServer::servePage(std::string html) {
    std::lock_guard<std::mutex> lock(m_);
    page_ = std::move(html);
}

// The status stays as it was, so the broken answer carries the last one set.
void LineServer::answerBroken() {
    std::lock_guard<std::mutex> lock(m_);
    broken_ = true;
    longBytes_ = 0;
}

void LineServer::closeGate() {
    std::lock_guard<std::mutex> lock(m_);
    gateOpen_ = false;
}

void LineServer::openGate() {
    {
        std::lock_guard<std::mutex> lock(m_);
        gateOpen_ = true;
    }
    cv_.notify_all();
}

std::vector<std::string> LineServer::pageRequests() const {
    std::lock_guard<std::mutex> lock(m_);
    return pages_;
}

void WebGameTest::SetUp() {
    HallTest::SetUp();
    // An upright phone: the interface and the screen as a fresh device has them.
    ui::UIApplication::sharedApplication().reset();
    ui::UIDevice::currentDevice().resetOrientation(ui::UIDeviceOrientationPortrait);
    ui::UIScreen::mainScreen().setBounds(ui::CGRectMake(0, 0, 390, 844));
    ui::UIScreen::mainScreen().setSafeAreaInsets({47, 0, 34, 0});
    PlatformUtils::setEnterGameTime(15);
    // A fresh frame timer on this test's clock (the platform object lives for the process).
    cc::BasePlatform::getPlatform()->resetForTest();
    // The back-to-hall button's nib comes from the app's own bundle.
    bundle.write("BacViewCustom.nib", lhtest::readFile(std::string(LH_APP_RESOURCES) + "/BacViewCustom.nib"));
    launchHall();
    scriptsReady();
    frames();
    // What the launch itself sent is dropped, so exits() counts from the start of the test body.
    clearReceived();
}

void WebGameTest::TearDown() {
    // Let every container go: dismiss what is shown, run what is pending.
    if (auto app = AppDelegate::shared(); app && app->window && app->window->rootViewController()) {
        app->window->rootViewController()->dismissViewControllerAnimated(false);
    }
    lineTestsDone(5);
    // Fires delayed steps still waiting on the manual clock, such as a timed tip, which hold a
    // container until they run.
    fnd::RunLoopTestEnvironment().advance(120);
    EXPECT_TRUE(waitFor([] { return WebGameViewController::liveCount() == 0; }, 10)) << "a container outlived its test";
    PlatformUtils::setEnterGameTime(15);
    HallTest::TearDown();
}

void WebGameTest::open(const std::string& json) { utils("openWebGame:", script::quoted(json)); }

std::shared_ptr<WebGameViewController> WebGameTest::shown() {
    auto app = AppDelegate::shared();
    if (!app || !app->window || !app->window->rootViewController()) return nullptr;
    return std::dynamic_pointer_cast<WebGameViewController>(app->window->rootViewController()->presentedViewController());
}

std::shared_ptr<WebGameViewController> WebGameTest::openAndShow(const std::string& json) {
    open(json);
    fnd::RunLoopTestEnvironment().advance(1.0);
    auto vc = shown();
    // The failure is not fatal and the null pointer still goes back, so callers check it before
    // use.
    if (!vc) {
        std::string log;
        for (const auto& line : fnd::LogSink::captured()) log += line + "\n";
        ADD_FAILURE() << "no container shown for " << json << "\nlog:\n" << log;
    }
    return vc;
}

bool WebGameTest::waitFor(const std::function<bool()>& done, double seconds) { return lhtest::waitFor(done, seconds); }

bool WebGameTest::lineTestsDone(double seconds) {
    bool ok = waitFor([] { return net::URLSession::sharedSession()->runningTaskCount() == 0; }, seconds);
    fnd::RunLoopTestEnvironment().drain();
    return ok;
}

// The count runs from the last clearReceived(), not from the last call, so repeated calls return a
// running total.
int WebGameTest::exits() {
    frames();
    std::string r = received();
    int n = 0;
    for (size_t at = r.find("\"onExitThirdGame\""); at != std::string::npos; at = r.find("\"onExitThirdGame\"", at + 1)) ++n;
    return n;
}

// The candidates are added without escaping, so a '&' among them would start a new parameter.
std::string WebGameTest::pageUrl(const LineServer& own, const std::string& other, const std::string& path) {
    return own.origin() + path + "?connType=1&other=" + other;
}

}  // namespace webgametest
