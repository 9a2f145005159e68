/*
 * Queued tasks pass from the main thread to a single worker thread, which streams each HTTP body
 * to disk and posts the outcome back to the main run loop. Queue, running flag and cancel flag
 * live in a shared block that the worker and the posted completions also hold, so they can still
 * read the flag once the downloader is gone. For each task the worker opens the target folder,
 * writes a temporary file there while counting and hashing the bytes, checks the result, and only
 * then renames it. Any failure removes the temporary file and reports a code with a text.
 */
#include "extensions/assets-manager/Downloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "foundation/FolderBeneath.h"
#include "foundation/RunLoop.h"

namespace cc::network {
namespace {
// One list serves both the first URL and redirect targets, so a redirect cannot switch to another
// scheme such as file.
constexpr const char* kProtocols = "http,https";
constexpr const char* kTempSuffix = ".download-";
constexpr const char* kSizeError = "the body has ";
constexpr const char* kSizeErrorExpected = " bytes, the manifest says ";
constexpr const char* kMd5Error = "the body's MD5 is ";
constexpr const char* kMd5ErrorExpected = ", the manifest says ";
constexpr const char* kHTTPStatusError = "HTTP status ";
constexpr const char* kFolderError = "cannot make the folder of ";
constexpr const char* kTempFileError = "cannot create a temporary file beside ";
constexpr const char* kWriteError = "cannot write ";
constexpr const char* kRenameError = "cannot move the download to ";
constexpr const char* kCurlInitError = "cannot start a transfer";
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 30;  // a transfer slower than 1 byte/s for this long fails
constexpr long kMaxRedirects = 5;

// ok decides which handler runs; errorCodeInternal carries the HTTP status even when the failure
// lies elsewhere, for example 200 with a wrong MD5.
struct Outcome {
    bool ok = false;
    int errorCode = 0;
    int errorCodeInternal = 0;
    std::string errorStr;
};

// The constructor runs this on the main thread before any worker exists, so libcurl's global setup
// is finished before the first transfer begins.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The body is counted and hashed as it arrives, so checking it needs no second read of the file.
// md5 stays null when the task has no usable MD5 to compare with.
struct Sink {
    FILE* file = nullptr;
    EVP_MD_CTX* md5 = nullptr;
    int64_t bytes = 0;
};

// libcurl takes a return value smaller than the size it handed over as a write error and ends the
// transfer, so a full disk stops the download here. Only the bytes fwrite accepted are hashed and
// counted.
size_t writeToFile(char* data, size_t size, size_t count, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    size_t written = std::fwrite(data, size, count, sink->file) * size;
    if (sink->md5) EVP_DigestUpdate(sink->md5, data, written);
    sink->bytes += static_cast<int64_t>(written);
    return written;
}

// A non-zero return makes libcurl abort the transfer; this is how the destructor cuts short a
// running download.
int abortWhenCancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

// Any other text, the empty one included, means the MD5 is not checked at all.
bool isMd5Text(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// High half of each byte first, in lower case: the byte 0xAF becomes "af". fetch lowers the
// expected digest to match.
std::string hexOf(const unsigned char* bytes, unsigned length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < length; ++i) {
        s += kHex[bytes[i] >> 4];
        s += kHex[bytes[i] & 0xF];
    }
    return s;
}

std::string randomSuffix() {
    // One generator per thread, seeded once, so no lock is needed.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return std::to_string(rng());
}

// The folder of the task's file, opened without following links below its root.
int openTaskFolder(const DownloadTask& task, std::string* name) {
    std::string root, relative;
    const std::string& path = task.storagePath;
    // With root "/data/s_temp/" and path "/data/s_temp/img/a.png", the relative part is
    // "img/a.png". A path equal to the root, or outside it, takes the other branch.
    if (!task.storageRoot.empty() && path.size() > task.storageRoot.size() &&
        path.compare(0, task.storageRoot.size(), task.storageRoot) == 0) {
        root = task.storageRoot;
        relative = path.substr(root.size());
    } else {
        // Without a usable root, the file's own folder becomes the root: "/tmp/x/a.bin" splits
        // into "/tmp/x/" and "a.bin", and a bare "a.bin" goes to the current folder. Keeping the
        // slash makes "/a.bin" give "/" and not an empty root.
        size_t slash = path.rfind('/');
        root = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        relative = slash == std::string::npos ? path : path.substr(slash + 1);
        // The error is not read here; the open at the end decides whether the folder can be used.
        std::error_code ec;
        std::filesystem::create_directories(root, ec);
    }
    std::string folder;
    fnd::splitRelativePath(relative, &folder, name);
    // A path that ends in a slash names no file. errno is set by hand because fetch puts its text
    // into the error message.
    if (name->empty()) {
        errno = EISDIR;
        return -1;
    }
    return fnd::openFolderBeneath(root, folder, true);
}

// Runs on the worker. From here on the folder is used through its descriptor, so creating,
// renaming and removing the file all act on the same folder even if its path changes meanwhile.
Outcome fetch(const DownloadTask& task, std::atomic<bool>& cancelled) {
    Outcome out;
    // Local file failures are the default, so those branches set only a text. The downloader's own
    // codes are negative and cannot clash with libcurl's positive ones.
    out.errorCode = Downloader::kErrorFile;
    std::string name;
    int dirFd = openTaskFolder(task, &name);
    if (dirFd < 0) {
        out.errorStr = kFolderError + task.storagePath + " (" + std::strerror(errno) + ")";
        return out;
    }
    std::string temp;
    int fd = -1;
    // Only a name that is already taken is worth another try; any other error, such as a read-only
    // folder, would just repeat.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = "." + name + kTempSuffix + randomSuffix();
        // O_EXCL makes the call fail rather than open an existing file, so a leftover from an
        // earlier run is never written into.
        fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        // When fdopen fails the descriptor still belongs to this function, and the empty file is
        // already in the folder.
        if (fd >= 0) ::close(fd), ::unlinkat(dirFd, temp.c_str(), 0);
        ::close(dirFd);
        out.errorStr = kTempFileError + task.storagePath;
        return out;
    }

    Sink sink;
    sink.file = file;
    const bool checkMd5 = isMd5Text(task.expectedMd5);
    if (checkMd5) {
        sink.md5 = EVP_MD_CTX_new();
        EVP_DigestInit_ex(sink.md5, EVP_md5(), nullptr);
    }
    CURL* curl = curl_easy_init();
    // This starting value sends a null handle into the first error branch below.
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    if (curl) {
        curl_easy_setopt(curl, CURLOPT_URL, task.requestURL.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
        // An empty string, unlike leaving the option unset, makes libcurl ignore the proxy
        // variables of the environment.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        // Keeps libcurl from using signals for timeouts, which do not work well outside the main
        // thread.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        // Progress reporting is off by default, and without it libcurl would never call
        // abortWhenCancelled.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled);
        code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
    }
    // Closing flushes the last buffered bytes, so a write error may show up only now. It has to
    // come before the rename, and it also closes the descriptor.
    bool written = std::fclose(file) == 0;
    std::string digest;
    // Done after a failed transfer too, because the context must be freed either way.
    if (sink.md5) {
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(sink.md5, bytes, &length);
        EVP_MD_CTX_free(sink.md5);
        digest = hexOf(bytes, length);
    }
    std::string expectedMd5 = task.expectedMd5;
    std::transform(expectedMd5.begin(), expectedMd5.end(), expectedMd5.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    out.errorCodeInternal = static_cast<int>(status);
    // The order picks the most telling error: a 404 page of 200 bytes for a file of 1000 is
    // reported as HTTP status 404, not as a wrong size.
    if (code != CURLE_OK) {
        out.errorCode = code;
        out.errorStr = curl ? curl_easy_strerror(code) : kCurlInitError;
    } else if (status < 200 || status > 299) {
        out.errorCode = Downloader::kErrorHTTP;
        out.errorStr = kHTTPStatusError + std::to_string(status);
    } else if (!written) {
        out.errorStr = kWriteError + task.storagePath;
    } else if (task.expectedSize > 0 && sink.bytes != task.expectedSize) {
        out.errorCode = Downloader::kErrorVerification;
        out.errorStr = kSizeError + std::to_string(sink.bytes) + kSizeErrorExpected + std::to_string(task.expectedSize);
    } else if (checkMd5 && digest != expectedMd5) {
        out.errorCode = Downloader::kErrorVerification;
        out.errorStr = kMd5Error + digest + kMd5ErrorExpected + expectedMd5;
    } else if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
        out.errorStr = kRenameError + task.storagePath;
    } else {
        ::close(dirFd);
        // The rename has used up the temporary name, so this branch returns before the unlink that
        // the failures share.
        out.ok = true;
        out.errorCode = 0;
        return out;
    }
    ::unlinkat(dirFd, temp.c_str(), 0);
    ::close(dirFd);
    return out;
}
}  // namespace

// The mutex guards queue and running; cancelled is atomic because the transfer callback and the
// completions read it without the lock. running stays true from the queuing of the first task
// until the worker finds nothing left.
struct Downloader::Shared {
    std::mutex mutex;
    std::deque<DownloadTask> queue;
    bool running = false;
    std::atomic<bool> cancelled{false};
};

Downloader::Downloader() : _shared(std::make_shared<Shared>()) { initCurlOnce(); }

// The lock is released before the join, since the worker needs it once more to see the flag and
// end.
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
    DownloadTask task;
    task.identifier = identifier;
    task.requestURL = url;
    task.storagePath = storagePath;
    createDownloadFileTask(std::move(task));
}

void Downloader::createDownloadFileTask(DownloadTask task) {
    {
        std::lock_guard<std::mutex> lock(_shared->mutex);
        // Queuing and testing running under one lock loses no task: either the worker is still
        // going to look at the queue, or it has already cleared running and a new one starts.
        _shared->queue.push_back(std::move(task));
        if (_shared->running) return;
        _shared->running = true;
    }
    // The previous worker has given up its turn; it is ending, if not gone already.
    if (_worker.joinable()) _worker.join();
    _worker = std::thread([this] { workerLoop(); });
}

void Downloader::workerLoop() {
    // A reference of its own, which the completions copy.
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
        // Goes back to the top rather than returning, so that running is cleared in one place.
        if (shared->cancelled) continue;
        // The flag is set on the main thread, where this runs, before the downloader goes.
        fnd::RunLoop::main().post([this, shared, task = std::move(task), outcome = std::move(outcome)] {
            // Tested through the captured block before anything touches this, which may be gone by
            // the time the completion runs.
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
