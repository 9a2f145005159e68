#pragma once
// ManifestWriter: saves the progress of an update (the temporary manifest) off the main
// thread. A change is handed to the writer's thread at most once a second on the main run
// loop's clock; the thread saves the newest state handed to it, in order, through the atomic
// writer. finish() hands over what is still unsaved and tells when every save has ended, so
// that the update moves its files into place only after its last progress save.
//
// Made, told and destroyed on the main thread, which also runs finish's completion. Owns its
// thread: the destructor saves what is pending and joins it. `source` must outlive the writer.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "extensions/assets-manager/Manifest.h"
#include "foundation/RunLoop.h"

namespace cc::extension {

class ManifestWriter {
public:
    static constexpr double kInterval = 1.0;  // seconds between two progress saves at most

    ManifestWriter(const Manifest& source, std::string path);
    ~ManifestWriter();
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;

    // The source changed: it will be saved within a second.
    void changed();
    // Saves the source now, on the calling thread, after any save under way; a change waiting
    // to be handed over is dropped (this save holds it). False when it could not be written.
    bool saveNow();
    // Hands over what is unsaved; `done` runs on the main thread once every save has ended,
    // at once when nothing is pending, with false when one of the saves since the last
    // finish() failed.
    void finish(std::function<void(bool ok)> done);

    // ---- test control: how many saves have been written so far ----
    int savesWritten() const;

private:
    struct Shared;
    void handOver();
    void workerLoop();

    const Manifest& _source;
    std::shared_ptr<Shared> _shared;
    std::thread _worker;
    fnd::RunLoop::TimerId _timer = 0;
    bool _dirty = false;
    double _lastHandOver = -1e300;
};

}  // namespace cc::extension
