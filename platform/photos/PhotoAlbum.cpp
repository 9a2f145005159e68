#include "photos/PhotoAlbum.h"
#include "foundation/CallRecord.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/DispatchQueue.h"
#include "foundation/TestReset.h"

namespace photos {

namespace {
constexpr const char* kNoPictureError = "The picture is missing or unreadable";

struct State {
    std::mutex mutex;
    PHAuthorizationStatus answer = PHAuthorizationStatus::Authorized;
    int requests = 0;
    std::condition_variable answered;
    int pendingAnswers = 0;  // answer threads that have not run their handler yet
    std::vector<std::shared_ptr<Bitmap>> saved;
    std::optional<std::string> failure;
};
// Never destroyed: an answer thread still running at exit may touch it.
State& state() {
    static State* s = new State;
    return *s;
}
}  // namespace

void PHPhotoLibrary::requestAuthorization(std::function<void(PHAuthorizationStatus)> handler) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.requests;
    // Taken at the time of asking, so a later setAnswer does not change an answer already on its
    // way.
    PHAuthorizationStatus status = s.answer;
    // Counted before the thread starts, so a waitForAnswers right after this call cannot miss it.
    ++s.pendingAnswers;
    // Detached: nothing joins it, so it cannot hold the process at exit.
    std::thread([handler = std::move(handler), status] {
        // Runs before the count drops, so waiters see its effects; a handler that called
        // waitForAnswers would wait for itself forever.
        if (handler) handler(status);
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (--s.pendingAnswers == 0) s.answered.notify_all();
    }).detach();
}

void PHPhotoLibrary::setAnswer(PHAuthorizationStatus status) {
    std::lock_guard lock(state().mutex);
    state().answer = status;
}

int PHPhotoLibrary::requestCount() {
    std::lock_guard lock(state().mutex);
    return state().requests;
}

void PHPhotoLibrary::waitForAnswers() {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.answered.wait(lock, [&] { return s.pendingAnswers == 0; });
}

void PHPhotoLibrary::resetForTesting() {
    // Comes before the lock: waitForAnswers takes the same non-recursive mutex, and the answer
    // threads need it to finish.
    waitForAnswers();
    std::lock_guard lock(state().mutex);
    state().answer = PHAuthorizationStatus::Authorized;
    state().requests = 0;
}

const bool g_libraryTestReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "PHPhotoLibrary", [] {
    PHPhotoLibrary::resetForTesting();
});

void UIImageWriteToSavedPhotosAlbum(std::shared_ptr<Bitmap> image,
                                    std::function<void(std::shared_ptr<Bitmap>, std::optional<std::string>)> completion) {
    std::optional<std::string> error;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // A missing picture is reported as such even when a failure is set; neither case records
        // the picture.
        if (!image) error = kNoPictureError;
        else if (s.failure) error = s.failure;
        else fnd::recordCall(s.saved, image);
    }
    if (completion)
        fnd::DispatchQueue::main()->async([completion = std::move(completion), image, error] { completion(image, error); });
}

std::vector<std::shared_ptr<Bitmap>> SavedPhotosAlbum::savedImages() {
    std::lock_guard lock(state().mutex);
    // Returns a copy of the list that shares the pictures themselves.
    return state().saved;
}

void SavedPhotosAlbum::setFailure(std::optional<std::string> error) {
    std::lock_guard lock(state().mutex);
    state().failure = std::move(error);
}

void SavedPhotosAlbum::resetForTesting() {
    std::lock_guard lock(state().mutex);
    state().saved.clear();
    state().failure.reset();
}

const bool g_albumTestReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "SavedPhotosAlbum", [] {
    SavedPhotosAlbum::resetForTesting();
});

}  // namespace photos
