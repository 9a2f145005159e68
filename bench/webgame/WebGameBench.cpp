// Opening a web game on a loopback page, on the real clock, with the hall launched as the host
// launches it:
//  - BM_OpenWebGameToLoadFinish: from "openWebGame:" to the page's load finish (the 1.0 s wait
//    before the container shows is part of it; the counter "afterShow_ms" leaves it out), and
//    the main thread's longest gap between two ticks of a 60 Hz timer while the page loads
//    ("longestFrameGap_ms", beside the engine's own frame timer on the same run loop);
//  - BM_BareWebViewLoad: the reference, the same page loaded by a bare web-view owner, not
//    in a container.
// Run by hand under a display: xvfb-run -a build/bench/webgame/webgame_bench

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/AppDelegate.h"
#include "engine/cocos/platform/BasePlatform.h"
#include "foundation/Bundle.h"
#include "foundation/Environment.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "foundation/Value.h"
#include "services/PlatformUtils.h"
#include "uikit/UIApplication.h"
#include "uikit/UIWindow.h"
#include "webgame/WebGameView.h"
#include "webgame/WebGameViewController.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The page server and the launched hall, made once for the program.
struct Hall {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    fs::path root;

    Hall() {
        server.Get("/game.html", [](const httplib::Request&, httplib::Response& res) {
            std::string body = "<html><body><canvas id=c width=800 height=600></canvas><script>"
                               "var x = c.getContext('2d'); for (var i = 0; i < 2000; ++i) x.fillRect(i % 800, i % 600, 4, 4);"
                               "</script></body></html>";
            res.set_content(body, "text/html");
        });
        port = server.bind_to_any_port("127.0.0.91");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

        root = fs::temp_directory_path() / ("lh-webgame-bench-" + std::to_string(::getpid()));
        fs::path bundle = root / "bundle", home = root / "home";
        fs::create_directories(bundle);
        fnd::writeXMLPlistFile(fnd::Value(fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"}}), (bundle / "Info.plist").string());
        writeFile(bundle / "data/project.manifest", R"({"version":"1.0.0"})");
        writeFile(bundle / "jsb-adapter/web-adapter.js", "");
        writeFile(bundle / "main.js", "jsb.reflection.callStaticMethod('PlatformUtils', 'init');\n");
        writeFile(bundle / "BacViewCustom.nib", readFile(std::string(LH_APP_RESOURCES) + "/BacViewCustom.nib"));
        fnd::Environment::setBundlePath(bundle.string());
        fnd::Environment::setHomePath(home.string());
        fnd::Bundle::mainBundle().reload();
        fnd::UserDefaults::standardUserDefaults().reload();
        if (cc::BasePlatform::getPlatform()->init() != 0) std::abort();
        if (!ui::UIApplication::sharedApplication().launch("AppDelegate")) std::abort();
        fnd::RunLoop::main().runFor(0.5);
    }
    ~Hall() {
        server.stop();
        thread.join();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string page() const { return "http://127.0.0.91:" + std::to_string(port) + "/game.html"; }
};

Hall& hall() {
    static Hall h;
    return h;
}

std::shared_ptr<WebGameViewController> shownContainer() {
    auto root = AppDelegate::shared()->window->rootViewController();
    return std::dynamic_pointer_cast<WebGameViewController>(root->presentedViewController());
}

// The longest gap between two ticks of a 60 Hz timer on the main run loop, while it runs.
struct FrameGapProbe {
    Clock::time_point last = Clock::now();
    double longest = 0;
    fnd::RunLoop::TimerId timer;
    FrameGapProbe() {
        timer = fnd::RunLoop::main().every(1.0 / 60, [this] {
            auto now = Clock::now();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
    }
    ~FrameGapProbe() { fnd::RunLoop::main().cancel(timer); }
};

bool runUntil(const std::function<bool()>& done, double seconds) {
    return fnd::RunLoop::main().runUntil(done, seconds);
}

void BM_OpenWebGameToLoadFinish(benchmark::State& state) {
    Hall& h = hall();
    std::string request = R"({"url":")" + h.page() + R"(","gameScreenType":2})";
    double afterShow = 0, longestGap = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        PlatformUtils::openWebGame(request);
        if (!runUntil([] { return shownContainer() != nullptr; }, 5)) {
            state.SkipWithError("no container");
            return;
        }
        auto shown = Clock::now();
        auto vc = shownContainer();
        double gap = 0;
        {
            FrameGapProbe probe;
            if (!runUntil([&] { return vc->mWebGame->isFinsh(); }, 20)) {
                state.SkipWithError("the page did not load");
                return;
            }
            gap = probe.longest;
        }
        auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        afterShow += std::chrono::duration<double, std::milli>(end - shown).count();
        longestGap = std::max(longestGap, gap);
        vc->dismissViewControllerAnimated(false);
        vc.reset();
        runUntil([] { return WebGameViewController::liveCount() == 0; }, 5);
    }
    state.counters["afterShow_ms"] = afterShow / static_cast<double>(state.iterations());
    state.counters["longestFrameGap_ms"] = longestGap;
}
BENCHMARK(BM_OpenWebGameToLoadFinish)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BareWebViewLoad(benchmark::State& state) {
    Hall& h = hall();
    auto view = std::make_shared<ui::UIView>(ui::CGRectMake(0, 0, 844, 390));
    double longestGap = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto owner = WebGameView::initWithViewWebUrl(view, "");
        FrameGapProbe probe;
        owner->loadUrl(h.page());
        if (!runUntil([&] { return owner->isFinsh(); }, 20)) {
            state.SkipWithError("the page did not load");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        longestGap = std::max(longestGap, probe.longest);
        if (auto web = owner->mWebView()) web->removeFromSuperview();
    }
    state.counters["longestFrameGap_ms"] = longestGap;
}
BENCHMARK(BM_BareWebViewLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
