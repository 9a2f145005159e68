#pragma once
// Stand-ins of the two captcha clients, GeeTest's and Botion's. Both work alike: a default
// configuration (language; Botion also API and static servers), a session made from a captcha
// id and a configuration, verify (shows the client's captcha view) and cancel, and a delegate
// that hears a result (status, result dictionary) or an error, always later, on the main
// queue. Each call is recorded on its client ("kit.geetest: ..." / "kit.botion: ...") and how
// a check ends is a test control, or the person's answer to the check that is showing (the
// host). Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Value.h"
#include "kits/OutsideKits.h"

namespace kits {

// A client's error: code, message and description, each possibly missing.
struct CaptchaError {
    std::optional<std::string> code;
    std::optional<std::string> msg;
    std::optional<fnd::Dictionary> desc;
};

// How a verify (or a cancel) ends. A status gives the result callback (with the result, which
// may be absent); otherwise an error gives the error callback; with neither nothing comes yet.
struct CaptchaOutcome {
    std::optional<std::string> status;
    std::optional<fnd::Dictionary> result;
    std::optional<CaptchaError> error;

    static CaptchaOutcome passed(fnd::Dictionary result) { return {kPassedStatus, std::move(result), std::nullopt}; }
    static CaptchaOutcome failed(const CaptchaError& error) { return {std::nullopt, std::nullopt, error}; }
    // The player closed the captcha view.
    static CaptchaOutcome userClosed() { return failed(CaptchaError{kUserCloseCode, kCancelMessage, std::nullopt}); }
    static CaptchaOutcome pending() { return {}; }

    static constexpr const char* kPassedStatus = "1";
    static constexpr const char* kUserCloseCode = "-20100";
    static constexpr const char* kCancelMessage = "Captcha session canceled.";
};

struct CaptchaConfiguration {
    std::string language;
    std::optional<fnd::Value> apiServers;     // Botion only; none: the client's own servers
    std::optional<fnd::Value> staticServers;  // Botion only
};

class CaptchaSession;

// One product's client: its recorded calls and the outcomes tests configure.
class CaptchaClient : public RecordingClient {
public:
    explicit CaptchaClient(std::string name) : RecordingClient(std::move(name)) {}
    CaptchaConfiguration defaultConfiguration() const { return {}; }

    // ---- test controls ----
    // How the following verifies end; at first the check stays open (nothing is reported).
    CaptchaOutcome nextVerify = CaptchaOutcome::pending();
    // What a cancel reports; at first nothing.
    CaptchaOutcome onCancel = CaptchaOutcome::pending();
    // Sessions made and not yet released.
    int liveSessions() const { return live_; }
    // The player ends the check that is showing (verified, not cancelled, still held, with
    // nothing reported yet): its delegate hears the outcome later, on the main queue.
    // False when no check is showing.
    bool answerShowingCheck(const CaptchaOutcome& outcome);
    void reset() override {
        RecordingClient::reset();
        made_ = 0;
        showing_.reset();
        nextVerify = CaptchaOutcome::pending();
        onCancel = CaptchaOutcome::pending();
    }

private:
    friend class CaptchaSession;
    void note(const std::string& call) { record(call); }
    int made_ = 0;
    int live_ = 0;
    std::weak_ptr<CaptchaSession> showing_;
};

// A session of either product; each is numbered in its client's call list ("session <n> ...").
class CaptchaSession : public std::enable_shared_from_this<CaptchaSession> {
public:
    CaptchaSession(CaptchaClient& client, std::string captchaId, CaptchaConfiguration configuration);
    virtual ~CaptchaSession();
    CaptchaSession(const CaptchaSession&) = delete;
    CaptchaSession& operator=(const CaptchaSession&) = delete;

    // Starts the check and shows the captcha view ("session <n> verify <id> <configuration>").
    void verify();
    // Ends the check ("session <n> cancel"); a pending outcome of verify is not delivered.
    void cancel();

    int serial() const { return serial_; }
    const std::string& captchaId() const { return captchaId_; }
    const CaptchaConfiguration& configuration() const { return configuration_; }

protected:
    virtual void deliver(const CaptchaOutcome& outcome) = 0;

private:
    friend class CaptchaClient;
    void deliverLater(const CaptchaOutcome& outcome, bool unlessCancelled);
    CaptchaClient& client_;
    int serial_;
    std::string captchaId_;
    CaptchaConfiguration configuration_;
    bool cancelled_ = false;
};

// ---- GeeTest ----
class GeeTestSession;
class GeeTestSessionDelegate {
public:
    virtual void geetestSessionDidReceive(GeeTestSession& session, const std::string& status,
                                          const std::optional<fnd::Dictionary>& result) = 0;
    virtual void geetestSessionDidReceiveError(GeeTestSession& session, const CaptchaError& error) = 0;

protected:
    ~GeeTestSessionDelegate() = default;
};

class GeeTestClient : public CaptchaClient {
public:
    static GeeTestClient& shared();
    GeeTestClient() : CaptchaClient("geetest") {}
};

class GeeTestSession : public CaptchaSession {
public:
    static std::shared_ptr<GeeTestSession> sessionWithCaptchaID(const std::string& captchaId,
                                                                const CaptchaConfiguration& configuration);
    GeeTestSession(const std::string& captchaId, const CaptchaConfiguration& configuration)
        : CaptchaSession(GeeTestClient::shared(), captchaId, configuration) {}
    // Held weakly, as the client holds its delegate.
    std::weak_ptr<GeeTestSessionDelegate> delegate;

protected:
    void deliver(const CaptchaOutcome& outcome) override;
};

// ---- Botion ----
class BotionSession;
class BotionSessionDelegate {
public:
    virtual void botionSessionDidReceive(BotionSession& session, const std::string& status,
                                         const std::optional<fnd::Dictionary>& result) = 0;
    virtual void botionSessionDidReceiveError(BotionSession& session, const CaptchaError& error) = 0;

protected:
    ~BotionSessionDelegate() = default;
};

class BotionClient : public CaptchaClient {
public:
    static BotionClient& shared();
    BotionClient() : CaptchaClient("botion") {}
};

class BotionSession : public CaptchaSession {
public:
    static std::shared_ptr<BotionSession> sessionWithCaptchaID(const std::string& captchaId,
                                                               const CaptchaConfiguration& configuration);
    BotionSession(const std::string& captchaId, const CaptchaConfiguration& configuration)
        : CaptchaSession(BotionClient::shared(), captchaId, configuration) {}
    std::weak_ptr<BotionSessionDelegate> delegate;

protected:
    void deliver(const CaptchaOutcome& outcome) override;
};

}  // namespace kits
