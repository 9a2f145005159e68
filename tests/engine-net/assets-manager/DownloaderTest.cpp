#include "extensions/assets-manager/Downloader.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

#include "AssetServer.h"
#include "HotUpdateTestSupport.h"
#include "foundation/FileManager.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"

using cc::network::DownloadTask;
using cc::network::Downloader;

namespace {
namespace fs = std::filesystem;

struct Completion {
    std::string id;
    bool ok = false;
    int errorCode = 0;
    int status = 0;
    bool onMainThread = false;
};

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = lhtest::useTestPlatform(bundle.path(), home.path());
        ASSERT_TRUE(server.start());
        downloader = std::make_unique<Downloader>();
        downloader->onFileTaskSuccess = [this](const DownloadTask& task) {
            done.push_back({task.identifier, true, 0, 0, fnd::RunLoop::isMainThread()});
        };
        downloader->onTaskError = [this](const DownloadTask& task, int code, int status, const std::string&) {
            done.push_back({task.identifier, false, code, status, fnd::RunLoop::isMainThread()});
        };
    }
    void TearDown() override {
        downloader.reset();
        fnd::RunLoop::main().reset();
    }
    // Files left in the folder, temporary ones included.
    std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
        return names;
    }

    lhtest::TempDir bundle{"lh-bundle"};
    lhtest::TempDir home{"lh-home"};
    lhtest::TempDir store{"lh-store"};
    std::shared_ptr<fnd::ManualClock> clock;
    amtest::AssetServer server;
    std::unique_ptr<Downloader> downloader;
    std::vector<Completion> done;
};

TEST_F(DownloaderTest, BodiesArriveAtTheirStoragePathsInTaskOrderOnTheMainThread) {
    server.put("/one", "first body");
    server.put("/two", std::string(200000, 'x'));
    server.put("/three", "");
    const std::string folder = store.path() + "/deep/er";
    downloader->createDownloadFileTask(server.url("/one"), folder + "/one.txt", "one");
    downloader->createDownloadFileTask(server.url("/two"), folder + "/two.bin", "two");
    downloader->createDownloadFileTask(server.url("/three"), folder + "/three", "three");
    ASSERT_TRUE(amtest::runMainUntil([&] { return done.size() == 3; }));

    std::vector<std::string> order;
    for (const auto& c : done) {
        order.push_back(c.id);
        EXPECT_TRUE(c.ok) << c.id;
        EXPECT_TRUE(c.onMainThread) << c.id;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(lhtest::readFile(folder + "/one.txt"), "first body");
    EXPECT_EQ(lhtest::readFile(folder + "/two.bin"), std::string(200000, 'x'));
    EXPECT_TRUE(fs::exists(folder + "/three"));
    auto names = filesIn(folder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "three", "two.bin"}));  // no temporary file left
}

TEST_F(DownloaderTest, AFailedDownloadLeavesTheStoragePathAsItWas) {
    server.put("/cut", std::string(5000, 'c'));
    server.failNext("/cut", 0);
    server.put("/error", "body");
    server.failNext("/error", 500);
    std::string refusedUrl;
    {
        amtest::AssetServer closed;
        ASSERT_TRUE(closed.start());
        refusedUrl = closed.url("/x");
    }  // nothing listens on that port now

    struct Case {
        std::string url;
        int errorCode;
        int status;
    };
    const Case cases[] = {
        {server.url("/missing"), Downloader::kErrorHTTP, 404},
        {server.url("/error"), Downloader::kErrorHTTP, 500},
        {server.url("/cut"), CURLE_PARTIAL_FILE, 200},
        {refusedUrl, CURLE_COULDNT_CONNECT, 0},
        {"file:///etc/hostname", CURLE_UNSUPPORTED_PROTOCOL, 0},
        {"not a url at all", CURLE_URL_MALFORMAT, 0},
    };
    for (const auto& c : cases) {
        done.clear();
        const std::string folder = store.path() + "/case";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string target = folder + "/asset.bin";
        ASSERT_TRUE(fnd::FileManager::defaultManager().writeAtomically(target, "previous"));
        downloader->createDownloadFileTask(c.url, target, "asset");
        ASSERT_TRUE(amtest::runMainUntil([&] { return !done.empty(); })) << c.url;
        ASSERT_EQ(done.size(), 1u);
        EXPECT_FALSE(done[0].ok) << c.url;
        EXPECT_EQ(done[0].errorCode, c.errorCode) << c.url;
        EXPECT_EQ(done[0].status, c.status) << c.url;
        EXPECT_EQ(lhtest::readFile(target), "previous") << c.url;
        EXPECT_EQ(filesIn(folder), std::vector<std::string>{"asset.bin"}) << c.url;
    }
}

TEST_F(DownloaderTest, ADestroyedDownloaderStopsAndDeliversNothing) {
    // Every transfer slot carries a request the server holds; two more tasks wait their turn.
    std::vector<std::string> running;
    for (int i = 0; i < Downloader::kMaxTransfers + 2; ++i) {
        const std::string path = "/held" + std::to_string(i);
        server.put(path, "late");
        if (i < Downloader::kMaxTransfers) {
            server.hold(path);
            running.push_back(path);
        }
        downloader->createDownloadFileTask(server.url(path), store.path() + path, path);
    }
    ASSERT_TRUE(amtest::runMainUntil([&] { return server.waiting() == Downloader::kMaxTransfers; }));

    downloader.reset();  // aborts the running transfers and waits for the worker
    server.release();
    fnd::RunLoop::main().drain();
    EXPECT_TRUE(done.empty());
    auto requests = server.requests();
    std::sort(requests.begin(), requests.end());
    std::sort(running.begin(), running.end());
    EXPECT_EQ(requests, running);  // the waiting tasks were never sent
    EXPECT_TRUE(filesIn(store.path()).empty());
}

}  // namespace
