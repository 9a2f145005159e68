/*
 * Writes copies of a manifest to disk from a worker thread, so that a change costs the main thread
 * only the copy. A change fills a one-place slot at once or through a timer, and the worker
 * empties the slot and writes the file. A direct save writes on the caller's thread under the same
 * file lock. The slot, the flags and the completion share one mutex, while the timer and the dirty
 * flag stay on the main thread and need none.
 */
#include "extensions/assets-manager/ManifestWriter.h"

#include <utility>

namespace cc::extension {

struct ManifestWriter::Shared {
    std::string path;
    std::mutex mutex;
    std::condition_variable wake;
    std::mutex fileMutex;  // held for each save, so that saves never overlap
    std::optional<Manifest> pending;
    bool busy = false;
    bool stopping = false;
    bool failedSinceFinish = false;
    int written = 0;
    std::function<void(bool)> done;  // waits for the thread to go idle
    bool alive = true;               // main thread only: false once the writer is gone
};

ManifestWriter::ManifestWriter(const Manifest& source, std::string path)
    : _source(source), _shared(std::make_shared<Shared>()) {
    _shared->path = std::move(path);
    _worker = std::thread([this] { workerLoop(); });
}

ManifestWriter::~ManifestWriter() {
    if (_timer) fnd::RunLoop::main().cancel(_timer);
    // This must come before stopping is set: workerLoop looks at the slot first, so it still
    // writes this copy before it returns.
    if (_dirty) handOver();
    // A completion already posted can run after this object is gone; it keeps the shared state
    // alive and reads this flag to skip the call.
    _shared->alive = false;
    {
        std::lock_guard<std::mutex> lock(_shared->mutex);
        _shared->stopping = true;
        _shared->done = nullptr;
    }
    _shared->wake.notify_all();
    _worker.join();
}

void ManifestWriter::changed() {
    _dirty = true;
    if (_timer) return;
    fnd::RunLoop& loop = fnd::RunLoop::main();
    // After a hand-over at 10.0, a change at 10.3 waits 0.7 seconds. The hugely negative initial
    // value sends the first change at once.
    double wait = _lastHandOver + kInterval - loop.now();
    if (wait <= 0) {
        handOver();
        return;
    }
    _timer = loop.after(wait, [this] {
        _timer = 0;
        if (_dirty) handOver();
    });
}

void ManifestWriter::handOver() {
    _dirty = false;
    _lastHandOver = fnd::RunLoop::main().now();
    {
        std::lock_guard<std::mutex> lock(_shared->mutex);
        _shared->pending = _source;  // the newest state replaces one not yet taken
    }
    _shared->wake.notify_all();
}

bool ManifestWriter::saveNow() {
    if (_timer) {
        fnd::RunLoop::main().cancel(_timer);
        // changed() returns early while this is non-zero, so leaving it set would stop all later
        // hand-overs.
        _timer = 0;
    }
    _dirty = false;
    _lastHandOver = fnd::RunLoop::main().now();
    {
        std::lock_guard<std::mutex> lock(_shared->mutex);
        _shared->pending.reset();
    }
    std::lock_guard<std::mutex> file(_shared->fileMutex);
    bool ok = _source.saveToFile(_shared->path);
    std::lock_guard<std::mutex> lock(_shared->mutex);
    ++_shared->written;
    if (!ok) _shared->failedSinceFinish = true;
    return ok;
}

void ManifestWriter::finish(std::function<void(bool ok)> done) {
    if (_timer) {
        fnd::RunLoop::main().cancel(_timer);
        _timer = 0;
    }
    if (_dirty) handOver();
    std::unique_lock<std::mutex> lock(_shared->mutex);
    if (!_shared->pending && !_shared->busy) {
        bool ok = !_shared->failedSinceFinish;
        _shared->failedSinceFinish = false;
        // Released first because done may call back into the writer, which takes the same mutex.
        lock.unlock();
        done(ok);
        return;
    }
    _shared->done = std::move(done);
}

int ManifestWriter::savesWritten() const {
    std::lock_guard<std::mutex> lock(_shared->mutex);
    return _shared->written;
}

void ManifestWriter::workerLoop() {
    std::shared_ptr<Shared> shared = _shared;
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->pending || shared->stopping; });
        if (!shared->pending) return;  // stopping with nothing left
        Manifest manifest = std::move(*shared->pending);
        shared->pending.reset();
        shared->busy = true;
        // The mutex is free during the write so that a newer state can be handed over; busy tells
        // finish() that the empty slot does not mean idle.
        lock.unlock();
        bool ok;
        {
            std::lock_guard<std::mutex> file(shared->fileMutex);
            ok = manifest.saveToFile(shared->path);
        }
        lock.lock();
        shared->busy = false;
        ++shared->written;
        if (!ok) shared->failedSinceFinish = true;
        if (!shared->pending && shared->done) {
            bool allOk = !shared->failedSinceFinish;
            shared->failedSinceFinish = false;
            fnd::RunLoop::main().post([shared, done = std::move(shared->done), allOk] {
                if (shared->alive) done(allOk);
            });
            shared->done = nullptr;
        }
    }
}

}  // namespace cc::extension
