/*
 * Checks that net::ResponseBodyPool hands the storage of finished response bodies out again,
 * within its limits on size and number. Reuse is proved by comparing the data pointers of strings
 * before and after a round through the pool, first directly and then through a real download. The
 * pool is one object for the process, so the fixture empties it before and after each test.
 */
#include <gtest/gtest.h>

#include <future>

#include "net/ResponseBodyPool.h"
#include "net/URLSession.h"
#include "platform/net/LoopbackServer.h"

namespace {

using net::ResponseBodyPool;

class ResponseBodyPoolTest : public ::testing::Test {
protected:
    void SetUp() override { pool.resetForTesting(); }
    void TearDown() override { pool.resetForTesting(); }
    ResponseBodyPool& pool = ResponseBodyPool::shared();
};

TEST_F(ResponseBodyPoolTest, StorageGivenBackIsTakenAgainWithinTheBounds) {
    const size_t mib = size_t{1} << 20;
    std::string a = pool.take(mib);
    EXPECT_GE(a.capacity(), mib);
    EXPECT_EQ(pool.reuses(), 0u);
    // Fits the capacity already reserved, so the text does not move to other storage and the
    // pointer taken next stays good.
    a.assign(mib, 'x');
    const char* storage = a.data();
    pool.give(std::move(a));
    EXPECT_EQ(pool.keptCount(), 1u);
    std::string b = pool.take(mib / 2);  // a kept buffer large enough
    EXPECT_EQ(b.data(), storage);
    EXPECT_TRUE(b.empty());  // contents dropped
    EXPECT_EQ(pool.reuses(), 1u);
    EXPECT_EQ(pool.keptCount(), 0u);

    struct Case {
        const char* name;
        size_t bytes;
        bool kept;
    } cases[] = {
        {"below the smallest size", ResponseBodyPool::kMinBytes / 2, false},
        {"above the byte bound", ResponseBodyPool::kMaxKeptBytes + 1, false},
        {"an ordinary large body", 2 * mib, true},
    };
    for (const auto& c : cases) {
        pool.resetForTesting();
        std::string s;
        s.reserve(c.bytes);
        pool.give(std::move(s));
        EXPECT_EQ(pool.keptCount(), c.kept ? 1u : 0u) << c.name;
    }
    // The smallest that fits is taken; no more buffers or bytes than the bounds are kept.
    pool.resetForTesting();
    // With 4 MiB and 2 MiB kept, a request for 1 MiB has to get the smaller one. The larger is
    // given first, so taking the first that fits would fail.
    for (size_t n : {4 * mib, 2 * mib}) {
        std::string s;
        s.reserve(n);
        pool.give(std::move(s));
    }
    EXPECT_LT(pool.take(mib).capacity(), 4 * mib);
    pool.resetForTesting();
    // Four buffers too many are offered; at 1 MiB each, the bound on their number is reached
    // before the one on bytes.
    for (size_t i = 0; i < ResponseBodyPool::kMaxBuffers + 4; ++i) {
        std::string s;
        s.reserve(mib);
        pool.give(std::move(s));
    }
    EXPECT_EQ(pool.keptCount(), ResponseBodyPool::kMaxBuffers);
    EXPECT_LE(pool.keptBytes(), ResponseBodyPool::kMaxKeptBytes);
}

TEST_F(ResponseBodyPoolTest, ABodyOfAnnouncedLengthLandsInStorageGivenBack) {
    lhtest::LoopbackServer server("127.0.0.2");
    const std::string body(300 * 1024, 'm');
    server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/octet-stream"); });
    ASSERT_TRUE(server.start());
    auto session = net::URLSession::sessionWithConfiguration(net::URLSessionConfiguration::defaultSessionConfiguration());
    net::URLRequest request;
    request.url = server.url("/big");
    request.timeoutInterval = 10;
    std::string received;
    auto get = [&] {
        std::promise<void> done;
        session
            ->dataTaskWithRequest(request, [&](std::string& data, const std::optional<net::HTTPURLResponse>&,
                                               const std::optional<net::NSError>&) {
                // The move comes before the promise is set, so the waiting thread sees the
                // finished string.
                received = std::move(data);  // the holder takes the storage
                done.set_value();
            })
            ->resume();
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    };
    get();
    ASSERT_EQ(received, body);
    const char* storage = received.data();
    pool.give(std::move(received));  // as an ArrayBuffer's store does when it is collected
    get();
    EXPECT_EQ(received, body);
    // The same address means the second body was written straight into the buffer given back, with
    // no copy into new storage.
    EXPECT_EQ(received.data(), storage);
    EXPECT_EQ(pool.reuses(), 1u);
}

}  // namespace
