// A web view on the real engine: the time from the load call to the finish of a loopback
// page (a fresh web view each time, and a reload in a kept one), and the main run loop's
// longest gap between the frames of a 60 Hz timer while a page loads, against the same loop
// with no web view at work (the reference run beside it). Run under xvfb-run -a.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "foundation/RunLoop.h"
#include "platform/net/LoopbackServer.h"
#include "platform/webkit/GameConfiguration.h"
#include "webkit/WKWebView.h"

namespace {

using Clock = std::chrono::steady_clock;

class Finish : public wk::WKNavigationDelegate {
public:
    int finished = 0;
    int failed = 0;
    void didFinishNavigation(wk::WKWebView&, const std::shared_ptr<wk::WKNavigation>&) override { ++finished; }
    void didFailProvisionalNavigation(wk::WKWebView&, const std::shared_ptr<wk::WKNavigation>&, const net::NSError&) override {
        ++failed;
    }
};

struct World {
    lhtest::LoopbackServer server{"127.0.0.8"};
    World() {
        fnd::RunLoop::main();
        server.server().Get("/game", [](const httplib::Request&, httplib::Response& res) {
            // A page with some script and layout work, as a small web game's first screen.
            std::string html = "<html><body><canvas id=c width=640 height=360></canvas><script>"
                               "var c = document.getElementById('c').getContext('2d');"
                               "for (var i = 0; i < 2000; ++i) { c.fillStyle = 'rgb(' + (i % 255) + ',0,0)'; c.fillRect(i % 640, i % 360, 4, 4); }"
                               "</script>";
            for (int i = 0; i < 200; ++i) html += "<div style='display:inline-block;width:20px'>" + std::to_string(i) + "</div>";
            res.set_content(html + "</body></html>", "text/html");
        });
        server.start();
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

// Runs the main loop until done() holds (or the seconds pass), with a 60 Hz timer on it; gives
// the longest gap between two of its fires, in milliseconds.
template <typename Done>
double runWithFrames(Done done, double seconds) {
    auto& loop = fnd::RunLoop::main();
    auto last = Clock::now();
    double longest = 0;
    auto frame = loop.every(1.0 / 60, [&] {
        auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    loop.runUntil(done, seconds);
    loop.cancel(frame);
    return longest;
}

// Runs the main loop until the delegate has seen one more finish or failure (or 30 s).
double runLoadWithFrames(Finish& delegate, int before) {
    return runWithFrames([&] { return delegate.finished + delegate.failed > before; }, 30.0);
}

// A web view of the game's size that tells the delegate; none without a display.
std::shared_ptr<wk::WKWebView> makeWebView(const std::shared_ptr<Finish>& delegate) {
    auto webView = wk::WKWebView::initWithFrame(ui::CGRectMake(0, 0, 390, 844), lhtest::gameConfiguration());
    if (webView) webView->setNavigationDelegate(delegate);
    return webView;
}

net::URLRequest gameRequest() {
    net::URLRequest r;
    r.url = world().server.url("/game");
    return r;
}

void BM_FreshWebViewLoadToFinish(benchmark::State& state) {
    world();
    double longest = 0;
    for (auto _ : state) {
        auto delegate = std::make_shared<Finish>();
        auto start = Clock::now();
        auto webView = makeWebView(delegate);
        if (!webView) {
            state.SkipWithError("no display");
            return;
        }
        webView->loadRequest(gameRequest());
        longest = std::max(longest, runLoadWithFrames(*delegate, 0));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        webView.reset();
        fnd::RunLoop::main().runFor(0.05);  // let the view go
    }
    state.counters["longest_frame_gap_ms"] = longest;
}
BENCHMARK(BM_FreshWebViewLoadToFinish)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_ReloadInAKeptWebView(benchmark::State& state) {
    world();
    auto delegate = std::make_shared<Finish>();
    auto webView = makeWebView(delegate);
    if (!webView) {
        state.SkipWithError("no display");
        return;
    }
    const net::URLRequest r = gameRequest();
    double longest = 0;
    for (auto _ : state) {
        int before = delegate->finished + delegate->failed;
        auto start = Clock::now();
        webView->loadRequest(r);
        longest = std::max(longest, runLoadWithFrames(*delegate, before));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["longest_frame_gap_ms"] = longest;
}
BENCHMARK(BM_ReloadInAKeptWebView)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The reference: the same 60 Hz timer on an idle main loop for about as long as a load.
void BM_ReferenceIdleLoopFrames(benchmark::State& state) {
    double longest = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        longest = std::max(longest, runWithFrames([] { return false; }, 0.3));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["longest_frame_gap_ms"] = longest;
}
BENCHMARK(BM_ReferenceIdleLoopFrames)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
