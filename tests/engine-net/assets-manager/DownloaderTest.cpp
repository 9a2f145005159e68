#include "extensions/assets-manager/Downloader.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "AssetServer.h"
#include "HotUpdateTestSupport.h"
#include "foundation/FileManager.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "support/TestSupport.h"

using cc::network::DownloadTask;
using cc::network::Downloader;

namespace {
namespace fs = std::filesystem;

// Runs the main run loop's posted work until the predicate holds or the seconds pass (the
// predicate is looked at every millisecond, so a change made by another thread is seen too).
bool pollUntil(const std::function<bool()>& done, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        fnd::RunLoopTestEnvironment().drain();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The largest file under the folder that this process holds open now, named or not (a file
// that is still being written may have no name yet): found through /proc/self/fd.
int64_t largestOpenFileUnder(const std::string& folder) {
    int64_t largest = -1;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lec;
        std::string target = fs::read_symlink(e.path(), lec).string();
        if (lec || target.compare(0, folder.size(), folder) != 0) continue;
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) largest = std::max<int64_t>(largest, st.st_size);
    }
    return largest;
}

struct Completion {
    std::string id;
    bool ok = false;
    int errorCode = 0;
    int status = 0;
    bool onMainThread = false;
    std::string error;
};

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = lhtest::useTestPlatform(bundle.path(), home.path());
        ASSERT_TRUE(server.start());
        downloader = std::make_unique<Downloader>();
        downloader->onFileTaskSuccess = [this](const DownloadTask& task) {
            done.push_back({task.identifier, true, 0, 0, fnd::RunLoop::isMainThread(), ""});
        };
        downloader->onTaskError = [this](const DownloadTask& task, int code, int status, const std::string& error) {
            done.push_back({task.identifier, false, code, status, fnd::RunLoop::isMainThread(), error});
        };
    }
    void TearDown() override {
        downloader.reset();
        fnd::RunLoopTestEnvironment().reset();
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
    // Far longer than the 16384 bytes libcurl passes to one write callback by default, so the body
    // has to be put together from several pieces.
    server.put("/two", std::string(200000, 'x'));
    // No body byte ever arrives for this one, yet a file must still appear at its storage path.
    server.put("/three", "");
    // Neither folder exists yet; the downloads have to create them.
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
    // The empty third body could overtake the long second one if completions were reported as
    // transfers end rather than in task order.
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
    // The two failures differ in kind: 0 breaks the body off after a 200 header, as the table
    // below expects, while 500 is answered as a plain HTTP status.
    server.failNext("/cut", 0);
    server.put("/error", "body");
    server.failNext("/error", 500);
    std::string refusedUrl;
    {
        // Started only to obtain a port that was free a moment ago; the URL has to be read while
        // the server still lives.
        amtest::AssetServer closed;
        ASSERT_TRUE(closed.start());
        refusedUrl = closed.url("/x");
    }  // nothing listens on that port now

    struct Case {
        std::string url;
        int errorCode;
        int status;
    };
    // An HTTP error gives kErrorHTTP with the server's status, while a transport error gives
    // libcurl's own code. Status is 0 where no response came at all; "/cut" reports 200 because
    // its header arrived before the body stopped short. The file: URL must be refused as a
    // protocol, whether or not the named file exists.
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
        // Old content makes a premature write visible: opening the target directly would truncate
        // it, and "previous" would be gone after the failure.
        ASSERT_TRUE(fnd::FileManager::defaultManager().writeAtomically(target, "previous"));
        downloader->createDownloadFileTask(c.url, target, "asset");
        ASSERT_TRUE(amtest::runMainUntil([&] { return !done.empty(); })) << c.url;
        ASSERT_EQ(done.size(), 1u);
        EXPECT_FALSE(done[0].ok) << c.url;
        EXPECT_EQ(done[0].errorCode, c.errorCode) << c.url;
        EXPECT_EQ(done[0].status, c.status) << c.url;
        EXPECT_EQ(lhtest::readFile(target), "previous") << c.url;
        // The target must be the sole entry, so a partly written temporary file has to be removed
        // on failure too.
        EXPECT_EQ(filesIn(folder), std::vector<std::string>{"asset.bin"}) << c.url;
    }
}

// While the first task's answer is held, the other tasks still go out and arrive, over a few
// connections used again and again; their completions wait for the first one, then all come in
// task order.
TEST_F(DownloaderTest, TransfersOverlapOnKeptConnectionsAndCompleteInTaskOrder) {
    constexpr int kTasks = 40;
    std::vector<std::string> order;
    server.hold("/t0");
    for (int i = 0; i < kTasks; ++i) {
        const std::string id = "t" + std::to_string(i);
        if (i % 7 != 3) server.put("/" + id, "body " + id);  // every seventh is missing: a 404
        DownloadTask task;
        task.identifier = id;
        task.requestURL = server.url("/" + id);
        task.storagePath = store.path() + "/files/" + id;
        task.storageRoot = store.path() + "/";
        downloader->createDownloadFileTask(task);
        order.push_back(id);
    }
    // Every later body lands at its path while the first one waits (a body renamed into place
    // is whole), and yet no completion is told before the first one's.
    ASSERT_TRUE(pollUntil([&] {
        for (int i = 1; i < kTasks; ++i)
            if (i % 7 != 3 && !fs::exists(store.path() + "/files/t" + std::to_string(i))) return false;
        return server.requests().size() == kTasks;
    })) << server.requests().size();
    EXPECT_EQ(server.waiting(), 1);
    EXPECT_TRUE(done.empty());

    server.release();
    ASSERT_TRUE(pollUntil([&] { return done.size() == kTasks; }));
    std::vector<std::string> got;
    for (size_t i = 0; i < done.size(); ++i) {
        got.push_back(done[i].id);
        EXPECT_EQ(done[i].ok, i % 7 != 3) << done[i].id;
        EXPECT_TRUE(done[i].onMainThread);
    }
    EXPECT_EQ(got, order);
    EXPECT_EQ(lhtest::readFile(store.path() + "/files/t0"), "body t0");
    EXPECT_EQ(lhtest::readFile(store.path() + "/files/t39"), "body t39");
    EXPECT_LE(server.connections(), static_cast<size_t>(Downloader::kMaxTransfers));
    EXPECT_GE(server.connections(), 2u);
}

// A body longer than its bound (the expected size; else its Content-Length; else its limit)
// stops as soon as it passes it, with nothing beyond the bound ever written, and its task fails;
// a declared length above the limit fails before any byte is written. The server streams 300 MiB
// and pauses after a while: a download that kept writing would be caught holding a file past
// its bound.
TEST_F(DownloaderTest, ABodyPastItsBoundStopsAtOnceAndNothingBeyondTheBoundIsWritten) {
    constexpr uint64_t kHuge = uint64_t{300} << 20;
    constexpr int64_t kMiB = 1 << 20;
    struct Case {
        const char* name;
        int64_t size;     // the task's expected size
        int64_t maxSize;  // the task's limit (0: the downloader's own)
        uint64_t bytes;   // what the server sends
        bool declareLength;
        bool ok;
        int64_t bound;  // the most that may be written
        std::string error;
    };
    const Case cases[] = {
        {"size 10, 300 MiB with a length", 10, 0, kHuge, true, false, 10,
         "the body has more than 10 bytes, the manifest says 10"},
        {"size 10, 300 MiB chunked", 10, 0, kHuge, false, false, 10, "the body has more than 10 bytes, the manifest says 10"},
        {"no size, limit 1 MiB, 300 MiB chunked", 0, kMiB, kHuge, false, false, kMiB,
         "the body has more than 1048576 bytes, the most allowed is 1048576"},
        {"no size, limit 1 MiB, 300 MiB with a length", 0, kMiB, kHuge, true, false, 0,
         "the response declares 314572800 bytes, the most allowed is 1048576"},
        {"no size, the downloader's limit, 300 MiB with a length", 0, 0, kHuge, true, false, 0,
         "the response declares 314572800 bytes, the most allowed is " + std::to_string(Downloader::kDefaultMaxSize)},
        {"size 10, 10 bytes", 10, 0, 10, false, true, 10, ""},
        {"no size, limit 1 MiB, 1 MiB chunked", 0, kMiB, kMiB, false, true, kMiB, ""},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        done.clear();
        const std::string path = "/stream" + std::to_string(row++);
        const std::string folder = store.path() + path;
        server.stream(path, c.bytes, c.declareLength, 4 * kMiB);
        DownloadTask task;
        task.identifier = path;
        task.requestURL = server.url(path);
        task.storagePath = folder + "/asset.bin";
        task.expectedSize = c.size;
        task.maxSize = c.maxSize;
        downloader->createDownloadFileTask(task);
        int64_t largest = 0;
        ASSERT_TRUE(pollUntil([&] {
            largest = std::max(largest, largestOpenFileUnder(folder));
            return !done.empty() || largest > c.bound;
        }));
        server.release();
        ASSERT_TRUE(pollUntil([&] { return !done.empty(); }));
        EXPECT_LE(largest, c.bound);
        EXPECT_EQ(done[0].ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(done[0].errorCode, Downloader::kErrorVerification);
            EXPECT_EQ(done[0].status, 200);
            EXPECT_EQ(done[0].error, c.error);
            EXPECT_TRUE(filesIn(folder).empty());
            // The server stopped long before the whole body: the download ended its connection.
            EXPECT_TRUE(pollUntil([&] { return server.streamEnded(path); }));
            EXPECT_LT(server.streamed(path), uint64_t{32} << 20);
        } else {
            std::error_code ec;
            EXPECT_EQ(static_cast<int64_t>(fs::file_size(folder + "/asset.bin", ec)), c.bound);
        }
    }
}

// The folders of tasks are kept open while transfers follow one another; one removed (and
// made again) meanwhile is opened again, so the next body lands where it is seen, not in the
// removed folder.
TEST_F(DownloaderTest, AFolderRemovedWhileTransfersRunIsOpenedAgain) {
    server.put("/slow", "slow");
    server.put("/one", "one");
    server.put("/two", "two");
    server.hold("/slow");
    auto task = [&](const std::string& id, const std::string& relative) {
        DownloadTask t;
        t.identifier = id;
        t.requestURL = server.url("/" + id);
        t.storagePath = store.path() + "/" + relative;
        t.storageRoot = store.path() + "/";
        return t;
    };
    downloader->createDownloadFileTask(task("slow", "x/slow"));  // keeps the transfers going
    downloader->createDownloadFileTask(task("one", "a/one"));
    ASSERT_TRUE(pollUntil([&] { return fs::exists(store.path() + "/a/one"); }));
    fs::remove_all(store.path() + "/a");
    fs::create_directories(store.path() + "/a");
    downloader->createDownloadFileTask(task("two", "a/two"));
    EXPECT_TRUE(pollUntil([&] { return fs::exists(store.path() + "/a/two"); }, 10));
    server.release();
    ASSERT_TRUE(pollUntil([&] { return done.size() == 3; }));
    for (const auto& c : done) EXPECT_TRUE(c.ok) << c.id;
    EXPECT_EQ(lhtest::readFile(store.path() + "/a/two"), "two");
    EXPECT_EQ(lhtest::readFile(store.path() + "/x/slow"), "slow");
}

// A body written at its own path as it arrives (an update's unit) is removed when its task
// fails, and a file already at the path stays as it was until a body replaces it whole.
TEST_F(DownloaderTest, ABodyWrittenInPlaceLeavesNothingWhenItFails) {
    server.put("/cut", std::string(5000, 'c'));
    server.put("/long", std::string(50, 'l'));
    server.put("/good", "good body");
    struct Case {
        const char* name;
        std::string path;
        int64_t size;
        std::string previous;  // "" for no file at the path before
        bool ok;
    };
    const Case cases[] = {
        {"cut off", "/cut", 5000, "", false},          {"missing", "/missing", 0, "", false},
        {"longer than its size", "/long", 10, "", false}, {"whole", "/good", 9, "", true},
        {"cut off over a file", "/cut", 5000, "previous", false}, {"whole over a file", "/good", 9, "previous", true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        done.clear();
        if (c.path == "/cut") server.failNext("/cut", 0);
        const std::string folder = store.path() + "/inplace" + std::to_string(row++);
        fs::create_directories(folder);
        if (!c.previous.empty()) std::ofstream(folder + "/asset.bin") << c.previous;
        DownloadTask task;
        task.identifier = c.name;
        task.requestURL = server.url(c.path);
        task.storagePath = folder + "/asset.bin";
        task.storageRoot = store.path() + "/";
        task.expectedSize = c.size;
        task.writeInPlace = true;
        downloader->createDownloadFileTask(task);
        ASSERT_TRUE(pollUntil([&] { return !done.empty(); }));
        EXPECT_EQ(done[0].ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(lhtest::readFile(folder + "/asset.bin"), "good body");
            EXPECT_EQ(filesIn(folder), std::vector<std::string>{"asset.bin"});
        } else if (c.previous.empty()) {
            EXPECT_TRUE(filesIn(folder).empty());
        } else {
            EXPECT_EQ(lhtest::readFile(folder + "/asset.bin"), c.previous);
            EXPECT_EQ(filesIn(folder), std::vector<std::string>{"asset.bin"});
        }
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
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_TRUE(done.empty());
    auto requests = server.requests();
    std::sort(requests.begin(), requests.end());
    std::sort(running.begin(), running.end());
    EXPECT_EQ(requests, running);  // the waiting tasks were never sent
    EXPECT_TRUE(filesIn(store.path()).empty());
}

}  // namespace
