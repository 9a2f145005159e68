#include "extensions/assets-manager/Downloader.h"

#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "foundation/RunLoop.h"

namespace cc::network {
namespace fs = std::filesystem;

namespace {
constexpr const char* kProtocols = "http,https";
constexpr const char* kTempSuffix = ".download-XXXXXX";
constexpr const char* kHTTPStatusError = "HTTP status ";
constexpr const char* kFolderError = "cannot make the folder of ";
constexpr const char* kTempFileError = "cannot create a temporary file beside ";
constexpr const char* kWriteError = "cannot write ";
constexpr const char* kRenameError = "cannot move the download to ";
constexpr const char* kCurlInitError = "cannot start a transfer";
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 30;  // a transfer slower than 1 byte/s for this long fails
constexpr long kMaxRedirects = 5;

struct Outcome {
    bool ok = false;
    int errorCode = 0;
    int errorCodeInternal = 0;
    std::string errorStr;
};

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t writeToFile(char* data, size_t size, size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

int abortWhenCancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

Outcome fetch(const DownloadTask& task, std::atomic<bool>& cancelled) {
    Outcome out;
    out.errorCode = Downloader::kErrorFile;
    fs::path destination(task.storagePath);
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) {
        out.errorStr = kFolderError + task.storagePath;
        return out;
    }
    std::string temp = (destination.parent_path() / ("." + destination.filename().string() + kTempSuffix)).string();
    int fd = ::mkstemp(temp.data());
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        if (fd >= 0) ::close(fd), ::unlink(temp.c_str());
        out.errorStr = kTempFileError + task.storagePath;
        return out;
    }

    CURL* curl = curl_easy_init();
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    if (curl) {
        curl_easy_setopt(curl, CURLOPT_URL, task.requestURL.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled);
        code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
    }
    bool written = std::fclose(file) == 0;

    out.errorCodeInternal = static_cast<int>(status);
    if (code != CURLE_OK) {
        out.errorCode = code;
        out.errorStr = curl ? curl_easy_strerror(code) : kCurlInitError;
    } else if (status < 200 || status > 299) {
        out.errorCode = Downloader::kErrorHTTP;
        out.errorStr = kHTTPStatusError + std::to_string(status);
    } else if (!written) {
        out.errorStr = kWriteError + task.storagePath;
    } else if (::rename(temp.c_str(), task.storagePath.c_str()) != 0) {
        out.errorStr = kRenameError + task.storagePath;
    } else {
        out.ok = true;
        out.errorCode = 0;
        return out;
    }
    ::unlink(temp.c_str());
    return out;
}
}  // namespace

struct Downloader::Shared {
    std::mutex mutex;
    std::deque<DownloadTask> queue;
    bool running = false;
    std::atomic<bool> cancelled{false};
};

Downloader::Downloader() : _shared(std::make_shared<Shared>()) { initCurlOnce(); }

Downloader::~Downloader() {
    {
        std::lock_guard<std::mutex> lock(_shared->mutex);
        _shared->cancelled = true;
        _shared->queue.clear();
    }
    if (_worker.joinable()) _worker.join();
}

void Downloader::createDownloadFileTask(const std::string& url, const std::string& storagePath,
                                        const std::string& identifier) {
    {
        std::lock_guard<std::mutex> lock(_shared->mutex);
        _shared->queue.push_back(DownloadTask{identifier, url, storagePath});
        if (_shared->running) return;
        _shared->running = true;
    }
    // The previous worker has given up its turn; it is ending, if not gone already.
    if (_worker.joinable()) _worker.join();
    _worker = std::thread([this] { workerLoop(); });
}

void Downloader::workerLoop() {
    std::shared_ptr<Shared> shared = _shared;
    for (;;) {
        DownloadTask task;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->queue.empty() || shared->cancelled) {
                shared->running = false;
                return;
            }
            task = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        Outcome outcome = fetch(task, shared->cancelled);
        if (shared->cancelled) continue;
        // The flag is set on the main thread, where this runs, before the downloader goes.
        fnd::RunLoop::main().post([this, shared, task = std::move(task), outcome = std::move(outcome)] {
            if (shared->cancelled) return;
            if (outcome.ok) {
                if (onFileTaskSuccess) onFileTaskSuccess(task);
            } else if (onTaskError) {
                onTaskError(task, outcome.errorCode, outcome.errorCodeInternal, outcome.errorStr);
            }
        });
    }
}

}  // namespace cc::network
