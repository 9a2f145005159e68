#pragma once
// Stand-ins of the outside clients the app calls at launch and when a URL comes in:
// the Facebook client, the crash reporter, the Google sign-in client, the push client and the
// LINE sign-in client. Each records its calls in fnd::Trace ("kit.<name>: <call>") and in
// its own call list, and answers as a test configures it. Main thread only.

#include <string>
#include <vector>

#include "foundation/Value.h"

namespace kits {

// Calls and configured answers shared by every stand-in client here.
class RecordingClient {
public:
    explicit RecordingClient(std::string name) : name_(std::move(name)) {}
    const std::vector<std::string>& calls() const { return calls_; }
    // ---- test controls ----
    // URLs that start with one of these prefixes are claimed (answered YES).
    std::vector<std::string> claimedURLPrefixes;
    virtual void reset() { calls_.clear(); claimedURLPrefixes.clear(); }
    virtual ~RecordingClient() = default;

protected:
    void record(const std::string& call);
    bool claims(const std::string& url) const;

private:
    std::string name_;
    std::vector<std::string> calls_;
};

class FacebookClient : public RecordingClient {
public:
    static FacebookClient& shared();
    FacebookClient() : RecordingClient("facebook") {}
    void applicationDidFinishLaunchingWithOptions(const fnd::Value& options);
    bool applicationOpenURL(const std::string& url, const fnd::Value& sourceApplication, const fnd::Value& annotation);
};

class CrashReporter : public RecordingClient {
public:
    static CrashReporter& shared();
    CrashReporter() : RecordingClient("crash") {}
    void start();
    bool started() const { return started_; }
    void reset() override { RecordingClient::reset(); started_ = false; }

private:
    bool started_ = false;
};

class GoogleSignInClient : public RecordingClient {
public:
    static GoogleSignInClient& shared();
    GoogleSignInClient() : RecordingClient("google") {}
    bool handleURL(const std::string& url);
    // The sign-in configuration made from a client identifier.
    void configure(const std::string& clientID);
    const std::string& clientID() const { return clientID_; }
    void reset() override { RecordingClient::reset(); clientID_.clear(); }

private:
    std::string clientID_;
};

class PushClient : public RecordingClient {
public:
    static PushClient& shared();
    PushClient() : RecordingClient("push") {}
    void registerDeviceToken(const fnd::Data& token);
    const fnd::Data& deviceToken() const { return token_; }

private:
    fnd::Data token_;
};

class LineClient : public RecordingClient {
public:
    static LineClient& shared();
    LineClient() : RecordingClient("line") {}
    void setup(const std::string& channelID, const std::string& universalLinkURL);
    bool isSetUp() const { return !channelID_.empty(); }
    const std::string& channelID() const { return channelID_; }
    void reset() override { RecordingClient::reset(); channelID_.clear(); }
    bool openURL(const std::string& url, const fnd::Value& options);

private:
    std::string channelID_;
};

// Clears every client's calls and answers (between tests).
void resetAllKits();

}  // namespace kits
