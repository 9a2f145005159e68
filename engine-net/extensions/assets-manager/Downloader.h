#pragma once
// Downloader: the engine's file downloader on libcurl. Tasks queued on the main thread are
// fetched on a worker thread of the downloader's own (started when work arrives, ended when the
// queue runs dry), up to kMaxTransfers at a time over connections that are kept alive from one
// task to the next (and from one run of the worker to the next, while the downloader lives).
// Each body is written under a fresh temporary name beside the task's storage path and renamed
// into place only when the whole body has arrived with a 2xx status, so a failed or cut-off
// download never leaves a file at the storage path. Folders on the way are made. Only http and
// https URLs are fetched; proxy settings of the environment are not used.
//
// No body is allowed to grow without bound: a task stops, and fails, as soon as more bytes have
// arrived than its positive expected size, than the Content-Length of the response where it has
// no size, or than its size limit (maxSize, else kDefaultMaxSize) where neither says; a declared
// length above the bound fails the task before anything is written. So a task never writes more
// than its bound into the storage folder.
//
// Completions reach the main thread through the main run loop's queue, one by one and in task
// order, whatever order the overlapping transfers end in, and only while the downloader lives:
// destroying it (main thread) drops the queued tasks, aborts the running ones and waits for its
// worker to end.
//
// While transfers follow one another without a pause, the folders of tasks with a storage root
// are opened once (without following links) and kept open; they are closed as soon as no
// transfer runs, and a kept folder that was removed meanwhile is opened again.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace cc::network {

struct DownloadTask {
    std::string identifier;
    std::string requestURL;
    std::string storagePath;
    // When set (a prefix of storagePath), every folder below it on the way to the file is
    // opened without following a symbolic link, and the file is made there.
    std::string storageRoot;
    // A positive size: a body of another length fails the task. An md5 of 32 hexadecimal
    // digits: a body with another MD5 fails the task.
    int64_t expectedSize = 0;
    std::string expectedMd5;
    // With no positive expectedSize: the most bytes the body may have; 0 or less for
    // Downloader::kDefaultMaxSize.
    int64_t maxSize = 0;
    // For a file that nothing reads before its task has succeeded (an update's unit in its
    // temporary folder): when nothing has the storage path yet, the body is written there as it
    // arrives (and removed when the task fails) instead of under another name first. A process
    // that ends mid-transfer may leave a partial file there, as it would a temporary one.
    bool writeInPlace = false;
};

// An md5 the downloader checks a body against: 32 hexadecimal digits, of either case.
bool isMd5Text(const std::string& text);

class Downloader {
public:
    // errorCode: the libcurl code, or kErrorHTTP / kErrorFile; errorCodeInternal: the HTTP
    // status when one arrived, else 0.
    static constexpr int kErrorHTTP = -1;
    static constexpr int kErrorFile = -2;
    static constexpr int kErrorVerification = -3;  // the body is not the size or MD5 expected, or too long

    static constexpr int kMaxTransfers = 8;                        // at a time
    static constexpr int64_t kDefaultMaxSize = int64_t{256} << 20;  // bytes of a body of no known size

    using SuccessHandler = std::function<void(const DownloadTask& task)>;
    using ErrorHandler = std::function<void(const DownloadTask& task, int errorCode, int errorCodeInternal,
                                            const std::string& errorStr)>;

    Downloader();
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Called on the main thread.
    SuccessHandler onFileTaskSuccess;
    ErrorHandler onTaskError;

    void createDownloadFileTask(const std::string& url, const std::string& storagePath, const std::string& identifier);
    void createDownloadFileTask(DownloadTask task);

private:
    struct Shared;
    static void workerLoop(Downloader* self, std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> _shared;
    std::thread _worker;
};

}  // namespace cc::network
