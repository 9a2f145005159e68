/*
 * Checks a library wrapper that opens a shared library when it is first needed and looks up
 * functions by name. The first test uses the real zlib from several threads, the second a library
 * that does not exist; captured log lines show whether failure was reported.
 */
#include "foundation/LoadedLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/Log.h"

namespace {

class LoadedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { fnd::LogSink::startCapture(false); }
    void TearDown() override { fnd::LogSink::clearCaptured(); }
};

TEST_F(LoadedLibraryTest, OpensTheLibraryAtTheFirstLookupAndCallsItsOwnFunction) {
    fnd::LoadedLibrary zlib("libz.so.1", "test: zlib");
    using Version = const char* (*)();
    // Several threads ask at once; every one gets the same function.
    std::vector<Version> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector sized beforehand, and all are joined before
    // the reads, so seen needs no lock.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = zlib.function<Version>("zlibVersion"); });
    for (auto& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (Version v : seen) EXPECT_EQ(v, seen[0]);
    EXPECT_EQ(std::string(seen[0]()).substr(0, 2), "1.");
    EXPECT_TRUE(zlib.available());
    // An unknown function in a loaded library gives null without a log line, as the check below
    // confirms.
    EXPECT_EQ(zlib.function<Version>("noSuchFunctionInZlib"), nullptr);
    EXPECT_TRUE(fnd::LogSink::captured().empty());
}

TEST_F(LoadedLibraryTest, ALibraryThatIsNotThereGivesNullAndOneLogLine) {
    fnd::LoadedLibrary missing("libnot-installed-anywhere.so.7", "test: the missing library");
    EXPECT_FALSE(missing.available());
    EXPECT_EQ(missing.function<void (*)()>("anything"), nullptr);
    EXPECT_EQ(missing.function<void (*)()>("anythingElse"), nullptr);
    auto lines = fnd::LogSink::captured();
    // Three requests were made but only one line is logged, so the failure is reported once and
    // not at each lookup.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("test: the missing library could not be loaded: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("libnot-installed-anywhere.so.7"), std::string::npos) << lines[0];
}

}  // namespace
