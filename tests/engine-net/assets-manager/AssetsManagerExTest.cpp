/*
 * Runs whole hot updates of a stored folder against two local HTTP servers and compares events,
 * states, requests and the files left on disk. An update goes from the version manifest to the
 * project manifest, builds the download units, fetches them into a "_temp" folder beside the
 * storage folder and only then changes the storage folder. The fixture publishes version 2.0 on
 * origin; make() creates a manager whose events land in codes and events, and waitFor() runs the
 * main loop until a code appears. The later tests put lying servers, planted links, a second
 * manager and full disks in the way.
 */
#include "extensions/assets-manager/AssetsManagerEx.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "AssetServer.h"
#include "HotUpdateTestSupport.h"
#include "engine/cocos/platform/FileUtils.h"
#include "foundation/AtomicFile.h"
#include "foundation/FileManager.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

using cc::extension::AssetsManagerEx;
using cc::extension::DownloadState;
using cc::extension::DownloadUnits;
using cc::extension::EventAssetsManagerEx;
using cc::extension::Manifest;
using State = AssetsManagerEx::State;
using Code = EventAssetsManagerEx::EventCode;

namespace {
namespace fs = std::filesystem;

// The codes are kept as plain ints so that whole event sequences compare as vectors and print
// readably when they differ.
constexpr int NEW_VERSION = static_cast<int>(Code::NEW_VERSION_FOUND);
constexpr int UP_TO_DATE = static_cast<int>(Code::ALREADY_UP_TO_DATE);
constexpr int PROGRESS = static_cast<int>(Code::UPDATE_PROGRESSION);
constexpr int UPDATED = static_cast<int>(Code::ASSET_UPDATED);
constexpr int ERROR_UPDATING = static_cast<int>(Code::ERROR_UPDATING);
constexpr int FINISHED = static_cast<int>(Code::UPDATE_FINISHED);
constexpr int FAILED = static_cast<int>(Code::UPDATE_FAILED);

// A hall at version 1.0 stored in update/hall/, and a version 2.0 on the origin server that
// changes a.txt, keeps same.txt, adds new/b.txt (key "b") and drops old.txt.
class AssetsManagerExTest : public amtest::HotUpdateFixture {
protected:
    void SetUp() override {
        startWorld();
        storage = root.path() + "/update/hall/";
        localPath = root.write("bundle/project.manifest",
                               amtest::manifestJSON("1.0", origin.url("/pkg/"), origin.url("/project.manifest"),
                                                    origin.url("/version.manifest"),
                                                    {{"a.txt", "a1", 10}, {"old.txt", "o1", 3}, {"same.txt", "s1", 4}}));
        // The folder holds files but no project.manifest, so a manager made on it starts from the
        // bundle's 1.0. A project.manifest appearing there later is the sign that an update was
        // installed.
        root.write("update/hall/a.txt", "a v1");
        root.write("update/hall/old.txt", "old");
        root.write("update/hall/same.txt", "same");
        publish("2.0", origin.url("/pkg/"), kRemoteAssets);
        origin.put("/pkg/a.txt", "a v2");
        origin.put("/pkg/new/b.txt", "b v2");
        mirror.put("/pkg/a.txt", "A V2");  // the mirror's copies: other bytes of the same size
        mirror.put("/pkg/new/b.txt", "B V2");
    }
    void TearDown() override {
        // The managers go first, while the search paths and the run loop they worked with are
        // still in place.
        managers.clear();
        cc::FileUtils::getInstance()->resetSearchPaths();
        fnd::RunLoopTestEnvironment().reset();
    }
    static std::string upper(std::string s) {
        // std::toupper() is defined only for unsigned char values and EOF, hence the cast of a
        // possibly negative char.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }
    // The hall as it was before the update: its files and no newer manifest.
    void expectHallUnchanged(const std::string& why) {
        EXPECT_EQ(lhtest::readFile(storage + "a.txt"), "a v1") << why;
        EXPECT_TRUE(fs::exists(storage + "old.txt")) << why;
        EXPECT_FALSE(fs::exists(storage + "new/b.txt")) << why;
        EXPECT_FALSE(fs::exists(storage + "project.manifest")) << why;
    }

    // The version manifest carries the version with an empty asset list and the project manifest
    // has the assets, so a check that stops after the first file cannot build units. Both replace
    // what was published before, including a stream or a broken body set on those paths.
    void publish(const std::string& version, const std::string& packageUrl, const std::vector<amtest::AssetEntry>& assets) {
        origin.put("/version.manifest", amtest::manifestJSON(version, packageUrl, "", "", {}));
        origin.put("/project.manifest", amtest::manifestJSON(version, packageUrl, origin.url("/project.manifest"),
                                                             origin.url("/version.manifest"), assets));
    }

    // Starts a fresh event record, but earlier managers stay alive in the fixture and still write
    // to the same codes and events, so a test that runs two at once gives one of them a callback
    // of its own. The pointer stays good until managers is cleared. onEvent is not reset here.
    AssetsManagerEx* make(const std::string& storagePath = "", AssetsManagerEx::VersionCompareHandle handle = nullptr) {
        codes.clear();
        events.clear();
        const std::string path = storagePath.empty() ? storage : storagePath;
        auto manager = handle ? std::make_unique<AssetsManagerEx>(localPath, path, handle)
                              : std::make_unique<AssetsManagerEx>(localPath, path);
        AssetsManagerEx* am = manager.get();
        am->setEventCallback([this](const EventAssetsManagerEx& event) {
            codes.push_back(static_cast<int>(event.getEventCode()));
            events.push_back(event);
            if (onEvent) onEvent(event);
        });
        managers.push_back(std::move(manager));
        return am;
    }
    // Looks at the whole record, so a code that came earlier satisfies it at once. Clear codes
    // before waiting for the same code a second time.
    bool waitFor(int code) {
        return amtest::runMainUntil([&] { return std::find(codes.begin(), codes.end(), code) != codes.end(); });
    }
    // Every file under the test's root, relative to it.
    std::vector<std::string> allFiles() {
        // Folders are left out, so a leftover empty folder does not show here; the tests that care
        // check for it by path.
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(root.path()))
            if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root.path()).string());
        std::sort(files.begin(), files.end());
        return files;
    }

    // The sizes match the 4-byte bodies on both servers. Values such as "a2" are not MD5 digests,
    // so the bodies are not held against them; they only tell changed files from unchanged ones
    // and appear in the URLs. The last entry has a key, "b", that differs from its path.
    const std::vector<amtest::AssetEntry> kRemoteAssets = {
        {"a.txt", "a2", 4}, {"same.txt", "s1", 4}, {"b", "b1", 4, "new/b.txt"}};
    std::string storage;
    std::vector<std::unique_ptr<AssetsManagerEx>> managers;
    std::vector<int> codes;
    std::vector<EventAssetsManagerEx> events;
    // Called after the event is recorded, still inside the manager's callback, so it can look at
    // the manager at the very moment of the event.
    std::function<void(const EventAssetsManagerEx&)> onEvent;
};

TEST_F(AssetsManagerExTest, CheckUpdateBuildsTheUnitsBeforeNewVersionFoundAndTheUpdateReplacesTheHall) {
    // A package URL without a server, so only the host URL set below makes the unit URLs complete.
    publish("2.0", "/pkg/", kRemoteAssets);
    AssetsManagerEx* am = make();
    am->setHostUrl(mirror.url());
    State stateAtFound = State::UNINITED;
    DownloadUnits unitsAtFound;
    // State and units are copied inside the event; reading them after waitFor() would not prove
    // that they were ready before scripts heard of the version.
    onEvent = [&](const EventAssetsManagerEx& e) {
        if (e.getEventCode() != Code::NEW_VERSION_FOUND) return;
        stateAtFound = am->getState();
        unitsAtFound = am->getDownloadUnits();
    };
    am->checkUpdate();
    ASSERT_TRUE(waitFor(NEW_VERSION));
    EXPECT_EQ(stateAtFound, State::READY_TO_UPDATE);
    ASSERT_EQ(unitsAtFound.size(), 2u);  // old.txt is deleted, same.txt unchanged: no unit
    EXPECT_EQ(unitsAtFound.at("a.txt").srcUrl, mirror.url("/pkg/a.txt?md5=a2"));
    EXPECT_EQ(unitsAtFound.at("a.txt").storagePath, root.path() + "/update/hall_temp/a.txt");
    EXPECT_EQ(unitsAtFound.at("a.txt").size, 4);
    // The URL uses the path of the asset, not its key, while the unit itself is found under the
    // key.
    EXPECT_EQ(unitsAtFound.at("b").srcUrl, mirror.url("/pkg/new/b.txt?md5=b1"));
    EXPECT_EQ(unitsAtFound.at("b").storagePath, root.path() + "/update/hall_temp/new/b.txt");
    // The manifests come from the local manifest's URLs, never from the host.
    EXPECT_EQ(origin.requests(), (std::vector<std::string>{"/version.manifest", "/project.manifest"}));
    EXPECT_TRUE(mirror.requests().empty());

    am->update();
    ASSERT_TRUE(waitFor(FINISHED));
    // Each unit gives one UPDATED followed by one PROGRESS, and FINISHED comes after the last
    // pair.
    EXPECT_EQ(codes, (std::vector<int>{NEW_VERSION, UPDATED, PROGRESS, UPDATED, PROGRESS, FINISHED}));
    auto unitRequests = mirror.requests();  // the units are fetched side by side, in any order
    std::sort(unitRequests.begin(), unitRequests.end());
    EXPECT_EQ(unitRequests, (std::vector<std::string>{"/pkg/a.txt?md5=a2", "/pkg/new/b.txt?md5=b1"}));
    EXPECT_EQ(origin.requests().size(), 2u);
    // Index 4 is the second PROGRESS: two files of 4 bytes, so 8 bytes in total and 100 percent by
    // either count.
    const EventAssetsManagerEx& last = events[4];
    EXPECT_EQ(last.getPercent(), 100);
    EXPECT_EQ(last.getPercentByFile(), 100);
    EXPECT_EQ(last.getTotalBytes(), 8);
    EXPECT_EQ(last.getDownloadedFiles(), 2);
    EXPECT_EQ(last.getTotalFiles(), 2);

    EXPECT_EQ(am->getState(), State::UP_TO_DATE);
    EXPECT_EQ(am->getLocalManifest().getVersion(), "2.0");
    // The full list shows three things at once: old.txt is gone, the temporary folder is gone, and
    // the project manifest is the one file stored beside the assets.
    EXPECT_EQ(allFiles(), (std::vector<std::string>{"bundle/project.manifest", "update/hall/a.txt",
                                                    "update/hall/new/b.txt", "update/hall/project.manifest",
                                                    "update/hall/same.txt"}));
    EXPECT_EQ(lhtest::readFile(storage + "a.txt"), "A V2");
    Manifest cached;
    ASSERT_TRUE(cached.parseFile(storage + "project.manifest"));
    EXPECT_EQ(cached.getVersion(), "2.0");
    EXPECT_FALSE(cached.isUpdating());
    // The download marks used while updating do not reach the installed manifest, so the next
    // manager does not take it for an unfinished update.
    EXPECT_EQ(cached.getAssets().at("b").downloadState, DownloadState::UNMARKED);

    // The next manager of this folder starts from the stored 2.0 and finds nothing newer.
    AssetsManagerEx* next = make();
    EXPECT_EQ(next->getLocalManifest().getVersion(), "2.0");
    next->checkUpdate();
    ASSERT_TRUE(waitFor(UP_TO_DATE));
    EXPECT_EQ(codes, std::vector<int>{UP_TO_DATE});
}

TEST_F(AssetsManagerExTest, UnitUrlsJoinTheHostAndThePackageUrlAsTheyAre) {
    struct Case {
        std::string hostUrl;
        std::string packageUrl;
        std::string expected;  // of a.txt
    };
    const Case cases[] = {
        {"", origin.url("/pkg/"), origin.url("/pkg/a.txt?md5=a2")},
        {"http://h.example/", "/pkg/", "http://h.example//pkg/a.txt?md5=a2"},
        {"http://h.example", "pkg/", "http://h.examplepkg/a.txt?md5=a2"},
        {"http://h.example/cdn", "/pkg/", "http://h.example/cdn/pkg/a.txt?md5=a2"},
        {"no scheme ", "pkg/", "no scheme pkg/a.txt?md5=a2"},
    };
    int row = 0;
    for (const auto& c : cases) {
        publish("2.0", c.packageUrl, kRemoteAssets);
        // A folder of its own per row, so each manager begins at 1.0 with nothing left over.
        AssetsManagerEx* am = make(root.path() + "/row" + std::to_string(row++));
        am->setHostUrl(c.hostUrl);
        am->checkUpdate();
        // The test stops at the announcement, before a download, so hosts that do not exist are
        // fine here.
        ASSERT_TRUE(waitFor(NEW_VERSION)) << c.hostUrl;
        const DownloadUnits& units = am->getDownloadUnits();
        ASSERT_EQ(units.size(), 2u) << c.hostUrl;
        EXPECT_EQ(units.at("a.txt").srcUrl, c.expected);
        EXPECT_EQ(units.at("b").srcUrl, c.hostUrl + c.packageUrl + "new/b.txt?md5=b1");
    }
}

// A version manifest that cannot be fetched or read does not end the check: the project manifest
// decides instead. A project manifest that cannot be fetched or read does end it, with the state
// back at UNCHECKED. A version manifest that is not newer saves the second request.
TEST_F(AssetsManagerExTest, CheckUpdateEndsWithTheEventTheServersCallFor) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<int> codes;
        State state;
        std::vector<std::string> requests;
    };
    const std::vector<std::string> both = {"/version.manifest", "/project.manifest"};
    const int DOWNLOAD_MANIFEST = static_cast<int>(Code::ERROR_DOWNLOAD_MANIFEST);
    const int PARSE_MANIFEST = static_cast<int>(Code::ERROR_PARSE_MANIFEST);
    const Case cases[] = {
        {"version file of the same version", [&] { origin.put("/version.manifest", R"({"version": "1.0"})"); },
         {UP_TO_DATE}, State::UP_TO_DATE, {"/version.manifest"}},
        {"version file of an older version", [&] { origin.put("/version.manifest", R"({"version": "0.9.9"})"); },
         {UP_TO_DATE}, State::UP_TO_DATE, {"/version.manifest"}},
        {"no version file", [&] { origin.failNext("/version.manifest", 404); }, {NEW_VERSION}, State::READY_TO_UPDATE, both},
        {"version file not JSON", [&] { origin.put("/version.manifest", "<html>"); }, {NEW_VERSION},
         State::READY_TO_UPDATE, both},
        {"no project manifest", [&] { origin.failNext("/project.manifest", 503); }, {DOWNLOAD_MANIFEST},
         State::UNCHECKED, both},
        {"project manifest not JSON", [&] { origin.put("/project.manifest", "{{"); }, {PARSE_MANIFEST},
         State::UNCHECKED, both},
        {"project manifest of the same version",
         [&] { origin.put("/project.manifest", amtest::manifestJSON("1.0", "", "", "", {})); }, {UP_TO_DATE},
         State::UP_TO_DATE, both},
    };
    int row = 0;
    for (const auto& c : cases) {
        // Undoes what the row before put on the server. It has to come before arrange(), which
        // overwrites part of it.
        publish("2.0", origin.url("/pkg/"), kRemoteAssets);
        c.arrange();
        origin.clearRequests();
        AssetsManagerEx* am = make(root.path() + "/row" + std::to_string(row++));
        am->checkUpdate();
        ASSERT_TRUE(amtest::runMainUntil([&] { return !codes.empty(); })) << c.name;
        // Waiting stops at the first event; the drain gives a surplus second one the chance to
        // appear before the comparison.
        fnd::RunLoopTestEnvironment().drain();
        EXPECT_EQ(codes, c.codes) << c.name;
        EXPECT_EQ(am->getState(), c.state) << c.name;
        EXPECT_EQ(origin.requests(), c.requests) << c.name;
        if (c.state == State::UNCHECKED) {  // a failed check may be tried again
            // The single failure set by failNext() is used up by now, and publishing again repairs
            // the body that was not JSON, so the same manager can succeed.
            publish("2.0", origin.url("/pkg/"), kRemoteAssets);
            am->checkUpdate();
            ASSERT_TRUE(waitFor(NEW_VERSION)) << c.name;
        }
    }
}

TEST_F(AssetsManagerExTest, VersionsCompareNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.10", "1.9", 1}, {"1.0", "1", 0},    {"1.0.1", "1.0", 1}, {"2", "10", -1},
        {"1.a", "1.0", 0},  {"", "0", 0},       {"1.2", "1.2.0.0", 0}, {"0.9.9", "1", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AssetsManagerEx::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign; a result of 0 stays 0.
        EXPECT_EQ(AssetsManagerEx::compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }

    // A manager made with a compare handle asks it instead.
    std::vector<std::pair<std::string, std::string>> asked;
    // The handle answers "equal" to whatever it is asked, so the check ends as up to date although
    // 2.0 is published.
    AssetsManagerEx* am = make("", [&](const std::string& a, const std::string& b) {
        asked.emplace_back(a, b);
        return 0;
    });
    am->checkUpdate();
    ASSERT_TRUE(waitFor(UP_TO_DATE));
    // Asked once, with the local version first and the remote one second. A zero for the version
    // manifest ends the check before the project manifest is compared.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"1.0", "2.0"}}));
}

TEST_F(AssetsManagerExTest, AnEmptyDifferenceFinishesTheUpdateWithoutUnits) {
    // Version 2.0 lists the very assets of 1.0 with the same md5 values, so the comparison of the
    // two manifests yields nothing to fetch or delete.
    publish("2.0", "/pkg/", {{"a.txt", "a1", 10}, {"old.txt", "o1", 3}, {"same.txt", "s1", 4}});
    AssetsManagerEx* am = make();
    am->setHostUrl(mirror.url());
    am->checkUpdate();
    ASSERT_TRUE(waitFor(NEW_VERSION));
    // With no units the update is completed inside the check, so FINISHED comes before
    // NEW_VERSION, and the state is already UP_TO_DATE without a call to update().
    EXPECT_EQ(codes, (std::vector<int>{FINISHED, NEW_VERSION}));
    EXPECT_TRUE(am->getDownloadUnits().empty());
    EXPECT_EQ(am->getState(), State::UP_TO_DATE);
    EXPECT_TRUE(mirror.requests().empty());
    EXPECT_EQ(am->getLocalManifest().getVersion(), "2.0");
    // old.txt stays this time because 2.0 still lists it; the only new file is the manifest.
    EXPECT_EQ(allFiles(), (std::vector<std::string>{"bundle/project.manifest", "update/hall/a.txt",
                                                    "update/hall/old.txt", "update/hall/project.manifest",
                                                    "update/hall/same.txt"}));
}

TEST_F(AssetsManagerExTest, UnitsCutOffMidResponseFailTheUpdateAndAreFetchedAgain) {
    // Status 0 makes the server declare more bytes than it sends, once. The retry further down
    // gets the whole body.
    origin.failNext("/pkg/new/b.txt", 0);
    AssetsManagerEx* am = make();
    am->update();  // checks first, then downloads without announcing the version
    ASSERT_TRUE(waitFor(FAILED));
    // The failed unit has an error in place of its UPDATED and PROGRESS pair, and FAILED comes
    // once at the end, after the other unit has been dealt with.
    EXPECT_EQ(codes, (std::vector<int>{UPDATED, PROGRESS, ERROR_UPDATING, FAILED}));
    EXPECT_EQ(events[2].getAssetId(), "b");
    EXPECT_EQ(events[2].getCURLECode(), CURLE_PARTIAL_FILE);
    EXPECT_EQ(am->getState(), State::FAIL_TO_UPDATE);
    // Nothing reaches the hall before every unit has arrived.
    EXPECT_EQ(lhtest::readFile(storage + "a.txt"), "a v1");
    EXPECT_TRUE(fs::exists(storage + "old.txt"));
    EXPECT_FALSE(fs::exists(root.path() + "/update/hall_temp/new/b.txt"));
    Manifest temp;
    // The manifest in the temporary folder records the outcome per asset. That record is what lets
    // a later attempt skip a.txt.
    ASSERT_TRUE(temp.parseFile(root.path() + "/update/hall_temp/project.manifest.temp"));
    EXPECT_TRUE(temp.isUpdating());
    EXPECT_EQ(temp.getAssets().at("a.txt").downloadState, DownloadState::SUCCESSED);
    EXPECT_EQ(temp.getAssets().at("b").downloadState, DownloadState::UNSTARTED);

    // The record still holds the FAILED run; without clearing it the sequence below would include
    // the old events.
    codes.clear();
    am->downloadFailedAssets();
    ASSERT_TRUE(waitFor(FINISHED));
    EXPECT_EQ(codes, (std::vector<int>{UPDATED, PROGRESS, FINISHED}));
    auto requests = origin.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/pkg/new/b.txt?md5=b1"), 2);
    // One request for a.txt over both attempts: the retry takes the copy already in the temporary
    // folder.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/pkg/a.txt?md5=a2"), 1);
    EXPECT_EQ(lhtest::readFile(storage + "new/b.txt"), "b v2");
    EXPECT_EQ(lhtest::readFile(storage + "a.txt"), "a v2");
    EXPECT_FALSE(fs::exists(storage + "old.txt"));
    EXPECT_FALSE(fs::exists(root.path() + "/update/hall_temp"));
}

// An unfinished update is picked up by a new manager from the temporary manifest. Its unit URLs
// are built from the package URL and the path alone, with neither the host nor the md5 query of a
// first attempt.
TEST_F(AssetsManagerExTest, AResumedUpdateFetchesTheRestFromThePackageUrlAlone) {
    origin.failNext("/pkg/new/b.txt", 404);
    make()->update();
    ASSERT_TRUE(waitFor(FAILED));
    // Destroying the manager leaves the temporary folder and its manifest on disk, which is all
    // the next manager has to go by.
    managers.clear();  // the app ends with the update unfinished
    origin.clearRequests();

    AssetsManagerEx* am = make();
    am->setHostUrl(mirror.url());
    am->checkUpdate();
    ASSERT_TRUE(waitFor(NEW_VERSION));
    EXPECT_TRUE(am->isResuming());
    const DownloadUnits& units = am->getDownloadUnits();
    ASSERT_EQ(units.size(), 1u);
    // Still the origin's URL, although the host was set to the mirror before the check.
    EXPECT_EQ(units.at("b").srcUrl, origin.url("/pkg/new/b.txt"));
    EXPECT_EQ(units.at("b").storagePath, root.path() + "/update/hall_temp/new/b.txt");

    am->update();
    ASSERT_TRUE(waitFor(FINISHED));
    EXPECT_EQ(codes, (std::vector<int>{NEW_VERSION, UPDATED, PROGRESS, FINISHED}));
    // The totals count what this run has to fetch, one file of 4 bytes, and not the a.txt that
    // arrived before.
    EXPECT_EQ(events[2].getTotalFiles(), 1);
    EXPECT_EQ(events[2].getTotalBytes(), 4);
    // The manifests are asked for again even when resuming; of the units only the missing one is.
    EXPECT_EQ(origin.requests(), (std::vector<std::string>{"/version.manifest", "/project.manifest", "/pkg/new/b.txt"}));
    EXPECT_TRUE(mirror.requests().empty());
    EXPECT_EQ(lhtest::readFile(storage + "a.txt"), "a v2");
    EXPECT_EQ(lhtest::readFile(storage + "new/b.txt"), "b v2");
    EXPECT_EQ(am->getLocalManifest().getVersion(), "2.0");
}

TEST_F(AssetsManagerExTest, AssetPathsThatClimbOutOrAreAbsoluteAreRefused) {
    const std::string absolute = root.path() + "/abs.txt";
    // Three ways out of the folder: a leading "..", an absolute path given under a harmless key,
    // and a path that goes into "new" and then climbs three levels, which ends two above the
    // storage folder.
    publish("2.0", origin.url("/pkg/"),
            {{"a.txt", "a2", 4},
             {"same.txt", "s1", 4},
             {"../escape.txt", "e", 1},
             {"abs", "x", 1, absolute},
             {"up", "u", 1, "new/../../../up.txt"}});
    // The server would answer for these paths, so their absence on disk comes from the refusal and
    // not from a 404.
    for (const char* path : {"/escape.txt", "/pkg/escape.txt", "/up.txt", "/pkg/up.txt"}) origin.put(path, "outside");
    AssetsManagerEx* am = make();
    am->update();
    ASSERT_TRUE(waitFor(FINISHED));
    for (const std::string& path : {std::string("../escape.txt"), absolute, std::string("new/../../../up.txt")})
        EXPECT_TRUE(fnd::LogSink::contains(
            "AssetsManagerEx: refused the asset path that leaves the storage folder: " + path))
            << path;
    // Only a.txt is left to fetch: same.txt has not changed and the refused entries get no unit.
    // The update still finishes.
    EXPECT_EQ(am->getDownloadUnits().size(), 1u);
    EXPECT_EQ(allFiles(), (std::vector<std::string>{"bundle/project.manifest", "update/hall/a.txt",
                                                    "update/hall/project.manifest", "update/hall/same.txt"}));
    // The refused entries are dropped from the installed manifest as well, leaving a.txt and
    // same.txt.
    EXPECT_EQ(am->getLocalManifest().getAssets().size(), 2u);
}

// Both a missing file and one that is not JSON leave the manager in UNINITED. It stays there
// through the calls, and the servers get no request.
TEST_F(AssetsManagerExTest, WithoutALocalManifestEveryCallReportsIt) {
    const std::string notJSON = root.write("broken.manifest", "not json");
    for (const std::string& manifest : {root.path() + "/missing.manifest", notJSON}) {
        AssetsManagerEx am(manifest, storage);
        std::vector<int> seen;
        am.setEventCallback([&](const EventAssetsManagerEx& e) { seen.push_back(static_cast<int>(e.getEventCode())); });
        EXPECT_EQ(am.getState(), State::UNINITED) << manifest;
        am.checkUpdate();
        am.update();
        am.prepareUpdate();
        am.downloadFailedAssets();
        fnd::RunLoopTestEnvironment().drain();
        const int none = static_cast<int>(Code::ERROR_NO_LOCAL_MANIFEST);
        // Four calls give two events, so not each of them reports the missing manifest.
        EXPECT_EQ(seen, (std::vector<int>{none, none})) << manifest;
        EXPECT_EQ(am.getState(), State::UNINITED) << manifest;
    }
    EXPECT_TRUE(fnd::LogSink::contains("AssetsManagerEx: no local manifest file found: " + root.path() + "/missing.manifest"));
    EXPECT_TRUE(origin.requests().empty());
}

TEST_F(AssetsManagerExTest, UnitsThatAreNotWhatTheManifestSaysFailAndNothingIsInstalled) {
    const std::string body = "b v2";
    struct Case {
        const char* name;
        std::vector<amtest::AssetEntry> assets;
        std::function<void()> serve;
        bool lands;
    };
    // A unit is held against the size and the MD5 its manifest gives. The first row sends 2 of 4
    // bytes over a connection that simply closes, which HTTP cannot tell from a complete body, so
    // the size has to catch it. The MD5 is compared without regard to case. Size 0 means no size
    // is known, and "b1" is no digest, so the last row has nothing to fail on and lands.
    const Case cases[] = {
        {"a body cut short with no length", kRemoteAssets, [&] { origin.cutNextWithoutLength("/pkg/new/b.txt"); }, false},
        {"a body longer than the size", {{"a.txt", "a2", 4}, {"same.txt", "s1", 4}, {"b", "b1", 3, "new/b.txt"}}, [] {},
         false},
        {"a body shorter than the size", {{"a.txt", "a2", 4}, {"same.txt", "s1", 4}, {"b", "b1", 40, "new/b.txt"}},
         [] {}, false},
        {"a body with another MD5",
         {{"a.txt", "a2", 4}, {"same.txt", "s1", 4}, {"b", lhtest::md5Hex("b v3"), 4, "new/b.txt"}}, [] {}, false},
        {"a body with its MD5 in capitals",
         {{"a.txt", "a2", 4}, {"same.txt", "s1", 4}, {"b", upper(lhtest::md5Hex(body)), 4, "new/b.txt"}}, [] {}, true},
        {"no size and an md5 that is no digest", {{"a.txt", "a2", 4}, {"same.txt", "s1", 4}, {"b", "b1", 0, "new/b.txt"}},
         [] {}, true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage = root.path() + "/lie" + std::to_string(row++) + "/";
        // root.write() takes a path relative to the root, so the root and its slash are cut off
        // the front.
        root.write(storage.substr(root.path().size() + 1) + "a.txt", "a v1");
        root.write(storage.substr(root.path().size() + 1) + "old.txt", "old");
        publish("2.0", origin.url("/pkg/"), c.assets);
        c.serve();
        AssetsManagerEx* am = make(storage);
        am->update();
        ASSERT_TRUE(amtest::runMainUntil([&] {
            // Stops at either ending, so a row that goes the wrong way fails on its codes instead
            // of running into the time limit.
            return std::count(codes.begin(), codes.end(), FINISHED) + std::count(codes.begin(), codes.end(), FAILED) > 0;
        }));
        if (c.lands) {
            EXPECT_EQ(codes.back(), FINISHED);
            EXPECT_EQ(lhtest::readFile(storage + "new/b.txt"), body);
            continue;
        }
        // a.txt comes first in unit order and arrives whole, yet it is not installed, because one
        // bad unit stops the whole installation.
        EXPECT_EQ(codes, (std::vector<int>{UPDATED, PROGRESS, ERROR_UPDATING, FAILED}));
        EXPECT_EQ(events[2].getAssetId(), "b");
        EXPECT_EQ(am->getState(), State::FAIL_TO_UPDATE);
        expectHallUnchanged(c.name);
        // The temporary folder is the storage path without its final slash plus "_temp". The
        // rejected body must not remain there, or a retry could take it for a good copy.
        EXPECT_FALSE(fs::exists(storage.substr(0, storage.size() - 1) + "_temp/new/b.txt"));
        // The next launch still sees the old version and finds the update again.
        AssetsManagerEx* next = make(storage);
        EXPECT_EQ(next->getLocalManifest().getVersion(), "1.0");
        next->checkUpdate();
        ASSERT_TRUE(waitFor(NEW_VERSION));
    }
}

// The units download side by side, yet the scripts hear of them one by one in unit order, as
// from a download of one unit after another: a unit whose answer is held holds back the events
// of those behind it, not their transfers.
TEST_F(AssetsManagerExTest, UnitEventsComeOneByOneInUnitOrderWhileTheDownloadsOverlap) {
    constexpr int kUnits = 24;
    std::vector<amtest::AssetEntry> assets;
    for (int i = 0; i < kUnits; ++i) {
        // Two digits with a leading zero make the order of the keys as text the same as the order
        // of the numbers.
        char key[16];
        std::snprintf(key, sizeof key, "u%02d", i);
        const std::string body = "body of " + std::string(key);
        // Real digests and sizes, so a body delivered to the wrong unit would be noticed.
        assets.push_back({key, lhtest::md5Hex(body), static_cast<double>(body.size()), std::string("pack/") + key});
        origin.put(std::string("/pkg/pack/") + key, body);
    }
    publish("2.0", origin.url("/pkg/"), assets);
    // Only the first unit is held; the other 23 can complete and have their events kept back.
    origin.hold("/pkg/pack/u00");
    AssetsManagerEx* am = make();
    am->checkUpdate();
    ASSERT_TRUE(waitFor(NEW_VERSION));
    // The two manifest requests are removed from the log, so the count below is of units alone.
    origin.clearRequests();
    codes.clear();
    events.clear();
    am->update();
    // Every unit is asked for while the first one is held, and nobody hears of any of them yet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition lies on the server's side, so the main loop is pumped by hand, with a deadline
    // in case the downloads do not overlap.
    while (origin.requests().size() < kUnits && std::chrono::steady_clock::now() < deadline) {
        fnd::RunLoopTestEnvironment().drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(origin.requests().size(), static_cast<size_t>(kUnits));
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_TRUE(codes.empty());

    origin.release();
    ASSERT_TRUE(waitFor(FINISHED));
    // Two events for each of the 24 units and one FINISHED, 49 in all.
    ASSERT_EQ(codes.size(), 2u * kUnits + 1);
    for (int i = 0; i < kUnits; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "u%02d", i);
        SCOPED_TRACE(key);
        EXPECT_EQ(codes[2 * i], UPDATED);
        EXPECT_EQ(codes[2 * i + 1], PROGRESS);
        EXPECT_EQ(events[2 * i].getAssetId(), key);
        // The count of files goes up by exactly one per unit, whatever order the transfers ended
        // in.
        EXPECT_EQ(events[2 * i + 1].getDownloadedFiles(), i + 1);
    }
    EXPECT_EQ(codes.back(), FINISHED);
    EXPECT_EQ(lhtest::readFile(storage + "pack/u23"), "body of u23");
}

// A server that sends far more than the manifest says neither fills the disk nor installs
// anything: on a small disk the lying unit fails for its size (not for want of room) with
// nothing beyond its size written, the others still arrive, and manifests and assets with no
// size stop at their limits.
TEST_F(AssetsManagerExTest, ALyingServerNeitherFillsTheDiskNorInstallsAnything) {
    // A disk of 2 MiB, against bodies of 300 MiB. Where mounting is not permitted the test is
    // skipped, not failed.
    lhtest::SmallDisk disk(2 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    auto usedBytes = [&] {
        struct statvfs st {};
        ::statvfs(disk.path().c_str(), &st);
        // Blocks in use times the block size, asked of the file system itself, so files that are
        // unlinked but still open count as well.
        return static_cast<int64_t>(st.f_blocks - st.f_bfree) * static_cast<int64_t>(st.f_frsize);
    };
    constexpr uint64_t kHuge = uint64_t{300} << 20;
    const int DOWNLOAD_MANIFEST = static_cast<int>(Code::ERROR_DOWNLOAD_MANIFEST);
    struct Case {
        const char* name;
        std::function<void(AssetsManagerEx*)> arrange;
        std::vector<int> codes;
        std::string error;
    };
    // In the asset rows a.txt is first in unit order, so its error precedes the events of the
    // other unit. The two kinds of message tell when the limit struck: a project manifest that
    // declares 300 MiB (314572800 bytes) is refused on the declared length, while a body with no
    // length is stopped once it passes the limit, for example 256 << 10 = 262144 bytes.
    const Case cases[] = {
        {"an asset of size 4 sent as 300 MiB with that length",
         [&](AssetsManagerEx*) { origin.stream("/pkg/a.txt", kHuge, true); },
         {ERROR_UPDATING, UPDATED, PROGRESS, FAILED}, "the body has more than 4 bytes, the manifest says 4"},
        {"an asset of size 4 sent as 300 MiB chunked", [&](AssetsManagerEx*) { origin.stream("/pkg/a.txt", kHuge, false); },
         {ERROR_UPDATING, UPDATED, PROGRESS, FAILED}, "the body has more than 4 bytes, the manifest says 4"},
        {"an asset with no size past its limit",
         [&](AssetsManagerEx* am) {
             publish("2.0", origin.url("/pkg/"), {{"a.txt", "a2", 0}, {"same.txt", "s1", 4}, {"b", "b1", 4, "new/b.txt"}});
             origin.stream("/pkg/a.txt", kHuge, false);
             am->setMaxUnsizedAssetSize(256 << 10);
         },
         {ERROR_UPDATING, UPDATED, PROGRESS, FAILED}, "the body has more than 262144 bytes, the most allowed is 262144"},
        {"a project manifest past the manifest limit",
         [&](AssetsManagerEx* am) {
             origin.stream("/project.manifest", kHuge, false);
             am->setMaxManifestSize(256 << 10);
         },
         {DOWNLOAD_MANIFEST}, "the body has more than 262144 bytes, the most allowed is 262144"},
        {"a project manifest declaring more than the default manifest limit",
         [&](AssetsManagerEx*) { origin.stream("/project.manifest", kHuge, true); }, {DOWNLOAD_MANIFEST},
         "the response declares 314572800 bytes, the most allowed is " +
             std::to_string(AssetsManagerEx::kDefaultMaxManifestSize)},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage = disk.path() + "/hall" + std::to_string(row++) + "/";
        fs::create_directories(storage);
        std::ofstream(storage + "a.txt") << "a v1";
        std::ofstream(storage + "old.txt") << "old";
        publish("2.0", origin.url("/pkg/"), kRemoteAssets);
        origin.put("/pkg/a.txt", "a v2");
        AssetsManagerEx* am = make(storage);
        // Has to follow publish() and put(), since put() on a path switches its stream off again,
        // and precede update(), since some rows set limits on the manager.
        c.arrange(am);
        const int64_t before = usedBytes();
        int64_t most = before;
        am->update();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // An error on the project manifest ends the run without a FAILED event, so it counts as an
        // ending of its own.
        auto ended = [&] {
            return std::find_if(codes.begin(), codes.end(), [&](int code) {
                       return code == FAILED || code == FINISHED || code == DOWNLOAD_MANIFEST;
                   }) != codes.end();
        };
        while (!ended() && std::chrono::steady_clock::now() < deadline) {
            fnd::RunLoopTestEnvironment().drain();
            // Sampled about once per millisecond while the update runs, because space that is used
            // and then given back would not show at the end.
            most = std::max(most, usedBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(ended());
        EXPECT_EQ(codes, c.codes);
        auto failure = std::find_if(events.begin(), events.end(), [](const EventAssetsManagerEx& e) {
            return e.getEventCode() == Code::ERROR_UPDATING || e.getEventCode() == Code::ERROR_DOWNLOAD_MANIFEST;
        });
        ASSERT_NE(failure, events.end());
        EXPECT_EQ(failure->getMessage(), c.error);
        if (failure->getEventCode() == Code::ERROR_UPDATING) {
            EXPECT_EQ(failure->getAssetId(), "a.txt");
            EXPECT_EQ(failure->getCURLECode(), cc::network::Downloader::kErrorVerification);
        }
        // Far from full at any moment: the disk had room for everything else all along.
        EXPECT_LT(most - before, 1 << 20);
        EXPECT_EQ(lhtest::readFile(storage + "a.txt"), "a v1");
        EXPECT_FALSE(fs::exists(storage + "project.manifest"));
        const std::string temp = storage.substr(0, storage.size() - 1) + "_temp/";
        EXPECT_FALSE(fs::exists(temp + "a.txt"));
        // Only the asset rows have more than one code. In those the honest unit must have arrived
        // in the temporary folder although the other one failed.
        if (c.codes.size() > 1) {
            EXPECT_EQ(lhtest::readFile(temp + "new/b.txt"), "b v2");
        }
        origin.put("/project.manifest", "");  // the streams end; the next row publishes again
        origin.put("/pkg/a.txt", "a v2");
        // These managers work in folders on the small disk, a local object that is gone before
        // TearDown() runs.
        managers.clear();
    }
}

// A folder that the hall does not have yet arrives whole; one that holds anything but this
// update's files in the temporary folder (a file or link put there by someone else) arrives
// file by file, without what was put there.
TEST_F(AssetsManagerExTest, NewFoldersArriveWholeOnlyWhenTheyHoldNothingButTheUpdatesFiles) {
    lhtest::TempDir outside{"lh-outside"};
    const std::vector<amtest::AssetEntry> assets = {{"a.txt", "a2", 4},          {"same.txt", "s1", 4},
                                                    {"b", "b1", 4, "new/b.txt"},  {"c", "c1", 4, "new/deep/c.txt"},
                                                    {"d", "d1", 4, "new/deep/d.txt"}};
    origin.put("/pkg/new/deep/c.txt", "c v2");
    origin.put("/pkg/new/deep/d.txt", "d v2");
    struct Case {
        const char* name;
        std::function<void(const std::string& temp)> plant;
    };
    // Each row adds something to the temporary folder that the manifest does not list. The first
    // row adds nothing and is the case in which the folder "new" may be moved as a whole.
    const Case cases[] = {
        {"nothing else", [](const std::string&) {}},
        {"a stray file", [](const std::string& temp) { std::ofstream(temp + "new/deep/stray.txt") << "stray"; }},
        {"a link", [&](const std::string& temp) { fs::create_directory_symlink(outside.path(), temp + "new/deep/out"); }},
        {"a stray folder", [](const std::string& temp) { fs::create_directories(temp + "new/empty"); }},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage = root.path() + "/whole" + std::to_string(row++) + "/";
        const std::string temp = storage.substr(0, storage.size() - 1) + "_temp/";
        root.write(storage.substr(root.path().size() + 1) + "a.txt", "a v1");
        publish("2.0", origin.url("/pkg/"), assets);
        AssetsManagerEx* am = make(storage);
        // Checking and updating are separate steps here so that the plant goes in between them,
        // after the check and before the downloads.
        am->checkUpdate();
        ASSERT_TRUE(waitFor(NEW_VERSION));
        fs::create_directories(temp + "new/deep");
        c.plant(temp);
        am->update();
        ASSERT_TRUE(waitFor(FINISHED));
        std::vector<std::string> files;
        // The iterator lists links without entering them, and the "@" added to a link's name would
        // make it stand out in the comparison.
        for (const auto& e : fs::recursive_directory_iterator(storage))
            files.push_back(fs::relative(e.path(), storage).string() + (e.is_symlink() ? "@" : ""));
        std::sort(files.begin(), files.end());
        // The same list for all four rows: neither the stray file, the link nor the empty folder
        // may reach the storage folder.
        EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "new", "new/b.txt", "new/deep", "new/deep/c.txt",
                                                   "new/deep/d.txt", "project.manifest"}));
        EXPECT_EQ(lhtest::readFile(storage + "new/deep/d.txt"), "d v2");
        // The temporary folder goes away with whatever was planted in it.
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_TRUE(fs::is_empty(outside.path()));
    }
}

TEST_F(AssetsManagerExTest, ASecondManagerOnTheSameFolderIsRefusedWhileTheFirstUpdates) {
    origin.hold("/pkg/a.txt");
    AssetsManagerEx* first = make();
    std::vector<int> firstCodes;
    // Replaces the callback set by make(), because the second make() clears the shared record and
    // both managers would write to it.
    first->setEventCallback([&](const EventAssetsManagerEx& e) { firstCodes.push_back(static_cast<int>(e.getEventCode())); });
    first->update();
    // One waiting request proves that the first manager is in the middle of its downloads when the
    // second one starts.
    ASSERT_TRUE(amtest::runMainUntil([&] { return origin.waiting() == 1; }));

    AssetsManagerEx* second = make();
    second->update();
    // Checked without running the main loop: the refusal is reported during the update() call
    // itself.
    ASSERT_EQ(codes, std::vector<int>{static_cast<int>(Code::ERROR_DOWNLOAD_MANIFEST)});
    EXPECT_EQ(events[0].getMessage(), "another manager is updating this storage folder");
    EXPECT_TRUE(fnd::LogSink::contains("AssetsManagerEx: another manager is updating the storage folder " + storage));
    // The refused manager goes back to UNCHECKED and not to a failed state, so the same object can
    // check again later.
    EXPECT_EQ(second->getState(), State::UNCHECKED);

    origin.release();
    // The first update finishes undisturbed by the refused one.
    ASSERT_TRUE(amtest::runMainUntil([&] { return !firstCodes.empty() && firstCodes.back() == FINISHED; }));
    EXPECT_EQ(lhtest::readFile(storage + "a.txt"), "a v2");
    EXPECT_EQ(lhtest::readFile(storage + "new/b.txt"), "b v2");
    // Once the first is done the folder is free again.
    codes.clear();
    second->checkUpdate();
    ASSERT_TRUE(amtest::runMainUntil([&] { return !codes.empty(); }));
    EXPECT_EQ(codes, std::vector<int>{NEW_VERSION});  // it still starts from the 1.0 it read when made
}

TEST_F(AssetsManagerExTest, PlantedLinksNeverLeadTheUpdateOutOfItsFolders) {
    lhtest::TempDir outside{"lh-outside"};
    const std::string victim = outside.write("victim.txt", "keep me");
    struct Case {
        const char* name;
        std::function<void(const std::string& storage, const std::string& temp)> plant;
        bool finishes;
    };
    // A link in place of a folder that a unit's path runs through fails that unit. A link at the
    // very place of a file the manager writes is replaced by the file, and the update goes on. In
    // neither case is the target of the link written to.
    const Case cases[] = {
        {"a linked folder in the temporary folder",
         [&](const std::string&, const std::string& temp) {
             fs::create_directories(temp);
             fs::create_directory_symlink(outside.path(), temp + "new");
         },
         false},
        {"a linked folder in the storage folder",
         [&](const std::string& storage, const std::string&) { fs::create_directory_symlink(outside.path(), storage + "new"); },
         false},
        {"a link at a unit's temporary path",
         [&](const std::string&, const std::string& temp) {
             fs::create_directories(temp);
             fs::create_symlink(victim, temp + "a.txt");
         },
         true},
        {"a link at the temporary manifest",
         [&](const std::string&, const std::string& temp) {
             fs::create_directories(temp);
             fs::create_symlink(victim, temp + "project.manifest.temp");
         },
         true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage = root.path() + "/link" + std::to_string(row++) + "/";
        const std::string temp = storage.substr(0, storage.size() - 1) + "_temp/";
        root.write(storage.substr(root.path().size() + 1) + "a.txt", "a v1");
        root.write(storage.substr(root.path().size() + 1) + "old.txt", "old");
        // Planted before the manager exists, so its constructor meets the links too.
        c.plant(storage, temp);
        AssetsManagerEx* am = make(storage);
        am->update();
        ASSERT_TRUE(amtest::runMainUntil([&] {
            return std::count(codes.begin(), codes.end(), FINISHED) + std::count(codes.begin(), codes.end(), FAILED) > 0;
        }));
        EXPECT_EQ(codes.back(), c.finishes ? FINISHED : FAILED);
        EXPECT_EQ(lhtest::readFile(victim), "keep me");
        // The list of names catches a new file beside the victim, which comparing the victim's
        // text would miss.
        EXPECT_EQ(fnd::FileManager::defaultManager().contentsOfDirectoryAtPath(outside.path()),
                  std::vector<std::string>{"victim.txt"});
        if (c.finishes) {
            EXPECT_EQ(lhtest::readFile(storage + "a.txt"), "a v2");
        } else {
            // Only the unit with the path new/b.txt runs through the linked folder, so there is
            // one error and not two.
            EXPECT_EQ(std::count(codes.begin(), codes.end(), ERROR_UPDATING), 1);
            EXPECT_FALSE(fs::exists(storage + "project.manifest"));
        }
    }
}

TEST_F(AssetsManagerExTest, AStoragePathThroughALinkBelowTheWritablePathIsRefused) {
    lhtest::TempDir outside{"lh-outside"};
    const std::string documents = cc::FileUtils::getInstance()->getWritablePath();
    fs::create_directories(documents);
    // The link is a folder above the storage path, not the path itself, so looking at the last
    // component alone would not find it.
    fs::create_directory_symlink(outside.path(), documents + "update");
    AssetsManagerEx* am = make(documents + "update/hall/");
    EXPECT_TRUE(fnd::LogSink::contains("AssetsManagerEx: refused the storage path, it passes through a symbolic link: " +
                                       documents + "update/hall/"));
    // A refused path leaves the manager as if it had no local manifest, and later calls report
    // that.
    EXPECT_EQ(am->getState(), State::UNINITED);
    am->update();
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_EQ(codes, std::vector<int>{static_cast<int>(Code::ERROR_NO_LOCAL_MANIFEST)});
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_TRUE(origin.requests().empty());
}

TEST_F(AssetsManagerExTest, AssetsNamedLikeTheManagersOwnFilesAreRefusedAndOthersLandWithTheUsualMode) {
    std::vector<amtest::AssetEntry> assets = kRemoteAssets;
    // These names would otherwise overwrite the files from which the manager reads its own version
    // and progress.
    for (const char* own : {"project.manifest", "project.manifest.temp", "version.manifest"}) {
        assets.push_back({own, "x", 0});
        // The server does have these files, with a version of 9.9 that would show below if one of
        // them were installed.
        origin.put(std::string("/pkg/") + own, R"({"version": "9.9"})");
    }
    publish("2.0", origin.url("/pkg/"), assets);
    AssetsManagerEx* am = make();
    am->update();
    ASSERT_TRUE(waitFor(FINISHED));
    const auto requests = origin.requests();
    for (const char* own : {"project.manifest", "project.manifest.temp", "version.manifest"}) {
        EXPECT_TRUE(fnd::LogSink::contains(std::string("AssetsManagerEx: refused the asset named like a file of the manager: ") +
                                           own));
        // The URL that a unit for this asset would have had, so zero means no unit was built.
        EXPECT_EQ(std::count(requests.begin(), requests.end(), std::string("/pkg/") + own + "?md5=x"), 0);
    }
    Manifest cached;
    ASSERT_TRUE(cached.parseFile(storage + "project.manifest"));
    EXPECT_EQ(cached.getVersion(), "2.0");
    EXPECT_EQ(lhtest::readFile(storage + "new/b.txt"), "b v2");

    // The mask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((storage + "new/b.txt").c_str(), &st), 0);
    // With a mask of 022 this is 0644: installed files get the mode of an ordinarily created file
    // and not that of a private temporary one.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(AssetsManagerExTest, AManifestThatCannotBeSavedFailsTheUpdateAndTheNextLaunchFindsItAgain) {
    AssetsManagerEx* am = make();
    am->checkUpdate();
    ASSERT_TRUE(waitFor(NEW_VERSION));
    // Set after the check, so that what the check saves still succeeds. From here on atomic writes
    // fail at the write step as if the disk were full.
    fnd::AtomicFile::failAt(fnd::AtomicFile::Step::Write, ENOSPC);
    codes.clear();
    am->update();
    ASSERT_TRUE(waitFor(FAILED));
    fnd::AtomicFile::reset();
    // Both units arrive; it is the saving of the manifest that fails, so no ERROR_UPDATING names
    // an asset and the message is on the FAILED event.
    EXPECT_EQ(codes, (std::vector<int>{UPDATED, PROGRESS, UPDATED, PROGRESS, FAILED}));
    EXPECT_EQ(events.back().getMessage(), "cannot save the manifest");
    EXPECT_TRUE(fnd::LogSink::contains("AssetsManagerEx: cannot save the manifest " + storage + "project.manifest"));
    // With no new manifest in the storage folder, the version on disk is still 1.0 and the update
    // will be offered again.
    EXPECT_FALSE(fs::exists(storage + "project.manifest"));
    EXPECT_EQ(am->getLocalManifest().getVersion(), "1.0");

    AssetsManagerEx* next = make();
    EXPECT_EQ(next->getLocalManifest().getVersion(), "1.0");
    // The failed manager still exists, which shows that a failed update gives the folder free as a
    // finished one does.
    next->update();
    ASSERT_TRUE(waitFor(FINISHED));
    Manifest cached;
    ASSERT_TRUE(cached.parseFile(storage + "project.manifest"));
    EXPECT_EQ(cached.getVersion(), "2.0");
    EXPECT_EQ(lhtest::readFile(storage + "new/b.txt"), "b v2");
}

TEST_F(AssetsManagerExTest, ACachedManifestThatDoesNotReadGivesWayToTheBundlesOne) {
    const std::string bundleData = root.path() + "/bundle/";
    // JSON that breaks off in the middle of an asset, as a write that was cut short would leave
    // it.
    root.write("update/hall/project.manifest", R"({"version": "2.0", "assets": {"a.txt": {"md5)");
    // The storage folder comes first in the search order, so the plain name "project.manifest"
    // leads to the broken copy before the bundle's.
    cc::FileUtils::getInstance()->setSearchPaths({storage, bundleData});
    AssetsManagerEx am("project.manifest", storage);
    EXPECT_TRUE(fnd::LogSink::contains("AssetsManagerEx: ignored the manifest that does not read: " + storage +
                                       "project.manifest"));
    EXPECT_EQ(am.getState(), State::UNCHECKED);
    // The version is 1.0 from the bundle, even though the broken text starts with 2.0; nothing of
    // it is used.
    EXPECT_EQ(am.getLocalManifest().getVersion(), "1.0");
    std::vector<int> seen;
    am.setEventCallback([&](const EventAssetsManagerEx& e) { seen.push_back(static_cast<int>(e.getEventCode())); });
    am.update();
    ASSERT_TRUE(amtest::runMainUntil([&] { return !seen.empty() && seen.back() == FINISHED; }));
    Manifest cached;
    // The update puts a manifest that reads in the place of the broken one.
    ASSERT_TRUE(cached.parseFile(storage + "project.manifest"));
    EXPECT_EQ(cached.getVersion(), "2.0");
}

TEST_F(AssetsManagerExTest, OnAFullDiskTheUpdateFailsWithTheHallIntactAndEndsOnceThereIsRoom) {
    lhtest::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    storage = disk.path() + "/update/hall/";
    fs::create_directories(storage);
    std::ofstream(storage + "a.txt") << "a v1";
    std::ofstream(storage + "old.txt") << "old";
    AssetsManagerEx* am = make(storage);
    am->checkUpdate();
    ASSERT_TRUE(waitFor(NEW_VERSION));
    // Filled only after the check, so the manifests were handled with room to spare and the
    // downloads are what fails.
    ASSERT_TRUE(disk.fill());
    codes.clear();
    am->update();
    ASSERT_TRUE(waitFor(FAILED));
    // Neither of the two units finds room, and each reports its own error.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ERROR_UPDATING), 2);
    expectHallUnchanged("full disk");

    disk.freeUp();
    codes.clear();
    // The same manager goes on from its failed state, without a new check.
    am->downloadFailedAssets();
    ASSERT_TRUE(waitFor(FINISHED));
    EXPECT_EQ(lhtest::readFile(storage + "a.txt"), "a v2");
    EXPECT_EQ(lhtest::readFile(storage + "new/b.txt"), "b v2");
    // The deletion of old.txt belongs to the installation, so it happens only now that both units
    // have arrived.
    EXPECT_FALSE(fs::exists(storage + "old.txt"));
}

}  // namespace
