/*
 * Keeps one session object's state behind its mutex, while a separate atomic flag decides whether
 * callers of sharedInstance get to see that object. Permission requests either meet a stored
 * answer or wait in a queue until one is given. Microphone samples go to the recorders registered
 * through addRecording, held weakly so that the session does not keep them alive. Permission
 * responses and recorder writes run after the mutex is released, because the mutex is not
 * recursive and such a call may come back into the session.
 */
#include "avfoundation/AVAudioSession.h"
#include "foundation/CallRecord.h"

#include <algorithm>
#include <atomic>

#include "avfoundation/AVAudioRecorder.h"
#include "foundation/TestReset.h"

namespace av {

namespace {
std::atomic<bool> available{true};
}

namespace {
const std::shared_ptr<AVAudioSession>& theSession() {
    static const std::shared_ptr<AVAudioSession> shared = std::make_shared<AVAudioSession>();
    return shared;
}
}  // namespace

std::shared_ptr<AVAudioSession> AVAudioSession::sharedInstance() { return available.load() ? theSession() : nullptr; }

// Goes to theSession directly, so it yields a valid reference even while the flag makes
// sharedInstance answer null.
AVAudioSession& AVAudioSession::microphoneRoute() { return *theSession(); }

void AVAudioSession::setAvailable(bool value) { available.store(value); }

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "AVAudioSession", [] {
    AVAudioSession::setAvailable(true);
    AVAudioSession::microphoneRoute().reset();
});

bool AVAudioSession::setCategory(const std::string& category, std::string* error) {
    return setCategoryWithOptions(category, 0, error);
}

bool AVAudioSession::setCategoryWithOptions(const std::string& category, uint64_t options, std::string* error) {
    std::lock_guard lock(m_);
    // Every request is handed on, also one that repeats the current category. setCategory comes
    // through here with options 0, so its text ends in " 0".
    fnd::recordCall(categoryRequests_, category + " " + std::to_string(options));
    category_ = category;
    options_ = options;
    return true;
}

bool AVAudioSession::setActive(bool active, std::string* error) {
    std::lock_guard lock(m_);
    active_ = active;
    return true;
}

std::string AVAudioSession::category() const {
    std::lock_guard lock(m_);
    return category_;
}

uint64_t AVAudioSession::categoryOptions() const {
    std::lock_guard lock(m_);
    return options_;
}

bool AVAudioSession::isActive() const {
    std::lock_guard lock(m_);
    return active_;
}

// The look at the stored answer and the queueing share one lock, so an answer set from another
// thread cannot slip between them and leave the request waiting. The response is moved away only
// when there is no answer, so it is still whole for the direct call below.
void AVAudioSession::requestRecordPermission(std::function<void(bool)> response) {
    std::optional<bool> answer;
    {
        std::lock_guard lock(m_);
        answer = permissionAnswer_;
        if (!answer) pendingPermission_.push_back(std::move(response));
    }
    if (answer && response) response(*answer);
}

void AVAudioSession::setRecordPermissionAnswer(std::optional<bool> granted) {
    {
        std::lock_guard lock(m_);
        permissionAnswer_ = granted;
    }
    // The answer is stored before the queue is drained: a request arriving in between finds it and
    // does not wait. An empty value only restores waiting and leaves the queue alone.
    if (granted) answerRecordPermission(*granted);
}

size_t AVAudioSession::activeRecordings() const {
    std::lock_guard lock(m_);
    size_t n = 0;
    for (const auto& weak : recording_) n += !weak.expired();
    return n;
}

void AVAudioSession::answerRecordPermission(bool granted) {
    std::vector<std::function<void(bool)>> pending;
    {
        std::lock_guard lock(m_);
        // The swap empties the queue first, so each request is answered once, and one made from
        // within a response waits for a later answer unless an answer is stored.
        pending.swap(pendingPermission_);
    }
    for (auto& response : pending)
        if (response) response(granted);
}

size_t AVAudioSession::pendingRecordPermissionRequests() const {
    std::lock_guard lock(m_);
    return pendingPermission_.size();
}

void AVAudioSession::deliverMicrophoneInput(const std::vector<int16_t>& samples) {
    // Strong references keep the recorders alive through the writes. The list is a snapshot: a
    // recorder removed after it is taken still gets these samples.
    std::vector<std::shared_ptr<AVAudioRecorder>> recorders;
    {
        std::lock_guard lock(m_);
        for (auto& weak : recording_)
            if (auto r = weak.lock()) recorders.push_back(std::move(r));
    }
    for (auto& r : recorders) r->writeInput(samples);
}

std::vector<std::string> AVAudioSession::categoryRequests() const {
    std::lock_guard lock(m_);
    return categoryRequests_;
}

void AVAudioSession::reset() {
    std::lock_guard lock(m_);
    category_ = AVAudioSessionCategorySoloAmbient;
    options_ = 0;
    active_ = false;
    // Waiting requests are dropped without being called.
    pendingPermission_.clear();
    permissionAnswer_.reset();
    recording_.clear();
    categoryRequests_.clear();
}

// Does not look for duplicates: a recorder added twice would count twice and get each delivery
// twice.
void AVAudioSession::addRecording(const std::shared_ptr<AVAudioRecorder>& recorder) {
    std::lock_guard lock(m_);
    recording_.push_back(recorder);
}

void AVAudioSession::removeRecording(const AVAudioRecorder* recorder) {
    std::lock_guard lock(m_);
    std::erase_if(recording_, [&](const std::weak_ptr<AVAudioRecorder>& w) {
        auto r = w.lock();
        // Expired entries go too. This also covers a call from a recorder's destructor, when its
        // weak reference can no longer be locked and the pointer comparison would not match.
        return !r || r.get() == recorder;
    });
}

}  // namespace av
