/*
 * Checks the relay's HTTP reading and writing on strings alone, with no socket involved. The tests
 * are mostly tables: each row gives an input, whether it is accepted and, where it is, the exact
 * result. They follow a message in order, from finding the end of a head and parsing it, through
 * choosing the body's framing and reading chunk lines, to writing the head that is forwarded. Two
 * small helpers turn field lines into parsed heads for the framing and writing tests, and a third
 * drives ChunkedReader over a growing buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpHead.h"

// The relay's reading of HTTP messages, on bytes alone: heads, framing, chunk lines and a
// chunked body's trailer, each the smallest input that shows a rule.
namespace {

using namespace std::string_literals;
using relay::Body;
using relay::ChunkedReader;

// The block handed to the parsers is the head without its closing empty line, so each row ends
// right after its last line's CR LF or LF.
TEST(RelayHttpTest, ReadsAHeadOnlyWhenEveryLineIsWellFormed) {
    struct Case {
        const char* name;
        // A std::string and not a char pointer, since some rows hold a NUL that a C string would
        // end at. Those rows use the s suffix, which keeps the full length of the literal.
        std::string block;
        bool ok;
    } cases[] = {
        {"plain", "GET http://127.0.0.2/ HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n", true},
        {"bare LF line ends", "GET http://127.0.0.2/ HTTP/1.0\nHost: x\n", true},
        {"a tab and bytes above 0x7F in a value", "GET / HTTP/1.1\r\nX-A: caf\xe9\tau lait\r\n", true},
        {"an empty value", "GET / HTTP/1.1\r\nX-A:\r\n", true},
        {"a field without a colon", "GET / HTTP/1.1\r\nBroken\r\n", false},
        {"a space before the colon", "GET / HTTP/1.1\r\nX-A : 1\r\n", false},
        {"an empty name", "GET / HTTP/1.1\r\n: 1\r\n", false},
        {"a folded line", "GET / HTTP/1.1\r\nX-A: 1\r\n 2\r\n", false},
        {"a folded line with a colon", "GET / HTTP/1.1\r\nX-A: 1\r\n\tX-B: 2\r\n", false},
        {"a bare CR in a value", "GET / HTTP/1.1\r\nX-A: 1\r2\r\n", false},
        {"a CR before the line end", "GET / HTTP/1.1\r\nX-A: 1\r\r\n", false},
        {"a NUL in a value", "GET / HTTP/1.1\r\nX-A: 1\0"s "2\r\n", false},
        {"a DEL in a value", "GET / HTTP/1.1\r\nX-A: 1\x7f\r\n", false},
        {"a NUL in a name", "GET / HTTP/1.1\r\nX\0A: 1\r\n"s, false},
        {"a method that is not a token", "G(T / HTTP/1.1\r\n", false},
        {"two spaces in the request line", "GET  / HTTP/1.1\r\n", false},
        {"a tab in the target", "GET /a\tb HTTP/1.1\r\n", false},
        {"a bare CR in the target", "GET /a\rb HTTP/1.1\r\n", false},
        {"another version", "GET / HTTP/1.2\r\n", false},
        {"no version", "GET /\r\n", false},
    };
    for (const auto& c : cases) {
        relay::RequestHead head;
        // EXPECT and not ASSERT, so one wrong row does not hide the others. Only the verdict is
        // compared here; the parsed parts are checked once, further down.
        EXPECT_EQ(relay::parseRequest(c.block, head), c.ok) << c.name;
    }
    relay::RequestHead head;
    // The value is written with two spaces before it and one after. Parsing trims both ends and
    // keeps the space inside, which gives "spaced out".
    ASSERT_TRUE(relay::parseRequest("POST http://127.0.0.2:8/a?b HTTP/1.0\r\nX-A:  spaced out \r\n", head));
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.target, "http://127.0.0.2:8/a?b");
    EXPECT_EQ(head.version, "HTTP/1.0");
    // The request line is kept whole but without its CR LF.
    EXPECT_EQ(head.requestLine, "POST http://127.0.0.2:8/a?b HTTP/1.0");
    // ASSERT, because the next line indexes the first field and must not run on an empty list.
    ASSERT_EQ(head.fields.size(), 1u);
    EXPECT_EQ(head.fields[0].value, "spaced out");

    struct ResponseCase {
        const char* name;
        std::string block;
        // Rows with ok false carry 0 and an empty reason as fillers; the loop leaves them before
        // either is compared.
        bool ok;
        int status;
        const char* reason;
    } responses[] = {
        {"plain", "HTTP/1.1 200 OK\r\n", true, 200, "OK"},
        {"no reason", "HTTP/1.1 204\r\n", true, 204, ""},
        {"a reason with spaces", "HTTP/1.0 404 Not Found Here\r\n", true, 404, "Not Found Here"},
        {"a status of two digits", "HTTP/1.1 20 OK\r\n", false, 0, ""},
        {"a status of four digits", "HTTP/1.1 2000 OK\r\n", false, 0, ""},
        {"a status below 100", "HTTP/1.1 099 OK\r\n", false, 0, ""},
        {"a NUL in the reason", "HTTP/1.1 200 O\0K\r\n"s, false, 0, ""},
        {"a folded field", "HTTP/1.1 200 OK\r\nX-A: 1\r\n 2\r\n", false, 0, ""},
        {"not HTTP", "ICY 200 OK\r\n", false, 0, ""},
    };
    for (const auto& c : responses) {
        relay::ResponseHead response;
        ASSERT_EQ(relay::parseResponse(c.block, response), c.ok) << c.name;
        // A refused block says nothing about what the ResponseHead then holds, so its fields are
        // not looked at.
        if (!c.ok) continue;
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.reason, c.reason) << c.name;
    }
}

TEST(RelayHttpTest, FindsTheEndOfAHeadAsBytesArrive) {
    struct Case {
        std::string in;
        bool found;
        // Both count from the start of the buffer. block ends after the last line's own line end,
        // consumed after the empty line as well. For "A\r\n\r\nbody" that is 3 (A, CR, LF) and 5,
        // so the body starts at index 5.
        size_t block, consumed;
    } cases[] = {
        {"A\r\n\r\nbody", true, 3, 5},
        {"A\n\nbody", true, 2, 3},
        {"A\n\r\nbody", true, 2, 4},
        {"A\r\nB: 1\r\n\r\n", true, 9, 11},
        {"A\r\n\r", false, 0, 0},
        {"A\r\nB\r\n", false, 0, 0},
        {"A\r\n\r\r\n", false, 0, 0},  // a line holding a CR is not the empty line
    };
    for (const auto& c : cases) {
        // Whole, and one byte at a time on a growing buffer.
        size_t searched = 0;
        relay::HeadEnd whole;
        EXPECT_EQ(relay::findHeadEnd(c.in, searched, whole), c.found) << c.in;
        bool found = false;
        relay::HeadEnd stepwise;
        // findHeadEnd carries its progress from call to call in searched. The stepwise run reads a
        // different, shorter buffer first, so it has to start from 0 again and not from where the
        // whole read left off.
        searched = 0;
        // Offers the prefixes of 1, 2, 3 and more bytes and stops at the first one that holds an
        // end. Line ends are thereby split between calls, for example a CR seen in one call and
        // its LF only in the next, and the result must still equal the one from the whole input.
        for (size_t n = 1; n <= c.in.size() && !found; ++n) found = relay::findHeadEnd(std::string_view(c.in).substr(0, n), searched, stepwise);
        EXPECT_EQ(found, c.found) << c.in;
        if (!c.found) continue;
        EXPECT_EQ(whole.block, c.block) << c.in;
        EXPECT_EQ(whole.consumed, c.consumed) << c.in;
        EXPECT_EQ(stepwise.block, c.block) << c.in;
        EXPECT_EQ(stepwise.consumed, c.consumed) << c.in;
    }
}

// Builds a parsed POST head around the given field lines, each of which must bring its own line
// end. It uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one.
relay::RequestHead requestWith(const std::string& fields) {
    relay::RequestHead head;
    EXPECT_TRUE(relay::parseRequest("POST http://127.0.0.2/ HTTP/1.1\r\n" + fields, head)) << fields;
    return head;
}

// The status line is given without its line end, which is added here; the field lines bring
// theirs.
relay::ResponseHead responseWith(const std::string& statusLine, const std::string& fields) {
    relay::ResponseHead head;
    EXPECT_TRUE(relay::parseResponse(statusLine + "\r\n" + fields, head)) << fields;
    return head;
}

TEST(RelayHttpTest, FramesARequestOnlyByFieldsThatAreForwarded) {
    struct Case {
        const char* name;
        std::string fields;
        bool valid;
        Body body;
        // Chunked rows expect 0, since the size of such a body is known only from its chunk lines.
        // The refused 10000000000000000000 has 20 digits yet would fit in 64 bits, so it is the
        // digit count that rules it out and not an overflow.
        uint64_t length;
    } cases[] = {
        {"no body", "", true, Body::none, 0},
        {"a length", "Content-Length: 5\r\n", true, Body::length, 5},
        {"a length of 0", "Content-Length: 0\r\n", true, Body::none, 0},
        {"the same length twice", "Content-Length: 5\r\nContent-Length: 5\r\n", true, Body::length, 5},
        {"the same length as a list", "Content-Length: 5, 5\r\n", true, Body::length, 5},
        {"lengths that disagree", "Content-Length: 5, 6\r\n", false, Body::none, 0},
        {"a negative length", "Content-Length: -5\r\n", false, Body::none, 0},
        {"a length in hex", "Content-Length: 0x5\r\n", false, Body::none, 0},
        {"a length over 19 digits", "Content-Length: 10000000000000000000\r\n", false, Body::none, 0},
        {"chunked", "Transfer-Encoding: chunked\r\n", true, Body::chunked, 0},
        {"chunked beside a length", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", true, Body::chunked, 0},
        {"codings ending in chunked", "Transfer-Encoding: gzip, chunked\r\n", true, Body::chunked, 0},
        {"codings ending in another", "Transfer-Encoding: chunked, gzip\r\n", false, Body::none, 0},
        {"Connection names Content-Length", "Connection: Content-Length\r\nContent-Length: 5\r\n", false, Body::none, 0},
        {"Connection names Transfer-Encoding", "Connection: keep-alive, transfer-encoding\r\nTransfer-Encoding: chunked\r\n",
         false, Body::none, 0},
        {"Connection names Host", "Connection: Host\r\n", false, Body::none, 0},
        {"Proxy-Connection names Content-Length", "Proxy-Connection: Content-Length\r\n", false, Body::none, 0},
        {"Connection names other fields", "Connection: keep-alive, X-Private\r\nContent-Length: 5\r\n", true, Body::length, 5},
    };
    for (const auto& c : cases) {
        relay::Framing f = relay::requestFraming(requestWith(c.fields));
        // ASSERT ends the test at the first wrong verdict. After a refusal neither body nor length
        // is compared.
        ASSERT_EQ(f.valid(), c.valid) << c.name;
        if (!c.valid) continue;
        EXPECT_EQ(f.body, c.body) << c.name;
        EXPECT_EQ(f.length, c.length) << c.name;
    }
}

TEST(RelayHttpTest, FramesAResponseOnlyByFieldsThatAreForwarded) {
    struct Case {
        const char* name;
        const char* statusLine;
        std::string fields;
        // The request's method, needed because an answer to HEAD has no body whatever its fields
        // say: the same Content-Length: 2 gives Body::length for GET and Body::none for HEAD.
        const char* method;
        bool valid;
        Body body;
    } cases[] = {
        {"a length", "HTTP/1.1 200 OK", "Content-Length: 2\r\n", "GET", true, Body::length},
        {"chunked", "HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", "GET", true, Body::chunked},
        {"other codings", "HTTP/1.1 200 OK", "Transfer-Encoding: gzip\r\n", "GET", true, Body::untilClose},
        {"nothing said", "HTTP/1.1 200 OK", "", "GET", true, Body::untilClose},
        {"HEAD", "HTTP/1.1 200 OK", "Content-Length: 2\r\n", "HEAD", true, Body::none},
        {"204", "HTTP/1.1 204 No Content", "", "GET", true, Body::none},
        {"304", "HTTP/1.1 304 Not Modified", "Content-Length: 2\r\n", "GET", true, Body::none},
        {"100", "HTTP/1.1 100 Continue", "", "POST", true, Body::none},
        {"a malformed length", "HTTP/1.1 200 OK", "Content-Length: 2x\r\n", "GET", false, Body::none},
        {"Connection names Content-Length", "HTTP/1.1 200 OK", "Connection: Content-Length\r\nContent-Length: 2\r\n", "GET",
         false, Body::none},
        {"Connection names Transfer-Encoding", "HTTP/1.1 200 OK",
         "Connection: Transfer-Encoding\r\nTransfer-Encoding: chunked\r\n", "GET", false, Body::none},
        {"Connection names Content-Length on a HEAD answer", "HTTP/1.1 200 OK", "Connection: content-length\r\n", "HEAD",
         false, Body::none},
        {"Connection names other fields", "HTTP/1.1 200 OK", "Connection: X-Hop\r\nContent-Length: 2\r\n", "GET", true,
         Body::length},
    };
    for (const auto& c : cases) {
        relay::Framing f = relay::responseFraming(responseWith(c.statusLine, c.fields), c.method);
        // The check for fields named by Connection comes even where no body is expected: the HEAD
        // row that names content-length must be refused, though its answer has neither a body nor
        // that field.
        ASSERT_EQ(f.valid(), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(f.body, c.body) << c.name;
        }
    }
}

TEST(RelayHttpTest, ReadsAChunkLineByItsGrammarAndWritesItPlain) {
    struct Case {
        const char* name;
        std::string line;
        bool ok;
        // Sizes are hexadecimal: "1f" is 1 * 16 + 15 = 31. Fifteen digits are the longest
        // accepted, which is 60 bits. Sixteen are refused even where the number, as with
        // 1000000000000000, would still fit in a uint64_t.
        uint64_t size;
        // The line as it is to be forwarded. Spaces and tabs around the parts go, so "5 ; name =
        // value \t" becomes "5;name=value". The size digits stay as written, leading zeros and
        // case included, and a quoted value keeps its spaces and escapes.
        const char* plain;
    } cases[] = {
        {"a size", "1f", true, 31, "1f"},
        {"upper case", "1F", true, 31, "1F"},
        {"leading zeros", "0005", true, 5, "0005"},
        {"15 digits", "fffffffffffffff", true, 0xfffffffffffffffULL, "fffffffffffffff"},
        {"an extension", "5;name", true, 5, "5;name"},
        {"an extension with a value", "5;name=value;other", true, 5, "5;name=value;other"},
        {"spaces around the parts", "5 ; name = value \t", true, 5, "5;name=value"},
        {"a quoted value", "5;q=\"a b;c\\\"d\"", true, 5, "5;q=\"a b;c\\\"d\""},
        {"bytes above 0x7F quoted", "5;q=\"caf\xe9\"", true, 5, "5;q=\"caf\xe9\""},
        {"empty", "", false, 0, ""},
        {"16 digits", "1000000000000000", false, 0, ""},
        {"a space first", " 5", false, 0, ""},
        {"a sign", "-5", false, 0, ""},
        {"a 0x prefix", "0x5", false, 0, ""},
        {"something after the size", "5 junk", false, 0, ""},
        {"a semicolon alone", "5;", false, 0, ""},
        {"a value without a name", "5;=v", false, 0, ""},
        {"a name without its value", "5;n=", false, 0, ""},
        {"a bare CR in an extension", "5;a\rb", false, 0, ""},
        {"a NUL in an extension", "5;a\0b"s, false, 0, ""},
        {"a NUL in a quoted value", "5;q=\"a\0b\""s, false, 0, ""},
        {"a bare CR in a quoted value", "5;q=\"a\rb\"", false, 0, ""},
        {"an unclosed quote", "5;q=\"ab", false, 0, ""},
        {"a backslash at the end", "5;q=\"ab\\", false, 0, ""},
        {"a separator in a name", "5;a/b", false, 0, ""},
    };
    for (const auto& c : cases) {
        uint64_t size = 0;
        std::string plain;
        // The line is passed without its line end. A CR inside it is therefore part of the content
        // and makes it malformed.
        ASSERT_EQ(relay::parseChunkLine(c.line, size, plain), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(size, c.size) << c.name;
        EXPECT_EQ(plain, c.plain) << c.name;
    }
}

// What one pass over a body gave: the step it stopped at, the bytes to send on, the data with the
// chunk lines taken out, and how many trailer fields were left out.
struct ChunkedResult {
    ChunkedReader::Step last = ChunkedReader::Step::needMore;
    std::string forwarded;
    std::string data;
    size_t dropped = 0;
};

// Reads the body from a buffer that grows by `step` bytes at a time, as the relay does.
ChunkedResult readChunked(const std::string& body, size_t step) {
    ChunkedResult r;
    // One reader serves the whole body, because it remembers between calls whether a chunk line,
    // the end of a chunk's data or the trailer comes next.
    ChunkedReader reader;
    std::string in;
    // pos is the next unread byte of in, given the number of body bytes already put there. Nothing
    // is erased from in, so pos stays a valid index while the buffer grows.
    size_t pos = 0, given = 0;
    uint64_t left = 0;  // of the current chunk's data
    for (;;) {
        // Chunk data does not pass through the reader. It only announces the size, and until that
        // many bytes are taken here it must not be called again, or it would read data as a chunk
        // line.
        if (left > 0) {
            if (pos == in.size()) {
                if (given == body.size()) {
                    r.last = ChunkedReader::Step::needMore;  // cut inside the data
                    return r;
                }
                in += body.substr(given, step);
                // Clamped because substr shortens the last piece by itself but the sum would not
                // be: 10 bytes in steps of 3 give 3, 6, 9 and then 10, and the tests for the end
                // compare with exactly body.size().
                given = std::min(body.size(), given + step);
                continue;
            }
            // At most what is left of this chunk, so the line end after the data stays in the
            // buffer for the reader, which checks it. The minimum is taken in 64 bits before the
            // cast, so a large chunk size cannot be cut down by it.
            size_t take = static_cast<size_t>(std::min<uint64_t>(left, in.size() - pos));
            r.data += in.substr(pos, take);
            // The loop adds the data to forwarded while the reader adds the chunk lines, line ends
            // and trailer, so the order of the two calls yields the rewritten body.
            r.forwarded += in.substr(pos, take);
            pos += take;
            left -= take;
            continue;
        }
        uint64_t size = 0;
        r.last = reader.next(in, pos, &r.forwarded, size);
        // Taken after each step, because any of the exits below may be the last thing that
        // happens.
        r.dropped = reader.droppedTrailerFields();
        if (r.last == ChunkedReader::Step::data) {
            left = size;
        } else if (r.last == ChunkedReader::Step::needMore) {
            // The reader wants more and there is none: the body was cut, and last stays needMore
            // for the caller to see.
            if (given == body.size()) return r;
            in += body.substr(given, step);
            given = std::min(body.size(), given + step);
        } else {
            // The end, a malformed body and one over its limit are final; the reader is not called
            // again after them.
            return r;
        }
    }
}

TEST(RelayHttpTest, ReadsAChunkedBodyAndItsTrailerAsHeadsAreRead) {
    using Step = ChunkedReader::Step;
    struct Case {
        const char* name;
        std::string body;
        Step last;
        std::string forwarded;  // when the body is read to its end
        const char* data;
        // The row with ten trailer fields keeps just X-Kept, so it expects 9. Names are matched
        // without regard to case, as its transfer-encoding line shows.
        size_t dropped;
    } cases[] = {
        {"chunks", "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n", Step::end, "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n",
         "hello, world", 0},
        {"bare LF line ends", "5\nhello\n0\n\n", Step::end, "5\r\nhello\r\n0\r\n\r\n", "hello", 0},
        {"extensions written plain", "5 ; a = \"x y\"\r\nhello\r\n0;last\r\n\r\n", Step::end,
         "5;a=\"x y\"\r\nhello\r\n0;last\r\n\r\n", "hello", 0},
        {"a trailer", "0\r\nX-Sum: 1\r\nX-Other:2\r\n\r\n", Step::end, "0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n", "", 0},
        {"trailer fields that frame, route or belong to one hop",
         "0\r\nContent-Length: 5\r\nX-Kept: 1\r\ntransfer-encoding: chunked\r\nHost: h\r\nConnection: close\r\n"
         "Trailer: X-Kept\r\nKeep-Alive: 5\r\nTE: trailers\r\nUpgrade: h2c\r\nProxy-Authorization: x\r\n\r\n",
         Step::end, "0\r\nX-Kept: 1\r\n\r\n", "", 9},
        {"the data longer than its size", "5\r\nhelloX\r\n0\r\n\r\n", Step::malformed, "", "", 0},
        {"the data shorter than its size", "5\r\nhel\r\n0\r\n\r\n", Step::malformed, "", "", 0},
        {"a bad size", "zz\r\n", Step::malformed, "", "", 0},
        {"a bare CR in an extension", "5;a\rb\r\nhello\r\n0\r\n\r\n", Step::malformed, "", "", 0},
        {"a NUL in an extension", "5;a\0b\r\nhello\r\n0\r\n\r\n"s, Step::malformed, "", "", 0},
        {"a trailer line without a colon", "0\r\nBroken\r\n\r\n", Step::malformed, "", "", 0},
        {"a bare CR in a trailer", "0\r\nX-A: 1\r2\r\n\r\n", Step::malformed, "", "", 0},
        {"a folded trailer line", "0\r\nX-A: 1\r\n 2\r\n\r\n", Step::malformed, "", "", 0},
        {"a NUL in a trailer", "0\r\nX-A: 1\0"s "2\r\n\r\n", Step::malformed, "", "", 0},
        {"a space before a trailer's colon", "0\r\nX-A : 1\r\n\r\n", Step::malformed, "", "", 0},
        {"a chunk line over its limit", std::string(5000, '0') + "5\r\n", Step::tooLarge, "", "", 0},
        {"a chunk line over its limit, not ended", std::string(5000, '0'), Step::tooLarge, "", "", 0},
        {"a trailer over its limit", "0\r\n" + std::string(70000, 'X') + ": 1\r\n\r\n", Step::tooLarge, "", "", 0},
        {"cut in the data", "5\r\nhel", Step::needMore, "", "", 0},
        {"cut in the trailer", "0\r\nX-A: 1\r\n", Step::needMore, "", "", 0},
    };
    for (const auto& c : cases) {
        // The three step sizes put the buffer's edge at different places: nowhere, after each
        // byte, and in the middle of lines and data. The result must not depend on it. The braces
        // around 1 and 3 are needed since all items of the list must be size_t.
        for (size_t step : {c.body.size(), size_t{1}, size_t{3}}) {
            ChunkedResult r = readChunked(c.body, step);
            EXPECT_EQ(r.last, c.last) << c.name << ", " << step << " bytes at a time";
            // For a body that does not reach its end only the last step is checked; how much was
            // forwarded before that is left open.
            if (c.last != Step::end) continue;
            EXPECT_EQ(r.forwarded, c.forwarded) << c.name << ", " << step << " bytes at a time";
            EXPECT_EQ(r.data, c.data) << c.name;
            EXPECT_EQ(r.dropped, c.dropped) << c.name;
        }
    }
}

TEST(RelayHttpTest, WritesHeadsWithoutTheFieldsOfOneHop) {
    // The request carries a Host that differs from the target, a field named by Connection,
    // several fields of one hop and both framing fields, so each rule for leaving a field out has
    // something to act on.
    relay::RequestHead request = requestWith(
        "Host: elsewhere\r\nConnection: keep-alive, X-Private\r\nX-Private: 1\r\nKeep-Alive: 5\r\nTE: trailers\r\n"
        "Upgrade: h2c\r\nProxy-Authorization: Basic x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\nX-Kept: yes\r\n");
    relay::Target target;
    ASSERT_TRUE(relay::parseAbsoluteHttp("http://127.0.0.2:8080/a?b#c", target));
    // Chunked wins over the length, which is why the written head keeps Transfer-Encoding and
    // drops Content-Length: 3.
    relay::Framing framing = relay::requestFraming(request);
    // Host comes first and is made from the target, not from the client's "elsewhere". The request
    // line shrinks to path and query, without the fragment "#c", and Via comes last.
    EXPECT_EQ(relay::forwardedRequestHead(request, target, framing),
              "POST /a?b HTTP/1.1\r\nHost: 127.0.0.2:8080\r\nTransfer-Encoding: chunked\r\nX-Kept: yes\r\n"
              "Via: 1.1 lanternhall-protection\r\n\r\n");

    relay::ResponseHead response = responseWith(
        "HTTP/1.0 200 Fine", "Connection: X-Hop\r\nX-Hop: 1\r\nContent-Length: 9\r\nTransfer-Encoding: chunked\r\nX-End: 1\r\n");
    // The head is written as HTTP/1.1 although the origin answered with HTTP/1.0, while status and
    // reason are kept. A connection that stays open needs no Connection field here.
    EXPECT_EQ(relay::forwardedResponseHead(response, true, false, relay::ClientConnectionAfter::keptAlive),
              "HTTP/1.1 200 Fine\r\nTransfer-Encoding: chunked\r\nX-End: 1\r\nVia: 1.1 lanternhall-protection\r\n\r\n");
    // With neither Transfer-Encoding nor Content-Length written, the close of the connection is
    // the one thing left to mark the end of the body, so the head announces it.
    EXPECT_EQ(relay::forwardedResponseHead(response, true, true, relay::ClientConnectionAfter::closed),
              "HTTP/1.1 200 Fine\r\nX-End: 1\r\nVia: 1.1 lanternhall-protection\r\nConnection: close\r\n\r\n");
    // With no reason the space after the status is still written, so the line ends in "404 "
    // before its CR LF.
    EXPECT_EQ(relay::forwardedResponseHead(responseWith("HTTP/1.1 404", ""), false, false,
                                           relay::ClientConnectionAfter::keptAliveHttp10),
              "HTTP/1.1 404 \r\nVia: 1.1 lanternhall-protection\r\nConnection: keep-alive\r\n\r\n");
}

}  // namespace
