#pragma once
// Downloader: the engine's file downloader on libcurl. Tasks queued on the main thread are
// fetched one by one on a worker thread of the downloader's own (started when work arrives,
// ended when the queue runs dry). Each body is written under a fresh temporary name beside the
// task's storage path and renamed into place only when the whole body has arrived with a 2xx
// status, so a failed or cut-off download never leaves a file at the storage path. Folders on
// the way are made. Only http and https URLs are fetched; proxy settings of the environment
// are not used.
//
// Completions reach the main thread through the main run loop's queue, in task order, and only
// while the downloader lives: destroying it (main thread) drops the queued tasks, aborts the
// running one and waits for its worker to end.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
};

class Downloader {
public:
    // errorCode: the libcurl code, or kErrorHTTP / kErrorFile; errorCodeInternal: the HTTP
    // status when one arrived, else 0.
    static constexpr int kErrorHTTP = -1;
    static constexpr int kErrorFile = -2;
    static constexpr int kErrorVerification = -3;  // the body is not the size or MD5 expected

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
    void workerLoop();

    std::shared_ptr<Shared> _shared;
    std::thread _worker;
};

}  // namespace cc::network
