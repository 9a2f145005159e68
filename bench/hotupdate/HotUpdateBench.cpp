// A whole hot update of N small assets on loopback (check, downloads, progress saves, moving
// into place, the new manifest), for N = 1,000 and 10,000, against two references beside it:
// the same N bodies fetched by the engine's downloader alone, and the floor, libcurl's multi
// interface alone with 8 transfers in flight on kept-alive connections, each body written to
// its own file. The manager's own work should grow in proportion to N: time per asset stays
// flat from 1,000 to 10,000, and so does its ratio to the references.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "extensions/assets-manager/AssetsManagerEx.h"
#include "extensions/assets-manager/Downloader.h"
#include "foundation/Environment.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"

namespace {
namespace fs = std::filesystem;
using cc::extension::AssetsManagerEx;
using cc::extension::EventAssetsManagerEx;

const std::string kBody(256, 'b');

// Serves every /pkg/<n> with the same body, and the manifests set on it.
struct Origin {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string versionManifest, projectManifest;
    Origin() {
        server.Get("/version.manifest", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(versionManifest, "application/json");
        });
        server.Get("/project.manifest", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(projectManifest, "application/json");
        });
        server.Get(R"(/pkg/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kBody, "application/octet-stream");
        });
        // Connections stay open for as many requests as a client sends on them, and a response
        // goes out at once rather than waiting for the client's delayed acknowledgement.
        server.set_keep_alive_max_count(1000000);
        server.set_tcp_nodelay(true);
        port = server.bind_to_any_port("127.0.0.1");
        lhtest::widenListenQueue(port);  // 8 connections opened at once all get in
        thread = std::thread([this] { server.listen_after_bind(); });
        for (int i = 0; i < 10000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!server.is_running()) std::abort();
    }
    ~Origin() {
        server.stop();
        thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

std::string manifest(const Origin& origin, const std::string& version, int assets) {
    static const std::string md5 = lhtest::md5Hex(kBody);  // every unit is verified as a real one is
    nlohmann::json list = nlohmann::json::object();
    for (int i = 0; i < assets; ++i)
        list["a/" + std::to_string(i) + ".bin"] = {{"md5", md5}, {"size", static_cast<int64_t>(kBody.size())}};
    return nlohmann::json{{"version", version},
                          {"packageUrl", origin.url("/pkg/")},
                          {"remoteManifestUrl", origin.url("/project.manifest")},
                          {"remoteVersionUrl", origin.url("/version.manifest")},
                          {"assets", list}}
        .dump();
}

std::string freshFolder() {
    std::string pattern = (fs::temp_directory_path() / "lh-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

void runMainUntil(const std::function<bool()>& done) {
    if (!fnd::RunLoop::main().runUntil(done, 600)) std::abort();
}

void BM_HotUpdate(benchmark::State& state) {
    const int assets = static_cast<int>(state.range(0));
    Origin origin;
    origin.versionManifest = nlohmann::json{{"version", "2.0"}}.dump();
    origin.projectManifest = manifest(origin, "2.0", assets);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string root = freshFolder();
        fnd::Environment::setHomePath(root + "/home");
        const std::string local = root + "/local.manifest";
        std::ofstream(local) << manifest(origin, "1.0", 0);
        state.ResumeTiming();

        bool finished = false;
        {
            AssetsManagerEx manager(local, root + "/hall/");
            manager.setEventCallback([&](const EventAssetsManagerEx& e) {
                if (e.getEventCode() == EventAssetsManagerEx::EventCode::UPDATE_FINISHED) finished = true;
                if (e.getEventCode() == EventAssetsManagerEx::EventCode::UPDATE_FAILED) std::abort();
            });
            manager.update();
            runMainUntil([&] { return finished; });
        }

        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * assets);
}

// The reference: the same bodies fetched one by one by the downloader, nothing else.
void BM_DownloadsAlone(benchmark::State& state) {
    const int assets = static_cast<int>(state.range(0));
    Origin origin;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string root = freshFolder();
        state.ResumeTiming();
        int done = 0;
        {
            cc::network::Downloader downloader;
            downloader.onFileTaskSuccess = [&](const cc::network::DownloadTask&) { ++done; };
            downloader.onTaskError = [](const cc::network::DownloadTask&, int, int, const std::string&) { std::abort(); };
            for (int i = 0; i < assets; ++i)
                downloader.createDownloadFileTask(origin.url("/pkg/a/" + std::to_string(i) + ".bin"),
                                                  root + "/a/" + std::to_string(i) + ".bin", std::to_string(i));
            runMainUntil([&] { return done == assets; });
        }
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * assets);
}

// The floor: libcurl's multi interface alone, 8 transfers in flight on 8 kept-alive
// connections, each body written to its own file as it arrives; nothing checked.
struct FloorTransfer {
    CURL* easy = nullptr;
    int fd = -1;
};

size_t writeToFd(char* data, size_t size, size_t count, void* userdata) {
    auto* t = static_cast<FloorTransfer*>(userdata);
    return ::write(t->fd, data, size * count) == static_cast<ssize_t>(size * count) ? size * count : 0;
}

void BM_CurlMultiFloor(benchmark::State& state) {
    constexpr int kInFlight = 8;
    const int assets = static_cast<int>(state.range(0));
    Origin origin;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string root = freshFolder();
        state.ResumeTiming();
        fs::create_directories(root + "/a");
        CURLM* multi = curl_multi_init();
        FloorTransfer transfers[kInFlight];
        std::vector<FloorTransfer*> idle;
        for (auto& t : transfers) {
            t.easy = curl_easy_init();
            idle.push_back(&t);
        }
        int next = 0, done = 0;
        while (done < assets) {
            while (!idle.empty() && next < assets) {
                FloorTransfer* t = idle.back();
                idle.pop_back();
                const std::string name = "/a/" + std::to_string(next) + ".bin";
                t->fd = ::open((root + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                curl_easy_setopt(t->easy, CURLOPT_URL, origin.url("/pkg" + name).c_str());
                curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, writeToFd);
                curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, t);
                curl_easy_setopt(t->easy, CURLOPT_PRIVATE, t);
                curl_easy_setopt(t->easy, CURLOPT_PROXY, "");
                curl_multi_add_handle(multi, t->easy);
                ++next;
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                if (msg->data.result != CURLE_OK) std::abort();
                FloorTransfer* t = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
                curl_multi_remove_handle(multi, t->easy);
                ::close(t->fd);
                idle.push_back(t);
                ++done;
            }
            // Free slots are filled at once; otherwise wait for the transfers under way.
            if (done < assets && (idle.empty() || next == assets)) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        for (auto& t : transfers) curl_easy_cleanup(t.easy);
        curl_multi_cleanup(multi);
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * assets);
}

BENCHMARK(BM_CurlMultiFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DownloadsAlone)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HotUpdate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    fnd::RunLoop::main();  // this thread is the main thread
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
