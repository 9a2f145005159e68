// The relay's reading of HTTP messages: the bytes read as a request and as an answer, as the
// relay reads them (the head's end, the head, its framing, a chunked body and its trailer),
// written out as the relay forwards them, and what is forwarded read once more. Besides not
// crashing, what the relay forwards must read back as the same message: a head that parses
// with the same framing and no field of one hop, and a chunked body with the same data whose
// framing, written out again, stays as it is.
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "HttpHead.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// Where the head ends, found on the whole buffer and on a buffer that grew in two steps.
bool headEnd(std::string_view in, relay::HeadEnd& end) {
    size_t searched = 0;
    relay::HeadEnd early;
    bool foundEarly = relay::findHeadEnd(in.substr(0, in.size() / 2), searched, early);
    size_t fresh = 0;
    bool found = relay::findHeadEnd(in, fresh, end);
    if (foundEarly) {
        check(found && early.block == end.block && early.consumed == end.consumed);
        return true;
    }
    relay::HeadEnd later;
    check(relay::findHeadEnd(in, searched, later) == found);
    if (found) check(later.block == end.block && later.consumed == end.consumed);
    return found;
}

struct Chunked {
    relay::ChunkedReader::Step last = relay::ChunkedReader::Step::needMore;
    std::string forwarded;  // framing and data, as the relay writes them
    std::string data;
    size_t used = 0;
    size_t dropped = 0;
};

Chunked readChunked(std::string_view in) {
    Chunked r;
    relay::ChunkedReader reader;
    size_t pos = 0;
    for (;;) {
        uint64_t size = 0;
        r.last = reader.next(in, pos, &r.forwarded, size);
        r.dropped = reader.droppedTrailerFields();
        if (r.last != relay::ChunkedReader::Step::data) break;
        if (size > in.size() - pos) {
            r.last = relay::ChunkedReader::Step::needMore;
            break;
        }
        r.data.append(in.substr(pos, size));
        r.forwarded.append(in.substr(pos, size));
        pos += size;
    }
    r.used = pos;
    return r;
}

// A chunked body read to its end: what is forwarded reads to the same data, and is already
// in the form the relay writes.
void checkChunked(std::string_view body) {
    Chunked first = readChunked(body);
    if (first.last != relay::ChunkedReader::Step::end) return;
    Chunked again = readChunked(first.forwarded);
    check(again.last == relay::ChunkedReader::Step::end);
    check(again.used == first.forwarded.size());
    check(again.data == first.data);
    check(again.forwarded == first.forwarded);
    check(again.dropped == 0);
}

bool hasHopByHopField(const relay::Head& head) {
    for (std::string_view name : {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization",
                                  "Proxy-Authenticate", "TE", "Upgrade"})
        if (head.has(name)) return true;
    return false;
}

void asRequest(std::string_view in) {
    while (!in.empty() && (in.front() == '\r' || in.front() == '\n')) in.remove_prefix(1);
    relay::HeadEnd end;
    if (!headEnd(in, end)) return;
    relay::RequestHead request;
    if (!relay::parseRequest(in.substr(0, end.block), request)) return;
    relay::Target target;
    if (relay::parseAuthority(request.target, target, true)) (void)relay::isLoopbackAddress(target.host);
    relay::Framing framing = relay::requestFraming(request);
    if (!framing.valid() || !relay::parseAbsoluteHttp(request.target, target)) return;
    (void)relay::isLoopbackAddress(target.host);

    const std::string forwarded = relay::forwardedRequestHead(request, target, framing);
    relay::HeadEnd forwardedEnd;
    size_t searched = 0;
    check(relay::findHeadEnd(forwarded, searched, forwardedEnd) && forwardedEnd.consumed == forwarded.size());
    relay::RequestHead again;
    check(relay::parseRequest(std::string_view(forwarded).substr(0, forwardedEnd.block), again));
    check(again.method == request.method && again.version == "HTTP/1.1");
    relay::Framing framingAgain = relay::requestFraming(again);
    check(framingAgain.valid() && framingAgain.body == framing.body);
    if (framing.body == relay::Body::length) check(framingAgain.length == framing.length);
    check(again.values("Host").size() == 1 && again.values("Host")[0] == target.authority);
    check(!hasHopByHopField(again));
    if (framing.body == relay::Body::chunked) checkChunked(in.substr(end.consumed));
}

void asResponse(std::string_view in) {
    relay::HeadEnd end;
    if (!headEnd(in, end)) return;
    relay::ResponseHead response;
    if (!relay::parseResponse(in.substr(0, end.block), response)) return;
    for (std::string_view method : {"GET", "HEAD"}) {
        relay::Framing framing = relay::responseFraming(response, method);
        if (!framing.valid()) continue;
        const bool chunked = framing.body == relay::Body::chunked;
        for (auto after : {relay::ClientConnectionAfter::keptAlive, relay::ClientConnectionAfter::closed}) {
            const std::string forwarded = relay::forwardedResponseHead(response, chunked, false, after);
            relay::HeadEnd forwardedEnd;
            size_t searched = 0;
            check(relay::findHeadEnd(forwarded, searched, forwardedEnd) && forwardedEnd.consumed == forwarded.size());
            relay::ResponseHead again;
            check(relay::parseResponse(std::string_view(forwarded).substr(0, forwardedEnd.block), again));
            check(again.status == response.status);
            relay::Framing framingAgain = relay::responseFraming(again, method);
            check(framingAgain.valid() && framingAgain.body == framing.body);
            if (framing.body == relay::Body::length) check(framingAgain.length == framing.length);
            // The only connection field is the relay's own.
            check(again.values("Connection").size() == (after == relay::ClientConnectionAfter::closed && response.status >= 200));
        }
        if (chunked) checkChunked(in.substr(end.consumed));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    asRequest(in);
    asResponse(in);
    // The body alone, as a chunked body.
    checkChunked(in);
    return 0;
}
