#pragma once
// A launched hall (its scripts record every PlatformUtils callback) that opens web games
// through the scripts' "openWebGame:", with helpers to find the container, count what the
// scripts heard, wait for real network and web engine work, and serve line tests from
// loopback servers whose answers a test holds back and lets go in the order it wants.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/HallFixture.h"
#include "webgame/WebGameViewController.h"

namespace webgametest {

// A plain HTTP server on a loopback address (port 0: any free port) answering
// "/ageswiv.txt" with a set status and body, once the gate is open (it starts open), and
// every other path with a small page. It records each request's path and query.
class LineServer {
public:
    LineServer(const std::string& host, int port = 0);
    ~LineServer();
    bool started() const { return port_ > 0; }
    std::string origin() const;  // "http://host:port", or "http://host" on port 80
    void answer(int status, std::string body);
    // The line test's answer breaks off: a transport error on the client's side.
    void answerBroken();
    // The line test is answered (status 200) with a body of that many bytes that begins with
    // the text, sent piece by piece as the client reads it.
    void answerLong(size_t bytes, std::string start);
    // Bytes of long answers the server got written out so far.
    size_t longBytesSent() const { return longBytesSent_.load(); }
    // The HTML every other path answers with.
    void servePage(std::string html);
    void closeGate();
    void openGate();
    int lineTests() const { return lineTests_.load(); }
    std::vector<std::string> pageRequests() const;  // "path?query" of every other request

private:
    std::string host_;
    int port_ = 0;
    httplib::Server server_;
    std::thread thread_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool gateOpen_ = true;
    int status_ = 200;
    std::string body_ = "OK";
    bool broken_ = false;
    size_t longBytes_ = 0;
    std::string longStart_;
    std::atomic<size_t> longBytesSent_{0};
    std::string page_ = "<html><body>game</body></html>";
    std::atomic<int> lineTests_{0};
    std::vector<std::string> pages_;
};

class WebGameTest : public servicestest::HallTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // "openWebGame:" through the reflection bridge with the JSON text.
    void open(const std::string& json);
    // The container the root view controller presents, if any.
    std::shared_ptr<WebGameViewController> shown();
    // openWebGame, then 1.0 s: the container presented (fails the test when there is none).
    std::shared_ptr<WebGameViewController> openAndShow(const std::string& json);
    // Runs the main loop (posted work, GLib) until the predicate holds or the wall seconds pass.
    bool waitFor(const std::function<bool()>& done, double seconds = 10);
    // Waits until the shared session has no test request running and their completions ran.
    bool lineTestsDone(double seconds = 10);
    // How many onExitThirdGame() the scripts have received (runs engine frames first).
    int exits();
    // A page URL on the own-domain server with the candidates as its "other" parameter.
    std::string pageUrl(const LineServer& own, const std::string& other, const std::string& path = "/game/index.html");
};

}  // namespace webgametest
