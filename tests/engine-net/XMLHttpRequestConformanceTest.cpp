// The scripts' XMLHttpRequest against the XMLHttpRequest Standard, in the real script engine
// against a loopback server: each case is a script that ends by calling finish() with what it
// saw.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/cocos/application/ApplicationManager.h"
#include "engine/cocos/application/CocosApplication.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/network/HttpClient.h"
#include "engine/network/XMLHttpRequest.h"
#include "foundation/Ascii.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "platform/net/LoopbackServer.h"
#include "ScriptApp.h"
#include "support/TestSupport.h"

// Runs short scripts in the script engine against an HTTP server on the loopback interface and
// compares the text each script passes to finish() with an expected text. The fixture starts the
// app and the server, registers routes that answer with awkward bytes or echo the request, and
// puts BASE, result and finish into the scripts' global scope. runCase clears result, evaluates a
// script and pumps the main queue, the scheduler and the script timers until result is set, so
// answers and events arrive while the test thread waits. Script time follows a manual clock that
// this pumping moves on, while the waits are bounded by wall time.
int gameMain(int, const char**) { return 0; }

namespace {

// gtest builds a new fixture for each test, so the app, the server and the list of paths start
// afresh. The cases in one test's table share them, along with the script globals, and run one
// after another; what an early case leaves behind, such as log lines or a request still held by
// the server, is there for the later ones.
class XMLHttpRequestConformanceTest : public ::testing::Test {
protected:
    // Routes go in before the server starts, and BASE is built after it, when the server's address
    // is settled. A fatal failure here makes gtest skip the test's body.
    void SetUp() override {
        app = lhtest::startScriptApp(bundle, home, clock);
        ASSERT_TRUE(app);
        addRoutes();
        ASSERT_TRUE(server.start());
        // finish keeps the first value it gets and ignores later calls until runCase sets result
        // back to undefined. The value is stored as text, so finish(true) gives "true" and an
        // array's join() arrives unchanged. A script must not finish with undefined: its text is
        // the same as that of a result not yet set, and the wait would go on.
        eval("var BASE = '" + server.url("") + "'; var result; function finish(r) { if (result === undefined) result = String(r); }");
        // Starting the app may log too; from here on the captured lines are those of the test
        // itself.
        fnd::LogSink::clearCaptured();
    }
    // The order matters. Requests are let go and waited for while the app and the script engine
    // still exist, since drive pumps both; then the engine is cleaned up, and the applications are
    // released after it.
    void TearDown() override {
        // Cases that abort or time out on /slow leave the server holding their answers. They are
        // released first so that the wait for pendingCount() to reach 0 does not depend on an
        // answer that is still held.
        server.releaseSlow();
        drive([] { return cc::network::HttpClient::getInstance()->pendingCount() == 0; }, 30.0);
        se::ScriptEngine::getInstance()->cleanup();
        se::ScriptEngine::setConsoleSink(nullptr);
        cc::ApplicationManager::getInstance()->releaseAllApplications();
        // The client is reached through getInstance() and outlives the fixture, so the small limit
        // that ResponseOverTheLimitFailsAsANetworkError sets would carry over into the next test.
        cc::network::HttpClient::getInstance()->setMaxResponseBytes(cc::network::HttpClient::kDefaultMaxResponseBytes);
        fnd::RunLoopTestEnvironment().reset();
    }

    // Registers the routes the tables ask for on top of the standard ones. The bodies are chosen
    // so that a wrong decoding, a lost byte or a field combined in the wrong way changes the text
    // the script reports; changing a body therefore means changing the expected texts that go with
    // it.
    void addRoutes() {
        server.addStandardRoutes();
        auto& s = server.server();
        s.Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
            // Byte i of the body has the value i, so a script can check any position against its
            // own index: u[128] must be 128. The run includes the zero byte and all values above
            // 0x7F, which a detour through text would cut short or change.
            std::string all;
            for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
            res.set_content(all, "application/octet-stream");
        });
        // The request as the server saw it: method, content type, header values asked for by
        // ?h=name and the body's bytes in hex.
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            // An upload of the bytes 0, 1, 128, 255 without a content type comes back as
            // "POST||-|-|-|00 01 80 ff". An absent Content-Type and an empty one look the same
            // here, as get_header_value gives an empty string for both.
            std::string out = req.method + "|" + req.get_header_value("Content-Type");
            // These three fields tell "-" for absent from an empty value. x-injected is asked for
            // because the header tests try to smuggle it in after a line break in X-Test; it must
            // stay "-".
            for (const auto& name : {"x-a", "x-test", "x-injected"})
                out += std::string("|") + (req.has_header(name) ? req.get_header_value(name) : "-");
            // Hex keeps the answer plain ASCII whatever the body holds, so the script's own text
            // decoding cannot alter what is compared.
            out += "|" + lhtest::hexBytes(req.body);
            res.set_content(out, "text/plain");
        };
        s.Post("/echo-bytes", echo);
        s.Put("/echo-bytes", echo);
        s.Get("/echo-bytes", echo);
        s.Delete("/echo-bytes", echo);
        s.Patch("/echo-bytes", echo);
        s.Options("/echo-bytes", echo);
        // Runs for each request before a route is looked up, on the server's threads, which is why
        // the list is locked. req.path has no query, so a request for /seen?h=host is recorded as
        // /seen.
        s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(pathsMutex);
                paths.push_back(req.path);
            }
            if (req.method != "GET" && req.method != "POST" && req.method != "PUT" && req.method != "DELETE" &&
                req.method != "PATCH" && req.method != "OPTIONS" && req.method != "HEAD") {
                // A method outside the seven above has no route here, so its own name is the
                // answer. Handled ends the request at this point, while Unhandled below passes it
                // on to the routes.
                res.set_content(req.method, "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // The byte E9 is an e with an acute accent in ISO-8859-1 but an incomplete sequence in
        // UTF-8. Decoded by the label the text is "%E9t%E9" after escape(); decoded as UTF-8 both
        // ends turn into U+FFFD, which is how the override cases tell the two apart.
        s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\xE9t\xE9", "text/plain; charset=ISO-8859-1");
        });
        // Two double-byte characters: 93 FA is U+65E5 and 96 7B is U+672C. A decoder that went
        // byte by byte would give four characters instead of two.
        s.Get("/sjis", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\x93\xfa\x96\x7b", "text/plain; charset=Shift_JIS");
        });
        // No charset is given, so the pair C3 A9 must read as the single character U+00E9. With an
        // override to iso-8859-1 the same pair must read as two characters, U+00C3 and U+00A9.
        s.Get("/utf8", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("caf\xC3\xA9", "text/plain");
        });
        // FF never occurs in UTF-8 and gives one U+FFFD; E2 82 is the start of a three-byte
        // sequence cut off by "c" and gives one for both bytes together. The literal is in pieces
        // because a hex escape takes every hex digit that follows: "\xFFb" would be read as one
        // escape, not as FF and the letter b.
        s.Get("/invalid-utf8", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("a\xFF" "b\xE2\x82" "c", "text/plain");
        });
        // FF FE marks UTF-16LE, so the six bytes read as "hi" although the label says ISO-8859-1.
        // The length 6 is passed because the text holds zero bytes; without it the string would
        // end after the h.
        s.Get("/bom16", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("\xFF\xFE" "h\0i\0", 6), "text/plain; charset=ISO-8859-1");
        });
        // set_header adds a field and does not replace one, so X-Twice goes out as two fields and
        // the script has to see "1, 2". The mixed case of the names checks that they are
        // lower-cased in the list and found in any case by getResponseHeader.
        s.Get("/mixed", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Mixed-Case", "a");
            res.set_header("X-Twice", "1");
            res.set_header("X-Twice", "2");
            res.set_content("m", "application/octet-stream");
        });
        s.Get("/json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"a":1,"b":"\u00e9"})", "application/json");
        });
        // The size matters to the response limit test: 4000 bytes must fail under a limit of 1000
        // and pass under a limit of exactly 4000.
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4000, 'x'), "application/octet-stream");
        });
        s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        // Shows both directions at once: the script's Cookie field comes back in the body, and
        // Set-Cookie has to be readable through getResponseHeader. Browsers keep both of these
        // from scripts; here they are expected to pass.
        s.Get("/cookie", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Set-Cookie", "session=abc; Path=/");
            res.set_content("cookie " + req.get_header_value("Cookie"), "application/octet-stream");
        });
        // The five-byte body gives the progress events known numbers, so the event order case can
        // expect 5/5 for progress, load and loadend.
        s.Get("/five", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "application/octet-stream");
        });
        // One header field as the server read it (?h=name; "-" when absent, "ours" for a Host
        // that names this server), then the body's bytes in hex: what framed the request.
        auto seen = [this](const httplib::Request& req, httplib::Response& res) {
            // The field name comes from the query, and looking it up ignores case. Only the
            // comparison with "host" below is exact, so callers pass the name in lower case.
            std::string name = req.get_param_value("h");
            std::string value = req.has_header(name.c_str()) ? req.get_header_value(name.c_str()) : "-";
            // The port can differ from run to run, so the server's own address is replaced by a
            // fixed word that a table can hold. Any other Host value is shown as it came and fails
            // the comparison.
            if (name == "host" && value == server.host() + ":" + std::to_string(server.port())) value = "ours";
            // For values that are not valid text: raw bytes above 0x7F in this text/plain answer
            // would go through the script's UTF-8 decoding and could no longer be told apart.
            if (req.has_param("hex")) value = lhtest::hexBytes(value);
            res.set_content(value + "|" + lhtest::hexBytes(req.body), "text/plain");
        };
        s.Get("/seen", seen);
        s.Post("/seen", seen);
        // Bytes above 0x7F in a field value, which together are not valid UTF-8. A client that
        // treated header values as UTF-8 text could not give these seven bytes back as seven
        // characters.
        s.Get("/obs", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Obs", "caf\xE9\xFF\xFE\x80");
            res.set_content("o", "text/plain");
        });
        // Each call adds a separate field, including the empty ones. Heya's four values are empty,
        // a comma, empty and "1"; Single holds nothing but blanks, and Padded has blanks and a tab
        // around its values to check the trimming.
        s.Get("/empty-fields", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Double-Trouble", "");
            res.set_header("Double-Trouble", "");
            res.set_header("Heya", "");
            res.set_header("Heya", ",");
            res.set_header("Heya", "");
            res.set_header("Heya", "1");
            res.set_header("Single", "  ");
            res.set_header("Padded", "a \t");
            res.set_header("Padded", " b ");
            res.set_content("e", "text/plain");
        });
        // The pair 81 40 lies outside GB 2312 but is U+4E02 in GBK, so the answer shows whether
        // the label gb2312 is taken as GBK, as the Encoding Standard has it. C4 E3 is U+4F60 in
        // both.
        s.Get("/gb2312", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\x81\x40\xC4\xE3", "text/plain; charset=gb2312");
        });
        // Gives back the Authorization field undecoded, so the credentials cases compare the exact
        // Base64 text that was sent; "-" means that none was sent.
        s.Get("/auth", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.has_header("Authorization") ? req.get_header_value("Authorization") : "-", "text/plain");
        });
    }

    // A failed ASSERT leaves this helper but not its caller. After a script that does not
    // evaluate, runCase therefore goes on to wait, and unless the script got as far as finish()
    // the case ends as "<no result>". The file name, when given, is the one that shows up in log
    // lines and stack traces.
    void eval(const std::string& text, const char* file = nullptr) {
        ASSERT_TRUE(se::ScriptEngine::getInstance()->evalString(text.c_str(), 0, nullptr, file)) << text;
    }
    std::string str(const std::string& expression) { return lhtest::scriptString(expression); }
    // Engine frames (scheduler queue, script timers) and the main queue while the test waits,
    // the test clock moving 10 ms a frame so that script time-outs come without wall time.
    bool drive(const std::function<bool()>& done, double wallSeconds) {
        // Two clocks are at work. The deadline is wall time and stops a hung test, while script
        // timers follow the manual clock, which gains 10 ms a turn. A script time-out of 50 ms
        // thus needs about five turns, each sleeping about 1 ms, and not 50 ms of real time.
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(wallSeconds);
        while (std::chrono::steady_clock::now() < end) {
            // Runs what other threads have queued for the main thread, before the frame work and
            // before done() looks at the outcome.
            fnd::RunLoopTestEnvironment().drain();
            // The engine's frame work, also once the engine has closed.
            app->getEngine()->getScheduler()->update(0.016f);
            se::ScriptEngine::getInstance()->runFrameWork();
            // Checked after the turn's work and before the clock moves, so a condition met in this
            // turn returns without letting more script time pass.
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            clock->set(clock->now() + 0.01);
        }
        // The deadline can pass during the last sleep, so the condition gets one more look. A
        // caller that passes a condition that is false throughout, as the misuse test does, simply
        // pumps for the given time.
        return done();
    }
    // Runs the case's script and waits for its finish().
    std::string runCase(const std::string& script) {
        // Without this the previous case's result would still be set: finish() would ignore the
        // new value and the wait would end at once with the old one.
        eval("result = undefined;");
        eval("(function () {\n" + script + "\n})();", "case.js");
        // A script that never calls finish() costs 20 seconds of wall time and then shows up as an
        // ordinary mismatch with this text, so the remaining cases of the table still run.
        if (!drive([&] { return str("result") != "undefined"; }, 20.0)) return "<no result>";
        return str("result");
    }
    // Compares whole paths, without a query. It can only speak for requests that have already
    // arrived, so a test for absence has to pump for a while first.
    bool requested(const std::string& path) {
        std::lock_guard<std::mutex> lock(pathsMutex);
        for (const auto& p : paths)
            if (p == path) return true;
        return false;
    }

    lhtest::TempDir bundle{"xhr-bundle"}, home{"xhr-home"};
    // Handed to startScriptApp in SetUp and moved on only by drive, so script time stands still
    // whenever the test is not waiting.
    std::shared_ptr<fnd::ManualClock> clock;
    std::shared_ptr<cc::CocosApplication> app;
    lhtest::LoopbackServer server{"127.0.0.7", nullptr, 32};
    // Guards paths, which the server's threads append to in the pre-routing handler while the test
    // thread reads it in requested().
    std::mutex pathsMutex;
    std::vector<std::string> paths;
};

// One row of a table. The script is the body of a function and reports through finish(); expected
// is the exact text, and name only labels a failure. Some tests put code before or around the
// script, so a row may rely on an x or a show() declared there, and the rows that must throw carry
// no final semicolon.
struct Case {
    const char* name;
    const char* script;
    const char* expected;
};

// Requests that reach the server, and what the script sees of the answer.
const Case kWireCases[] = {
    {"arraybuffer download keeps every byte",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/bytes'); x.responseType = 'arraybuffer';"
     "x.onload = function () { var u = new Uint8Array(x.response);"
     "  finish([x.response instanceof ArrayBuffer, u.length, u[0], u[127], u[128], u[255], x.response === x.response].join()); };"
     "x.send();",
     "true,256,0,127,128,255,true"},
    {"overrideMimeType x-user-defined gives the bytes as text",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/bytes'); x.overrideMimeType('text/plain; charset=x-user-defined');"
     "x.onload = function () { var t = x.responseText; finish([t.length, t.charCodeAt(65), t.charCodeAt(200) & 0xff].join()); };"
     "x.send();",
     "256,65,200"},
    {"overrideMimeType charset wins over the server's",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/utf8'); x.overrideMimeType('text/plain;charset=iso-8859-1');"
     "x.onload = function () { finish(escape(x.responseText)); }; x.send();",
     "caf%C3%A9"},
    {"text decodes by the server's charset",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/latin1');"
     "x.onload = function () { finish(escape(x.responseText)); }; x.send();",
     "%E9t%E9"},
    {"text decodes a multi-byte charset the server names",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/sjis');"
     "x.onload = function () { finish(escape(x.response)); }; x.send();",
     "%u65E5%u672C"},
    {"gb2312 reads as GBK",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/gb2312');"
     "x.onload = function () { finish(escape(x.responseText)); }; x.send();",
     "%u4E02%u4F60"},
    {"an override's charset wins even when unknown; then UTF-8",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/latin1'); x.overrideMimeType('text/plain;charset=nonsense');"
     "x.onload = function () { finish(escape(x.responseText)); }; x.send();",
     "%uFFFDt%uFFFD"},
    {"an override that is no MIME type keeps the server's charset",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/latin1'); x.overrideMimeType('charset=utf-8');"
     "x.onload = function () { finish(escape(x.responseText)); }; x.send();",
     "%E9t%E9"},
    {"an override with a character above U+00FF in its charset names none",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/latin1'); x.overrideMimeType('text/plain;charset=\\u0141atin1');"
     "x.onload = function () { finish(escape(x.responseText)); }; x.send();",
     "%E9t%E9"},
    {"text without a charset is UTF-8",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/utf8');"
     "x.onload = function () { finish(escape(x.responseText)); }; x.send();",
     "caf%E9"},
    {"invalid UTF-8 sequences become U+FFFD",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/invalid-utf8');"
     "x.onload = function () { finish(escape(x.responseText)); }; x.send();",
     "a%uFFFDb%uFFFDc"},
    {"a byte-order mark decides over the label",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/bom16');"
     "x.onload = function () { finish(x.responseText); }; x.send();",
     "hi"},
    {"json response type",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/json'); x.responseType = 'json';"
     "x.onload = function () { finish(x.response.a + ' ' + escape(x.response.b)); }; x.send();",
     "1 %E9"},
    {"json that does not parse is null",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/hello'); x.responseType = 'json';"
     "x.onload = function () { finish(x.response === null); }; x.send();",
     "true"},
    {"Uint8Array upload is sent byte for byte with no content type",
     "var x = new XMLHttpRequest(); x.open('POST', BASE + '/echo-bytes');"
     "x.onload = function () { finish(x.responseText); }; x.send(new Uint8Array([0, 1, 128, 255]));",
     "POST||-|-|-|00 01 80 ff"},
    {"a view's own range of its buffer is sent",
     "var x = new XMLHttpRequest(); x.open('PUT', BASE + '/echo-bytes');"
     "x.onload = function () { finish(x.responseText); }; x.send(new Uint8Array([9, 0, 1, 128, 255, 9]).subarray(1, 5));",
     "PUT||-|-|-|00 01 80 ff"},
    {"DataView upload",
     "var b = new ArrayBuffer(6); new Uint8Array(b).set([7, 0xfe, 0xff, 0, 7, 7]);"
     "var x = new XMLHttpRequest(); x.open('POST', BASE + '/echo-bytes');"
     "x.onload = function () { finish(x.responseText); }; x.send(new DataView(b, 1, 3));",
     "POST||-|-|-|fe ff 00"},
    {"ArrayBuffer upload",
     "var x = new XMLHttpRequest(); x.open('PATCH', BASE + '/echo-bytes');"
     "x.onload = function () { finish(x.responseText); }; x.send(new Uint16Array([0x0201, 0xff80]).buffer);",
     "PATCH||-|-|-|01 02 80 ff"},
    {"a string body is UTF-8 text/plain",
     "var x = new XMLHttpRequest(); x.open('POST', BASE + '/echo-bytes');"
     "x.onload = function () { finish(x.responseText); }; x.send('\\u00e9\\ud83d\\ude00');",
     "POST|text/plain;charset=UTF-8|-|-|-|c3 a9 f0 9f 98 80"},
    {"a string body's charset is rewritten to UTF-8",
     "var x = new XMLHttpRequest(); x.open('POST', BASE + '/echo-bytes');"
     "x.setRequestHeader('Content-Type', 'text/csv; charset=latin1');"
     "x.onload = function () { finish(x.responseText); }; x.send('a');",
     "POST|text/csv;charset=UTF-8|-|-|-|61"},
    {"a header set twice is combined",
     "var x = new XMLHttpRequest(); x.open('POST', BASE + '/echo-bytes'); x.setRequestHeader('X-A', ' 1 ');"
     "x.setRequestHeader('x-a', '2'); x.onload = function () { finish(x.responseText); }; x.send('');",
     "POST|text/plain;charset=UTF-8|1, 2|-|-|"},
    {"no body for GET",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/echo-bytes');"
     "x.onload = function () { finish(x.responseText); }; x.send('abc');",
     "GET||-|-|-|"},
    {"no body, and so no content type, for DELETE",
     "var x = new XMLHttpRequest(); x.open('delete', BASE + '/echo-bytes');"
     "x.onload = function () { finish(x.responseText); }; x.send('abc');",
     "DELETE||-|-|-|"},
    {"no body, no content type and no upload events for OPTIONS",
     "var x = new XMLHttpRequest(), up = 0; x.open('OPTIONS', BASE + '/echo-bytes');"
     "x.upload.onloadstart = function () { up++; };"
     "x.onload = function () { finish(x.responseText + ' ' + up); }; x.send('abc');",
     "OPTIONS||-|-|-| 0"},
    {"the upload object is one object, and its listeners hear a body go out",
     "var x = new XMLHttpRequest(), seen = []; x.open('POST', BASE + '/echo-bytes'); var u = x.upload;"
     "u.onloadstart = function () { seen.push('ls'); }; u.onload = function () { seen.push('l'); };"
     "x.onload = function () { finish([x.upload === u, u instanceof XMLHttpRequestUpload, seen.join(' ')].join()); };"
     "x.send('abc');",
     "true,true,ls l"},
    {"options is upper-cased",
     "var x = new XMLHttpRequest(); x.open('options', BASE + '/echo-bytes');"
     "x.onload = function () { finish(x.responseText.split('|')[0]); }; x.send();",
     "OPTIONS"},
    {"response header names are lower-cased, sorted and combined",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/mixed');"
     "x.onload = function () { var all = x.getAllResponseHeaders();"
     "  finish([all.indexOf('x-mixed-case: a\\r\\n') >= 0, all.indexOf('X-Mixed') < 0, all.indexOf('x-twice: 1, 2\\r\\n') >= 0,"
     "          x.getResponseHeader('X-MIXED-CASE'), x.getResponseHeader('nope'),"
     "          all.split('\\r\\n').slice(0, -1).map(function (l) { return l.split(':')[0]; }).join(' ')].join()); };"
     "x.send();",
     "true,true,true,a,,content-length content-type keep-alive x-mixed-case x-twice"},
    {"cookies pass both ways",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/cookie'); x.setRequestHeader('Cookie', 'a=1');"
     "x.onload = function () { finish(x.responseText + ' | ' + x.getResponseHeader('set-cookie')); }; x.send();",
     "cookie a=1 | session=abc; Path=/"},
    {"statusText is the platform's text, OK for 200",
     "var a = new XMLHttpRequest(), b = new XMLHttpRequest(), n = 0, t = [];"
     "function end() { if (++n === 2) finish(t.join('|')); }"
     "a.open('GET', BASE + '/hello'); a.onload = function () { t[0] = a.status + ' ' + a.statusText; end(); }; a.send();"
     "b.open('GET', BASE + '/status/404'); b.onload = function () { t[1] = b.status + ' ' + b.statusText; end(); }; b.send();",
     "200 OK|404 not found"},
    {"responseURL after a redirect the plain session followed",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/redirect#frag');"
     "var before = x.responseURL;"
     "x.onload = function () { finish([before === '', x.responseURL === BASE + '/hello', x.responseText].join()); }; x.send();",
     "true,true,hello"},
    {"event order with loaded and total",
     "var x = new XMLHttpRequest(), seen = [];"
     "['loadstart', 'progress', 'load', 'loadend', 'error', 'abort', 'timeout'].forEach(function (t) {"
     "  x.addEventListener(t, function (e) { seen.push(t + ':' + e.loaded + '/' + e.total + (e.lengthComputable ? '' : '?'));"
     "    if (t === 'loadend') finish(seen.join(' ')); }); });"
     "x.onreadystatechange = function () { seen.push('rs' + x.readyState); };"
     "x.open('GET', BASE + '/five'); x.send();",
     "rs1 loadstart:0/0? rs2 rs3 progress:5/5 rs4 load:5/5 loadend:5/5"},
    {"upload events for a body",
     "var x = new XMLHttpRequest(), seen = [];"
     "['loadstart', 'progress', 'load', 'loadend'].forEach(function (t) {"
     "  x.upload['on' + t] = function (e) { seen.push('up-' + t + ':' + e.loaded + '/' + e.total); }; });"
     "x.onloadend = function () { finish(seen.join(' ')); };"
     "x.open('POST', BASE + '/echo-bytes'); x.send(new Uint8Array(3));",
     "up-loadstart:0/3 up-progress:3/3 up-load:3/3 up-loadend:3/3"},
    {"a handler exception does not stop the later events",
     "var x = new XMLHttpRequest(), seen = [];"
     "x.onreadystatechange = function () { seen.push(x.readyState); if (x.readyState === 2) throw new Error('in state 2'); };"
     "x.onload = function () { seen.push('load'); throw new Error('in load'); };"
     "x.addEventListener('load', function () { seen.push('load2'); });"
     "x.onloadend = function () { seen.push('loadend'); finish(seen.join()); };"
     "x.open('GET', BASE + '/hello'); x.send();",
     "1,2,3,4,load,load2,loadend"},
    {"an aborted request ends with abort and loadend, then is unsent",
     "var x = new XMLHttpRequest(), seen = [];"
     "x.onreadystatechange = function () { seen.push('rs' + x.readyState); };"
     "['abort', 'loadend', 'load', 'error'].forEach(function (t) { x.addEventListener(t, function () { seen.push(t); }); });"
     "x.open('GET', BASE + '/slow'); x.send(); x.abort();"
     "setTimeout(function () { finish(seen.join(' ') + ' state' + x.readyState + ' status' + x.status); }, 200);",
     "rs1 rs4 abort loadend state0 status0"},
    {"a transport error ends with error and loadend",
     "var x = new XMLHttpRequest(), seen = [];"
     "['error', 'loadend', 'load'].forEach(function (t) { x.addEventListener(t, function (e) { seen.push(t + ':' + e.loaded); }); });"
     "x.onloadend = function () { finish(seen.join(' ') + ' ' + x.status + ' ' + x.readyState); };"
     "x.open('GET', BASE + '/truncated'); x.send();",
     "error:0 loadend:0 0 4"},
    {"timeout fires timeout, not error",
     "var x = new XMLHttpRequest(), seen = [];"
     "['timeout', 'error', 'load', 'loadend'].forEach(function (t) { x.addEventListener(t, function () { seen.push(t); }); });"
     "x.ontimeout = function (e) { seen.push('ontimeout:' + e.type); };"
     "x.onloadend = function () { finish(seen.join(' ') + ' ' + x.status + ' ' + x.readyState); };"
     "x.open('GET', BASE + '/slow'); x.timeout = 50; x.send();",
     "timeout ontimeout:timeout loadend 0 4"},
    {"a timeout set after send applies from the send",
     "var x = new XMLHttpRequest();"
     "x.ontimeout = function () { finish('timeout ' + x.timeout); };"
     "x.onload = function () { finish('load'); };"
     "x.open('GET', BASE + '/slow'); x.send(); x.timeout = 80;",
     "timeout 80"},
};

// A method token of its own goes out as given: a bare listener reads the request line.
TEST_F(XMLHttpRequestConformanceTest, AnyOtherMethodTokenIsSentAsGiven) {
    int port = 0;
    // The port goes in as 0 and comes back as the one that was chosen, which the URL below needs.
    // The socket already listens before the script runs, so the connection cannot come too early
    // for the accepting thread.
    int listener = lhtest::listenOnLoopback("127.0.0.1", 4, port);
    ASSERT_GE(listener, 0);
    std::string requestLine;
    // The peer needs its own thread because accept and recv block, while the test thread has to
    // keep pumping the engine for the request to be made and answered.
    std::thread peer([&] {
        int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        std::string got;
        char buf[1024];
        // One recv may return any part of the request, so the pieces are collected until the blank
        // line that ends the header. A closed connection or an error ends the loop as well.
        while (got.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        requestLine = got.substr(0, got.find("\r\n"));
        // Content-Length lets the client know the answer is complete after the two bytes "ok", and
        // Connection: close tells it not to reuse a socket that is closed right after.
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(c, reply.data(), reply.size(), 0);
        ::close(c);
    });
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/dav";
    // The mixed case is the point: options and delete are upper-cased in the wire cases, but a
    // method outside the standard's short list must keep the script's spelling.
    EXPECT_EQ(runCase("var x = new XMLHttpRequest(); x.open('PropFind', '" + url + "');"
                      "x.onload = function () { finish(x.status + ' ' + x.responseText); }; x.send();"),
              "200 ok");
    // requestLine is written by the peer thread without a lock; joining it first makes the
    // comparison below well defined.
    peer.join();
    ::close(listener);
    EXPECT_EQ(requestLine, "PropFind /dav HTTP/1.1");
}

TEST_F(XMLHttpRequestConformanceTest, RequestsOnTheWire) {
    // All rows run in the same engine against the same server. EXPECT_EQ lets the loop go on after
    // a mismatch. Many rows pass text through escape(), which writes U+00E9 as %E9 and U+65E5 as
    // %u65E5, so the expected texts stay plain ASCII and a wrong character is readable in the
    // failure message. In the event order row a trailing "?" marks an event whose length is not
    // computable.
    for (const Case& c : kWireCases) {
        EXPECT_EQ(runCase(c.script), c.expected) << c.name;
    }
}

// Header fields that frame a request or say where it goes are the request's own: a script's
// value never reaches the wire, and each setRequestHeader of one leaves one log line. Every
// other field passes as the script wrote it.
TEST_F(XMLHttpRequestConformanceTest, FieldsThatFrameOrRouteARequestAreTheRequestsOwn) {
    // Every row sends the body "abc", so the part after the bar must be 61 62 63 however the
    // script tried to frame it: with Content-Length "0" the server still reads 3 and the whole
    // body. The override fields depend on their value: TRACE is dropped, "get, track" too because
    // one of its entries is a forbidden method, and PATCH passes. Content-Lengthy shows that names
    // are compared whole and not by their beginning.
    const struct {
        const char* name;
        const char* value;
        const char* seen;  // the field as the server read it | the body it read
        bool ignored;
    } cases[] = {
        {"Content-Length", "0", "3|61 62 63", true},
        {"content-length", "10", "3|61 62 63", true},
        {"Transfer-Encoding", "chunked", "-|61 62 63", true},
        {"Host", "elsewhere.example", "ours|61 62 63", true},
        {"Connection", "close", "-|61 62 63", true},
        {"Keep-Alive", "timeout=99", "-|61 62 63", true},
        {"Expect", "100-continue", "-|61 62 63", true},
        {"Upgrade", "websocket", "-|61 62 63", true},
        {"TE", "trailers", "-|61 62 63", true},
        {"Trailer", "X-A", "-|61 62 63", true},
        {"Proxy-Connection", "keep-alive", "-|61 62 63", true},
        {"Proxy-Authorization", "Basic eDp5", "-|61 62 63", true},
        {"X-HTTP-Method-Override", "TRACE", "-|61 62 63", true},
        {"X-Method-Override", "get, track", "-|61 62 63", true},
        {"X-HTTP-Method-Override", "PATCH", "PATCH|61 62 63", false},
        {"Cookie", "a=1", "a=1|61 62 63", false},
        {"Set-Cookie", "b=2", "b=2|61 62 63", false},
        {"Origin", "https://hall.example", "https://hall.example|61 62 63", false},
        {"Referer", "https://hall.example/x", "https://hall.example/x|61 62 63", false},
        {"User-Agent", "hall/1.0", "hall/1.0|61 62 63", false},
        {"Accept-Charset", "utf-8", "utf-8|61 62 63", false},
        {"Via", "1.1 hall", "1.1 hall|61 62 63", false},
        {"Sec-Hall", "1", "1|61 62 63", false},
        {"Content-Lengthy", "0", "0|61 62 63", false},
    };
    for (const auto& c : cases) {
        // Cleared for each row, because the count below must hold for this row's single
        // setRequestHeader call; X-HTTP-Method-Override occurs in two rows with different
        // outcomes.
        fnd::LogSink::clearCaptured();
        // The /seen route compares the name with "host" exactly, so it gets the lower-case form,
        // while the script sets the field in the row's own spelling.
        const std::string name = fnd::ascii::lower(c.name);
        EXPECT_EQ(runCase(std::string("var x = new XMLHttpRequest(); x.open('POST', BASE + '/seen?h=") + name + "');"
                          "x.setRequestHeader('" + c.name + "', '" + c.value + "');"
                          "x.onload = function () { finish(x.responseText); }; x.send('abc');"),
                  c.seen)
            << c.name << ": " << c.value;
        // The search text includes the closing quote, so a line about Content-Length could not be
        // taken for one about a longer name. The name is expected in the spelling the script used.
        int lines = 0;
        for (const auto& line : fnd::LogSink::captured())
            if (line.find("setRequestHeader ignores \"" + std::string(c.name) + "\"") != std::string::npos) ++lines;
        // Checks both ways: an ignored field leaves one line and not several, and a field that
        // passes leaves none.
        EXPECT_EQ(lines, c.ignored ? 1 : 0) << c.name;
    }
    // A GET's Content-Length is ignored as well: no body is made up for it.
    EXPECT_EQ(runCase("var x = new XMLHttpRequest(); x.open('GET', BASE + '/seen?h=content-length');"
                      "x.setRequestHeader('Content-Length', '5'); x.onload = function () { finish(x.responseText); }; x.send();"),
              "-|");
}

// abort() inside a handler of a request that is over (DONE) only resets the object to UNSENT:
// the request's remaining events still come, and every request ends with one loadend.
TEST_F(XMLHttpRequestConformanceTest, EveryRequestEndsWithOneLoadendWhateverAHandlerCalls) {
    // Each script records events as type:readyState and ends a while after its first loadend.
    const std::string record =
        "var x = new XMLHttpRequest(), seen = [], ended = false;"
        "['readystatechange', 'loadstart', 'progress', 'load', 'error', 'abort', 'timeout', 'loadend'].forEach(function (t) {"
        "  x.addEventListener(t, function () { seen.push((t === 'readystatechange' ? 'rs' : t) + ':' + x.readyState);"
        "    if (t === 'loadend' && !ended) { ended = true; setTimeout(function () { finish(seen.join(' ')); }, 300); } }); });";
    // The recording listeners are added before the row sets its on... handler, so an event is
    // noted with the state it was fired in, and what the handler did comes after it. In the first
    // row load is seen at 4, the handler aborts and notes 0/0, and loadend is then seen at 0. An
    // abort while the request still runs, as in onprogress, goes the full way instead: state 4,
    // abort and loadend, all before abort() returns.
    const Case cases[] = {
        {"abort in onload",
         "x.onload = function () { x.abort(); seen.push('aborted:' + x.readyState + '/' + x.status); };"
         "x.open('GET', BASE + '/hello'); x.send();",
         "rs:1 loadstart:1 rs:2 rs:3 progress:3 rs:4 load:4 aborted:0/0 loadend:0"},
        {"abort in onreadystatechange at DONE",
         "x.onreadystatechange = function () { if (x.readyState === 4) { x.abort(); seen.push('aborted:' + x.readyState); } };"
         "x.open('GET', BASE + '/hello'); x.send();",
         "rs:1 loadstart:1 rs:2 rs:3 progress:3 rs:4 aborted:0 load:0 loadend:0"},
        {"abort in ontimeout",
         "x.ontimeout = function () { x.abort(); seen.push('aborted:' + x.readyState); };"
         "x.open('GET', BASE + '/slow'); x.timeout = 50; x.send();",
         "rs:1 loadstart:1 rs:4 timeout:4 aborted:0 loadend:0"},
        {"abort in onerror",
         "x.onerror = function () { x.abort(); seen.push('aborted:' + x.readyState); };"
         "x.open('GET', BASE + '/truncated'); x.send();",
         "rs:1 loadstart:1 rs:4 error:4 aborted:0 loadend:0"},
        {"abort in onabort",
         "x.onabort = function () { x.abort(); seen.push('aborted:' + x.readyState); };"
         "x.open('GET', BASE + '/slow'); x.send(); x.abort();",
         "rs:1 loadstart:1 rs:4 abort:4 aborted:0 loadend:0"},
        {"abort in onloadend",
         "x.onloadend = function () { x.abort(); seen.push('aborted:' + x.readyState); };"
         "x.open('GET', BASE + '/hello'); x.send();",
         "rs:1 loadstart:1 rs:2 rs:3 progress:3 rs:4 load:4 loadend:4 aborted:0"},
        {"abort in onprogress ends the request as aborted",
         "x.onprogress = function () { x.abort(); seen.push('aborted:' + x.readyState); };"
         "x.open('GET', BASE + '/hello'); x.send();",
         "rs:1 loadstart:1 rs:2 rs:3 progress:3 rs:4 abort:4 loadend:4 aborted:0"},
        {"abort in onreadystatechange at HEADERS_RECEIVED ends it as aborted",
         "x.onreadystatechange = function () { if (x.readyState === 2) x.abort(); };"
         "x.open('GET', BASE + '/hello'); x.send();",
         "rs:1 loadstart:1 rs:2 rs:4 abort:4 loadend:4"},
        {"abort twice in onload",
         "x.onload = function () { x.abort(); x.abort(); };"
         "x.open('GET', BASE + '/hello'); x.send();",
         "rs:1 loadstart:1 rs:2 rs:3 progress:3 rs:4 load:4 loadend:0"},
    };
    // The recorder goes in front of each script and finishes 300 ms of script time after the first
    // loadend, so a second loadend or any other late event would still be in the text.
    for (const Case& c : cases) EXPECT_EQ(runCase(record + c.script), c.expected) << c.name;

    // A new request started from onload: the first still ends with its loadend, then the second.
    EXPECT_EQ(runCase("var x = new XMLHttpRequest(), ends = [], n = 0;"
                      "x.onload = function () { if (n++ === 0) { x.open('GET', BASE + '/five'); x.send(); } };"
                      "x.onloadend = function () { ends.push(x.readyState + '/' + x.responseText);"
                      "  if (ends.length === 2) setTimeout(function () { finish(ends.join(' ')); }, 300); };"
                      "x.open('GET', BASE + '/hello'); x.send();"),
              "1/ 4/hello");
}

// Header values are byte strings: each byte one character, both ways.
TEST_F(XMLHttpRequestConformanceTest, HeaderValuesAreByteStrings) {
    const Case cases[] = {
        {"bytes above 0x7F in a response field",
         "var x = new XMLHttpRequest(); x.open('GET', BASE + '/obs');"
         "x.onload = function () { var v = x.getResponseHeader('x-obs'), codes = [];"
         "  for (var i = 0; i < v.length; i++) codes.push(v.charCodeAt(i).toString(16));"
         "  finish(codes.join(' ') + ' ' + (x.getAllResponseHeaders().indexOf('x-obs: ' + v + '\\r\\n') >= 0)); };"
         "x.send();",
         "63 61 66 e9 ff fe 80 true"},
        {"bytes above 0x7F in a request field",
         "var x = new XMLHttpRequest(); x.open('GET', BASE + '/seen?h=x-a&hex=1');"
         "x.setRequestHeader('X-A', 'caf\\u00e9\\u00ff\\u0080');"
         "x.onload = function () { finish(x.responseText); }; x.send();",
         "63 61 66 e9 ff 80|"},
        {"a character above U+00FF is refused",
         "var x = new XMLHttpRequest(); x.open('GET', BASE + '/seen?h=x-a');"
         "try { x.setRequestHeader('X-A', '\\u20ac'); finish('set'); } catch (e) { finish(e.name); }",
         "TypeError"},
    };
    for (const Case& c : cases) EXPECT_EQ(runCase(c.script), c.expected) << c.name;
}

// A response's fields of one name are combined with ", " between their values, each trimmed
// first.
TEST_F(XMLHttpRequestConformanceTest, FieldsOfOneNameCombineAfterTheirValuesAreTrimmed) {
    // The brackets make empty values visible. Heya's values, empty, ",", empty and "1", are joined
    // with ", " and give ", ,, , 1"; two empty values give ", " and a single blank one gives an
    // empty string, which is not the same as null for a field that is absent.
    EXPECT_EQ(runCase("var x = new XMLHttpRequest(); x.open('GET', BASE + '/empty-fields');"
                      "x.onload = function () { finish(['double-trouble', 'heya', 'single', 'padded'].map(function (n) {"
                      "  return '[' + x.getResponseHeader(n) + ']'; }).join(' ')); }; x.send();"),
              "[, ] [, ,, , 1] [] [a, b]");
}

// data: URLs are answered from the URL, with every method; one that does not decode fails.
TEST_F(XMLHttpRequestConformanceTest, DataURLsAnswerWithTheirTypeAndBody) {
    // Put in front of every script below. As runCase wraps the whole text in a function, show()
    // belongs to that case alone.
    const std::string show =
        "function show(x) { return [x.status, x.statusText, x.getResponseHeader('Content-Type'), x.responseText].join('|'); }";
    // Only the first comma ends the type, so "Hello, World!" keeps its own. Without a type the
    // answer is text/plain;charset=US-ASCII. AAEC/w== decodes to the bytes 0, 1, 2, 255, and
    // %C0%E1 in windows-1251 to U+0410 and U+0431. A single Base64 character carries only six bits
    // and cannot form a byte, so it fails. The row with all methods stores each answer by index,
    // so the order in which they finish does not matter.
    const Case cases[] = {
        {"text", "var x = new XMLHttpRequest(); x.open('GET', 'data:text/plain,Hello, World!');"
                 "x.onload = function () { finish(show(x)); }; x.send();",
         "200|OK|text/plain|Hello, World!"},
        {"base64", "var x = new XMLHttpRequest(); x.open('GET', 'data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==');"
                   "x.onload = function () { finish(show(x)); }; x.send();",
         "200|OK|text/plain|Hello, World!"},
        {"no type", "var x = new XMLHttpRequest(); x.open('GET', 'data:,Hello%2C%20World!');"
                    "x.onload = function () { finish(show(x)); }; x.send();",
         "200|OK|text/plain;charset=US-ASCII|Hello, World!"},
        {"its charset decodes the text",
         "var x = new XMLHttpRequest(); x.open('GET', 'data:text/plain;charset=windows-1251,%C0%E1');"
         "x.onload = function () { finish(escape(x.responseText)); }; x.send();",
         "%u0410%u0431"},
        {"non-ASCII text in the URL is sent as UTF-8",
         "var x = new XMLHttpRequest(); x.open('GET', 'data:text/plain;charset=utf-8,\\u00e9');"
         "x.onload = function () { finish(escape(x.responseText)); }; x.send();",
         "%E9"},
        {"bytes of a base64 body",
         "var x = new XMLHttpRequest(); x.open('GET', 'data:application/octet-stream;base64,AAEC/w=='); x.responseType = 'arraybuffer';"
         "x.onload = function () { finish(Array.prototype.join.call(new Uint8Array(x.response))); }; x.send();",
         "0,1,2,255"},
        {"every method, HEAD without a body",
         "var methods = ['GET', 'POST', 'PUT', 'DELETE', 'HEAD', 'OPTIONS', 'PATCH', 'UNICORN'], out = [], n = 0;"
         "methods.forEach(function (m, i) { var x = new XMLHttpRequest(); x.open(m, 'data:text/plain,Hello');"
         "  x.onload = function () { out[i] = m + ' ' + x.status + ' ' + x.responseText; if (++n === methods.length) finish(out.join()); };"
         "  x.send('ignored'); });",
         "GET 200 Hello,POST 200 Hello,PUT 200 Hello,DELETE 200 Hello,HEAD 200 ,OPTIONS 200 Hello,PATCH 200 Hello,UNICORN 200 Hello"},
        {"events, the fragment dropped from responseURL",
         "var x = new XMLHttpRequest(), seen = [];"
         "['loadstart', 'progress', 'load', 'loadend', 'error'].forEach(function (t) { x.addEventListener(t, function (e) {"
         "  seen.push(t + ':' + e.loaded); if (t === 'loadend') finish(seen.join(' ') + ' ' + x.responseURL); }); });"
         "x.open('GET', 'data:,abc#frag'); x.send();",
         "loadstart:0 progress:3 load:3 loadend:3 data:,abc"},
        {"base64 that does not decode is a network error",
         "var x = new XMLHttpRequest(), seen = [];"
         "['load', 'error', 'loadend'].forEach(function (t) { x.addEventListener(t, function () { seen.push(t); }); });"
         "x.onloadend = function () { finish(seen.join(' ') + ' ' + x.status + ' ' + x.readyState); };"
         "x.open('GET', 'data:;base64,a'); x.send();",
         "error loadend 0 4"},
        {"a URL of another scheme without a host opens, then fails as a network error",
         "var x = new XMLHttpRequest(); x.open('GET', 'About:blank#x'); var at = x.readyState;"
         "x.onerror = function () { finish('error ' + at + ' ' + x.status); }; x.onload = function () { finish('load'); }; x.send();",
         "error 1 0"},
        {"no comma is a network error, not an exception at open",
         "var x = new XMLHttpRequest(); x.open('GET', 'data:text/plain');"
         "x.onerror = function () { finish('error'); }; x.onload = function () { finish('load'); }; x.send();",
         "error"},
    };
    for (const Case& c : cases) EXPECT_EQ(runCase(show + c.script), c.expected) << c.name;
    // The log is not cleared between rows, so this line may come from any of the failing data:
    // URLs above.
    EXPECT_TRUE(fnd::LogSink::contains("the data: URL does not decode"));
}

// open()'s user name and password become the URL's credentials.
TEST_F(XMLHttpRequestConformanceTest, OpenUsesItsUserNameAndPasswordAsTheURLsCredentials) {
    const std::string at = server.url("").substr(std::string("http://").size());
    // The open text is a std::string because some rows include the address found at run time. The
    // expected values are Base64 of user:password: Yzpi is c:b, the new name with the URL's
    // password; OnB3 is :pw, with an empty name; w6k6cA== holds C3 A9, the UTF-8 form of U+00E9,
    // before the colon.
    const struct {
        const char* name;
        std::string open;
        const char* authorization;
    } cases[] = {
        {"both", "x.open('GET', BASE + '/auth', true, 'user', 'pa:ss')", "Basic dXNlcjpwYTpzcw=="},
        {"the user name replaces the URL's, its password stays",
         "x.open('GET', 'http://a:b@" + at + "/auth', true, 'c')", "Basic Yzpi"},
        {"undefined and null leave the URL's", "x.open('GET', 'http://a:b@" + at + "/auth', true, undefined, null)",
         "Basic YTpi"},
        {"a password alone", "x.open('GET', BASE + '/auth', true, null, 'pw')", "Basic OnB3"},
        {"non-ASCII as UTF-8", "x.open('GET', BASE + '/auth', true, '\\u00e9', 'p')", "Basic w6k6cA=="},
        {"none", "x.open('GET', BASE + '/auth', true)", "-"},
    };
    // Each open text is one call without a semicolon, which is added here. A row that throws in
    // open() never reaches finish(), and the failure shows "<no result>".
    for (const auto& c : cases) {
        EXPECT_EQ(runCase("var x = new XMLHttpRequest(); " + c.open +
                          "; x.onload = function () { finish(x.responseText); }; x.send();"),
                  c.authorization)
            << c.name;
    }
}

// A text body goes out as UTF-8: a charset the script's Content-Type names becomes UTF-8 by
// parsing and writing the MIME type anew; a value that is no MIME type, or already says UTF-8,
// goes as it stands.
TEST_F(XMLHttpRequestConformanceTest, ATextBodysContentTypeSaysUTF8) {
    // Of two charset parameters the first counts and the later one is dropped, so waddup followed
    // by utf-8 is still rewritten. "utf8" is rewritten too, because the value is compared with
    // "UTF-8" regardless of case and not as an encoding label. Backslashes pass through a C++
    // literal and a script literal: the quoted row reaches the header as "u\t\f-8" with real
    // backslashes, which unquotes to utf-8 and so stays as written. A type without a charset, such
    // as image/png, gets none added.
    const struct {
        const char* given;
        const char* sent;
    } cases[] = {
        {"text/plain;charset=latin1", "text/plain;charset=UTF-8"},
        {"text/x-thepiano;charset= waddup", "text/x-thepiano;charset=UTF-8"},
        {"text/plain;charset=waddup;charset=utf-8", "text/plain;charset=UTF-8"},
        {"TEXT/HTML; Charset=\"latin1\"; x=\"a b\"", "text/html;charset=UTF-8;x=\"a b\""},
        {"text/plain;charset=utf8", "text/plain;charset=UTF-8"},
        {"text/x-pink-unicorn; charset=uTf-8", "text/x-pink-unicorn; charset=uTf-8"},
        {"text/plain;charset=\"u\\\\t\\\\f-8\"", "text/plain;charset=\"u\\t\\f-8\""},
        {"thisisnotavalidmime;charset=latin1", "thisisnotavalidmime;charset=latin1"},
        {"text/plain ; x=y", "text/plain ; x=y"},
        {"image/png", "image/png"},
    };
    // The echo route answers method|content type|..., so part 1 of the split is the type as the
    // server received it. The body is the string 'a' because the rewriting applies to text bodies;
    // the check after the loop sends bytes to show the difference.
    for (const auto& c : cases) {
        EXPECT_EQ(runCase(std::string("var x = new XMLHttpRequest(); x.open('POST', BASE + '/echo-bytes');"
                                      "x.setRequestHeader('Content-Type', '") + c.given + "');"
                          "x.onload = function () { finish(x.responseText.split('|')[1]); }; x.send('a');"),
                  c.sent)
            << c.given;
    }
    // A body that is no text keeps the type whatever charset it names.
    EXPECT_EQ(runCase("var x = new XMLHttpRequest(); x.open('POST', BASE + '/echo-bytes');"
                      "x.setRequestHeader('Content-Type', 'text/plain;charset=latin1');"
                      "x.onload = function () { finish(x.responseText.split('|')[1]); }; x.send(new Uint8Array(1));"),
              "text/plain;charset=latin1");
}

// What throws, and which exception; none of these reach the server.
const Case kThrowCases[] = {
    {"synchronous open", "new XMLHttpRequest().open('GET', BASE + '/ok', false)", "InvalidAccessError 15"},
    {"forbidden method", "new XMLHttpRequest().open('CONNECT', BASE + '/ok')", "SecurityError 18"},
    {"forbidden method in any case", "new XMLHttpRequest().open('track', BASE + '/ok')", "SecurityError 18"},
    {"method that is no token", "new XMLHttpRequest().open('GE T', BASE + '/ok')", "SyntaxError 12"},
    {"unparsable URL", "new XMLHttpRequest().open('GET', 'http://[::1')", "SyntaxError 12"},
    {"relative URL without a base", "new XMLHttpRequest().open('GET', '/ok')", "SyntaxError 12"},
    {"URL with a zero character", "new XMLHttpRequest().open('GET', BASE + '/ok\\u0000/../x')", "SyntaxError 12"},
    {"URL with a line break", "new XMLHttpRequest().open('GET', BASE + '/ok\\r\\nX: y')", "SyntaxError 12"},
    {"header value with CR LF",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/ok'); x.setRequestHeader('X-Test', '1\\r\\nX-Injected: yes')",
     "SyntaxError 12"},
    {"header value with a zero character",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/ok'); x.setRequestHeader('X-Test', 'a\\u0000b')", "SyntaxError 12"},
    {"header name that is no token",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/ok'); x.setRequestHeader('X Test', '1')", "SyntaxError 12"},
    {"header before open", "new XMLHttpRequest().setRequestHeader('X-A', '1')", "InvalidStateError 11"},
    {"send before open", "new XMLHttpRequest().send()", "InvalidStateError 11"},
    {"send twice", "var x = new XMLHttpRequest(); x.open('GET', BASE + '/hello'); x.send(); x.send()", "InvalidStateError 11"},
    {"responseText of a json request",
     "var x = new XMLHttpRequest(); x.responseType = 'json'; x.responseText", "InvalidStateError 11"},
    {"responseText of an arraybuffer request",
     "var x = new XMLHttpRequest(); x.responseType = 'arraybuffer'; x.responseText", "InvalidStateError 11"},
    {"overrideMimeType when done",
     "var x = new XMLHttpRequest(); x.open('GET', BASE + '/ok'); x.abort(); x.open('GET', BASE + '/ok');"
     "Object.getOwnPropertyDescriptor(x, '_s').value.state = 4; x.overrideMimeType('text/plain')",
     "InvalidStateError 11"},
};

// The number after the name is the exception's legacy code property, for example 12 for
// SyntaxError and 11 for InvalidStateError. The row that sends twice uses /hello because its first
// send is legitimate and does reach the server; the rows for /ok must not.
TEST_F(XMLHttpRequestConformanceTest, MisuseThrowsTheStandardsDOMException) {
    for (const Case& c : kThrowCases) {
        // finish('no exception') stands right after the row's code, so it runs only if nothing was
        // thrown. The prefix in the catch branch appears unless the object is both a DOMException
        // and an Error, which keeps a plain Error with the right name from passing.
        std::string script = std::string("try { ") + c.script +
                             "; finish('no exception'); } catch (e) {"
                             "  finish((e instanceof DOMException && e instanceof Error ? '' : 'not a DOMException ') + e.name + ' ' + e.code); }";
        EXPECT_EQ(runCase(script), c.expected) << c.name;
    }
    // Nothing reached the wire: no request for /ok, and no header line was added anywhere.
    drive([] { return false; }, 0.2);
    // The 0.2 seconds of pumping just before give a request sent by mistake time to arrive;
    // without them the list could be empty merely because the server had not been reached yet.
    EXPECT_FALSE(requested("/ok")) << "a refused request reached the server";
    // The refused call must leave the request as it was: the same object still sends, and both
    // X-Test and X-Injected are absent. send() without a body also leaves the content type empty.
    EXPECT_EQ(runCase("var x = new XMLHttpRequest(); x.open('POST', BASE + '/echo-bytes');"
                      "try { x.setRequestHeader('X-Test', '1\\r\\nX-Injected: yes'); } catch (e) {}"
                      "x.onload = function () { finish(x.responseText); }; x.send();"),
              "POST||-|-|-|");
}

TEST_F(XMLHttpRequestConformanceTest, AttributesConvertAsTheStandardSays) {
    // A timeout converts like a Web IDL unsigned long: fractions are cut off and the rest is taken
    // modulo 2^32. So -1 becomes 4294967295, 4294967301 becomes 5, and NaN and Infinity become 0.
    // An unknown responseType changes nothing and does not throw: after 'arraybuffer' and 'json',
    // 'TEXT' leaves json, and the last value, the empty string, ends the joined text with a slash.
    const Case cases[] = {
        {"timeout 1e300", "x.timeout = 1e300; finish(x.timeout)", "0"},
        {"timeout -1", "x.timeout = -1; finish(x.timeout)", "4294967295"},
        {"timeout 2^32 + 5", "x.timeout = 4294967301; finish(x.timeout)", "5"},
        {"timeout NaN", "x.timeout = NaN; finish(x.timeout)", "0"},
        {"timeout Infinity", "x.timeout = Infinity; finish(x.timeout)", "0"},
        {"timeout 1.9", "x.timeout = 1.9; finish(x.timeout)", "1"},
        {"timeout text", "x.timeout = '12'; finish(x.timeout)", "12"},
        {"constants", "finish([x.UNSENT, x.OPENED, x.HEADERS_RECEIVED, x.LOADING, x.DONE, XMLHttpRequest.DONE].join())",
         "0,1,2,3,4,4"},
        {"responseType values",
         "var seen = []; ['text', 'nonsense', 'arraybuffer', 'json', 'TEXT', ''].forEach(function (t) {"
         "  x.responseType = t; seen.push(x.responseType); }); finish(seen.join('/'))",
         "text/text/arraybuffer/json/json/"},
        {"blob and document are not offered",
         "x.responseType = 'text'; x.responseType = 'blob'; x.responseType = 'document'; finish(x.responseType)", "text"},
        {"initial state", "finish([x.readyState, x.status, x.statusText === '', x.response === '', x.responseURL === ''].join())",
         "0,0,true,true,true"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runCase(std::string("var x = new XMLHttpRequest(); ") + c.script), c.expected) << c.name;
    }
    // blob and document are valid values in the standard, so refusing them leaves a log line for
    // the script's developer; the type itself stays what it was.
    EXPECT_TRUE(fnd::LogSink::contains("responseType \"blob\" is not offered here"));
    EXPECT_TRUE(fnd::LogSink::contains("responseType \"document\" is not offered here"));
}

TEST_F(XMLHttpRequestConformanceTest, HandlerExceptionsAreLoggedWithFileAndLine) {
    eval("var x = new XMLHttpRequest(); x.open('GET', BASE + '/hello');\n"
         "x.onload = function () {\n"
         "  throw new Error('broken onload');\n"
         "};\n"
         "x.onloadend = function () { finish('loadend'); }; x.send();",
         "hall.js");
    ASSERT_TRUE(drive([&] { return str("result") != "undefined"; }, 20.0));
    // The value comes from onloadend, which runs after the handler that threw, so reaching it
    // shows that the exception did not end the event sequence.
    EXPECT_EQ(str("result"), "loadend");
    bool found = false;
    // Message and place must be in the same log line; two separate lines would not help a reader
    // to match them.
    for (const auto& line : fnd::LogSink::captured())
        if (line.find("broken onload") != std::string::npos && line.find("hall.js:3") != std::string::npos) found = true;
    EXPECT_TRUE(found) << "no log line with the message and hall.js:3";
}

// The line number (from 1) of the one line of the class's file, XMLHttpRequest.js, that holds
// text; 0 when no line or more than one does.
int lineOfTheClass(const std::string& text) {
    // LH_XHR_SCRIPT is the path of the script's source, set outside this file. If it cannot be
    // opened the loop ends at once and the result is 0, which the caller reports as a text that
    // was not found.
    std::ifstream in(LH_XHR_SCRIPT);
    std::string line;
    int number = 0, found = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.find(text) == std::string::npos) continue;
        // A second match makes the text ambiguous, and the expected line number would be a guess,
        // so this counts as a failure too.
        if (found) return 0;
        found = number;
    }
    return found;
}

// Stack traces and error lines from inside the class name the class's file and its own line
// numbers, so that a script's developer finds the line in XMLHttpRequest.js.
TEST_F(XMLHttpRequestConformanceTest, ErrorsFromTheClassNameItsFileAndLine) {
    // Lines are found by their text and not by a number, so edits elsewhere in XMLHttpRequest.js
    // do not disturb the test. An edit of one of these lines, or a second line with the same text,
    // does.
    struct Frame {
        std::string function, text;  // the function and a text of the line the frame is at
    };
    // Hides the Case of the whole file within this test. A function name of "" stands for a frame
    // in which the engine gives no name.
    struct Case {
        const char* script;
        std::vector<Frame> frames;  // the class's frames, innermost first
    } cases[] = {
        {"new XMLHttpRequest().open('G\\u0100T', BASE + '/ok')",
         {{"byteString", "the value is not a valid ByteString."}, {"", "method = byteString(method, 'open');"}}},
        {"new XMLHttpRequest().send()",
         {{"DOMException", "var stack = new Error(text).stack;"},
          {"fail", "return new DOMExceptionClass(\"Failed to execute '\" + operation"},
          {"", "if (s.state !== OPENED || s.send) throw fail('InvalidStateError', 'send',"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Assigned at the top level, so that the variable is a global that str() can read
        // afterwards. Its starting text shows in the comparison if the script does not throw.
        eval(std::string("var stackSeen = 'no exception'; try { ") + c.script + "; } catch (e) { stackSeen = e.stack; }");
        std::istringstream stack(str("stackSeen"));
        for (const Frame& f : c.frames) {
            int line = lineOfTheClass(f.text);
            ASSERT_GT(line, 0) << "no one line of XMLHttpRequest.js holds " << f.text;
            std::string frame;
            std::getline(stack, frame);
            EXPECT_EQ(frame.substr(0, frame.rfind(':') + 1), f.function + "@XMLHttpRequest.js:" + std::to_string(line) + ":");
        }
    }
    // An exception out of the class that no script catches: its log line gives the file and line.
    fnd::LogSink::clearCaptured();
    // Calls the engine directly because the fixture's eval asserts success, and here the
    // evaluation must report failure. hall.js is the calling script, yet the log has to name the
    // class's file, where the exception was thrown.
    EXPECT_FALSE(se::ScriptEngine::getInstance()->evalString("new XMLHttpRequest().open('G\\u0100T', BASE);", 0, nullptr,
                                                            "hall.js"));
    int line = lineOfTheClass("the value is not a valid ByteString.");
    EXPECT_TRUE(fnd::LogSink::contains("ByteString., location: XMLHttpRequest.js:" + std::to_string(line)));
}

TEST_F(XMLHttpRequestConformanceTest, ResponseOverTheLimitFailsAsANetworkError) {
    // The limit applies to the client as a whole, so it is set before the request and put back by
    // TearDown. A 4000-byte answer exceeds 1000 and must end in error with status 0, not in load
    // with a shortened body.
    cc::network::HttpClient::getInstance()->setMaxResponseBytes(1000);
    EXPECT_EQ(runCase("var x = new XMLHttpRequest(), seen = [];"
                      "['load', 'error', 'loadend'].forEach(function (t) { x.addEventListener(t, function () { seen.push(t); }); });"
                      "x.onloadend = function () { finish(seen.join(' ') + ' ' + x.status); };"
                      "x.open('GET', BASE + '/big'); x.send();"),
              "error loadend 0");
    // Exactly the size of the body: the limit is the largest size still allowed, not the first one
    // refused.
    cc::network::HttpClient::getInstance()->setMaxResponseBytes(4000);
    EXPECT_EQ(runCase("var x = new XMLHttpRequest(); x.responseType = 'arraybuffer';"
                      "x.onload = function () { finish(x.response.byteLength); }; x.open('GET', BASE + '/big'); x.send();"),
              "4000");
}

TEST_F(XMLHttpRequestConformanceTest, EveryRequestStillRunningEndsOnceWhenTheEngineCloses) {
    std::vector<std::string> lines;
    // Console lines are collected here because result can no longer be read once the script engine
    // has closed.
    se::ScriptEngine::setConsoleSink([&](const std::string&, const std::string& line) { lines.push_back(line); });
    // The inner function gives each request its own i. With the loop's var i alone all handlers
    // would share one variable and log its final value, 3.
    eval("for (var i = 0; i < 3; i++) (function (i) { var x = new XMLHttpRequest(); x.open('GET', BASE + '/slow');"
         "  x.onabort = function () { console.log('abort ' + i + ' ' + x.readyState); };"
         "  x.onloadend = function () { console.log('loadend ' + i); }; x.send(); })(i);");
    // Waits until the server holds all three requests, so that closing the engine meets requests
    // that are really under way.
    ASSERT_TRUE(drive([&] { return server.slowWaiting() == 3; }, 10.0));
    app->getEngine()->close();
    app->getEngine()->runUntilClosed();
    EXPECT_FALSE(se::ScriptEngine::getInstance()->isValid());
    // The order among the three requests is left open, so the lines are sorted; "abort" then comes
    // before "loadend" whatever the order was. The list still shows that each request got one of
    // either, with readyState 4 at the abort.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"abort 0 4", "abort 1 4", "abort 2 4", "loadend 0", "loadend 1", "loadend 2"}));
    // The held answers go out only now, with the script engine gone. Pumping until nothing is
    // pending lets them be handled, and the count must still be 6 afterwards.
    server.releaseSlow();
    // The answers that come afterwards reach no one.
    drive([] { return cc::network::HttpClient::getInstance()->pendingCount() == 0; }, 10.0);
    EXPECT_EQ(lines.size(), 6u);
}

TEST_F(XMLHttpRequestConformanceTest, UnhandledPromiseRejectionsAreLoggedAndTheScriptsGoOn) {
    eval("var later = 0;\n"
         "Promise.reject(new TypeError('lost reason'));\n"
         "Promise.reject('plain text reason');\n"
         "Promise.reject(new Error('was caught')).catch(function () {});\n"
         "new Promise(function (resolve, reject) { setTimeout(function () { reject(new Error('from a timer')); }, 10); });\n"
         "setTimeout(function () { later = 1; }, 20);",
         "promises.js");
    ASSERT_TRUE(drive([&] { return str("later") == "1"; }, 10.0));
    // All parts must be found in one line. An empty text is found in any line, so passing "" for b
    // drops that condition.
    auto logged = [](const std::string& a, const std::string& b) {
        for (const auto& line : fnd::LogSink::captured())
            if (line.find("Unhandled promise rejection") != std::string::npos && line.find(a) != std::string::npos &&
                line.find(b) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(logged("TypeError: lost reason", "promises.js:2"));
    // The reason is a plain string, which carries no stack, so only its text is checked and no
    // file or line.
    EXPECT_TRUE(logged("plain text reason", ""));
    EXPECT_TRUE(logged("from a timer", "promises.js:5"));
    EXPECT_FALSE(logged("was caught", ""));
}

}  // namespace
