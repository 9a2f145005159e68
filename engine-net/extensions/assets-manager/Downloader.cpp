#include "extensions/assets-manager/Downloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/Ascii.h"
#include "foundation/FolderBeneath.h"
#include "foundation/Random.h"
#include "foundation/RunLoop.h"

namespace cc::network {
namespace {
constexpr const char* kProtocols = "http,https";
constexpr const char* kTempSuffix = ".download-";
constexpr const char* kSizeError = "the body has ";
constexpr const char* kSizeErrorExpected = " bytes, the manifest says ";
constexpr const char* kTooLongError = "the body has more than ";
constexpr const char* kDeclaredError = "the response declares ";
constexpr const char* kLimitExpected = " bytes, the manifest says ";
constexpr const char* kLimitLength = " bytes, its Content-Length says ";
constexpr const char* kLimitAllowed = " bytes, the most allowed is ";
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
constexpr int kPollMilliseconds = 1000;  // the worker is woken for new tasks and for the end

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

// The folders of the tasks' files. Those below a task's storage root are opened once, without
// following links, and kept until clear(); one removed since is opened again.
class FolderCache {
public:
    FolderCache() = default;
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;
    ~FolderCache() { clear(); }

    // The folder of the task's file (made when missing) and the file's name in it; *owned
    // when the caller is to close the descriptor. -1 with errno set when it cannot be opened.
    int open(const DownloadTask& task, std::string* name, bool* owned) {
        const std::string& path = task.storagePath;
        const std::string& root = task.storageRoot;
        std::string folder;
        if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0) {
            *owned = true;
            size_t slash = path.rfind('/');
            std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
            std::error_code ec;
            std::filesystem::create_directories(parent, ec);
            fnd::splitRelativePath(slash == std::string::npos ? path : path.substr(slash + 1), &folder, name);
            if (name->empty()) return errno = EISDIR, -1;
            return fnd::openFolderBeneath(parent, folder, true);
        }
        *owned = false;
        fnd::splitRelativePath(path.substr(root.size()), &folder, name);
        if (name->empty()) return errno = EISDIR, -1;
        std::string key = root;
        key += '\0';
        key += folder;
        auto kept = fds_.find(key);
        if (kept != fds_.end()) {
            struct stat st {};
            if (::fstat(kept->second, &st) == 0 && st.st_nlink > 0) return kept->second;
            ::close(kept->second);  // removed since it was opened
            fds_.erase(kept);
        }
        int fd = fnd::openFolderBeneath(root, folder, true);
        if (fd >= 0) fds_.emplace(std::move(key), fd);
        return fd;
    }

    void clear() {
        for (const auto& [key, fd] : fds_) ::close(fd);
        fds_.clear();
    }

private:
    std::unordered_map<std::string, int> fds_;
};

// One transfer slot: a libcurl handle kept from task to task (its connection goes back to
// the multi handle's cache), and the state of the task it carries.
struct Transfer {
    enum class Bound { SIZE, LENGTH, LIMIT };

    CURL* easy = nullptr;
    EVP_MD_CTX* md5 = nullptr;

    uint64_t seq = 0;
    DownloadTask task;
    int dirFd = -1;
    bool ownsDir = false;
    std::string name, temp;
    int fd = -1;
    bool checkMd5 = false;
    int64_t bytes = 0;
    int64_t bound = 0;  // the most bytes the body may have
    Bound boundKind = Bound::LIMIT;
    bool lengthSeen = false;
    int64_t declared = -1;  // a Content-Length above the bound, refused before any byte was written
    bool overBound = false;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (md5) EVP_MD_CTX_free(md5);
    }

    void releaseFolder() {
        if (ownsDir && dirFd >= 0) ::close(dirFd);
        dirFd = -1;
    }
    // Closes and removes the temporary file; the task's folder is let go.
    void discard() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (dirFd >= 0 && !temp.empty()) ::unlinkat(dirFd, temp.c_str(), 0);
        releaseFolder();
    }
};

// The body as it arrives, into the temporary file. Returning less than was given stops the
// transfer (CURLE_WRITE_ERROR).
size_t receive(char* data, size_t size, size_t count, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const size_t n = size * count;
    // Without a size, the response's own length bounds the body; a length above the limit is
    // refused before anything is written. (A length other than the size is not refused by
    // itself: the bytes that arrive decide, as they do for a body cut short.)
    if (!t->lengthSeen && t->boundKind == Transfer::Bound::LIMIT) {
        t->lengthSeen = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            if (length > t->bound) {
                t->declared = length;
                return 0;
            }
            t->bound = length;
            t->boundKind = Transfer::Bound::LENGTH;
        }
    }
    if (static_cast<int64_t>(n) > t->bound - t->bytes) {
        t->overBound = true;
        return 0;
    }
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(t->fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    if (t->checkMd5) EVP_DigestUpdate(t->md5, data, n);
    t->bytes += static_cast<int64_t>(n);
    return n;
}

// The options every task of a slot shares.
CURL* newEasyHandle() {
    CURL* curl = curl_easy_init();
    if (!curl) return nullptr;
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    return curl;
}

// Can a file without a name be given one through /proc (linkat of /proc/self/fd/N)?
bool canNameUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// A file for a body beside `name` in the folder, to be given its name by placeFile() once the
// body is whole: with `inPlace`, when nothing has the name yet, the file of that name itself;
// else, where the system allows, a file with no name at all (so that nothing is left of it when
// the program ends first, and no entry of the folder is made for it); else one with a fresh
// temporary name. The name it has, if any, in *temp.
int openBodyFile(int dirFd, const std::string& name, bool inPlace, std::string* temp) {
    temp->clear();
    if (inPlace) {
        int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temp = name;  // removed like a temporary file when the task fails
            return fd;
        }
    }
    if (canNameUnnamedFiles()) {
        int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        *temp = "." + name + kTempSuffix + fnd::randomSuffix();
        int fd = ::openat(dirFd, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    temp->clear();
    return -1;
}

// Gives the whole body its name, replacing a file of that name at once; false (with nothing
// changed at the name) when it cannot.
bool placeFile(int dirFd, int fd, std::string* temp, const std::string& name) {
    if (*temp == name) {
        temp->clear();
        return true;
    }
    if (temp->empty()) {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, proc, dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
        // A file of that name is there already: the body gets a temporary name first, and
        // takes the place of the old one in one step.
        for (int attempt = 0; attempt < 8 && temp->empty(); ++attempt) {
            std::string candidate = "." + name + kTempSuffix + fnd::randomSuffix();
            if (::linkat(AT_FDCWD, proc, dirFd, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) *temp = candidate;
            else if (errno != EEXIST) return false;
        }
        if (temp->empty()) return false;
    }
    if (::renameat(dirFd, temp->c_str(), dirFd, name.c_str()) != 0) return false;
    temp->clear();
    return true;
}

// Opens the task's temporary file and hands the transfer to the multi handle; false, with
// the failure in *failed, when it cannot start.
bool startTransfer(Transfer& t, CURLM* multi, FolderCache& folders, Outcome* failed) {
    const DownloadTask& task = t.task;
    failed->errorCode = Downloader::kErrorFile;
    t.temp.clear();
    t.fd = -1;
    t.dirFd = folders.open(task, &t.name, &t.ownsDir);
    if (t.dirFd < 0) {
        failed->errorStr = kFolderError + task.storagePath + " (" + std::strerror(errno) + ")";
        return false;
    }
    t.fd = openBodyFile(t.dirFd, t.name, task.writeInPlace, &t.temp);
    if (t.fd < 0) {
        t.releaseFolder();
        failed->errorStr = kTempFileError + task.storagePath;
        return false;
    }
    if (!t.easy) t.easy = newEasyHandle();
    if (!t.easy) {
        t.discard();
        failed->errorCode = CURLE_FAILED_INIT;
        failed->errorStr = kCurlInitError;
        return false;
    }
    t.bytes = 0;
    t.lengthSeen = false;
    t.declared = -1;
    t.overBound = false;
    if (task.expectedSize > 0) {
        t.bound = task.expectedSize;
        t.boundKind = Transfer::Bound::SIZE;
    } else {
        t.bound = task.maxSize > 0 ? task.maxSize : Downloader::kDefaultMaxSize;
        t.boundKind = Transfer::Bound::LIMIT;
    }
    t.checkMd5 = isMd5Text(task.expectedMd5);
    if (t.checkMd5) {
        if (!t.md5) t.md5 = EVP_MD_CTX_new();
        EVP_DigestInit_ex(t.md5, EVP_md5(), nullptr);
    }
    curl_easy_setopt(t.easy, CURLOPT_URL, task.requestURL.c_str());
    curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
    if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) {
        t.discard();
        failed->errorCode = CURLE_FAILED_INIT;
        failed->errorStr = kCurlInitError;
        return false;
    }
    return true;
}

std::string boundText(const Transfer& t) {
    switch (t.boundKind) {
        case Transfer::Bound::SIZE: return kLimitExpected + std::to_string(t.bound);
        case Transfer::Bound::LENGTH: return kLimitLength + std::to_string(t.bound);
        case Transfer::Bound::LIMIT: break;
    }
    return kLimitAllowed + std::to_string(t.bound);
}

// The transfer has ended with `code`: the file is checked and moved into place, or removed.
Outcome finishTransfer(Transfer& t, CURLcode code) {
    Outcome out;
    const DownloadTask& task = t.task;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    // A write that fails late shows at the close: the file is named only once it is closed.
    bool written = true;
    if (!t.temp.empty()) {
        written = ::close(t.fd) == 0;
        t.fd = -1;
    }
    std::string digest;
    if (t.checkMd5) {
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(t.md5, bytes, &length);
        digest = fnd::ascii::hex(bytes, length);
    }
    const std::string expectedMd5 = fnd::ascii::lower(task.expectedMd5);

    const bool statusOk = status >= 200 && status <= 299;
    out.errorCodeInternal = static_cast<int>(status);
    out.errorCode = Downloader::kErrorFile;
    if ((t.declared >= 0 || t.overBound) && statusOk) {
        out.errorCode = Downloader::kErrorVerification;
        out.errorStr = t.declared >= 0 ? kDeclaredError + std::to_string(t.declared) + boundText(t)
                                       : kTooLongError + std::to_string(t.bound) + boundText(t);
    } else if (code != CURLE_OK && !(t.declared >= 0 || t.overBound)) {
        out.errorCode = code;
        out.errorStr = curl_easy_strerror(code);
    } else if (!statusOk) {
        out.errorCode = Downloader::kErrorHTTP;
        out.errorStr = kHTTPStatusError + std::to_string(status);
    } else if (!written) {
        out.errorStr = kWriteError + task.storagePath;
    } else if (task.expectedSize > 0 && t.bytes != task.expectedSize) {
        out.errorCode = Downloader::kErrorVerification;
        out.errorStr = kSizeError + std::to_string(t.bytes) + kSizeErrorExpected + std::to_string(task.expectedSize);
    } else if (t.checkMd5 && digest != expectedMd5) {
        out.errorCode = Downloader::kErrorVerification;
        out.errorStr = kMd5Error + digest + kMd5ErrorExpected + expectedMd5;
    } else if (!placeFile(t.dirFd, t.fd, &t.temp, t.name)) {
        out.errorStr = kRenameError + task.storagePath;
    } else if (t.fd >= 0 && ::close(t.fd) != 0) {
        t.fd = -1;
        ::unlinkat(t.dirFd, t.name.c_str(), 0);
        out.errorStr = kWriteError + task.storagePath;
    } else {
        t.fd = -1;
        t.releaseFolder();
        out.ok = true;
        out.errorCode = 0;
        return out;
    }
    t.discard();
    return out;
}

struct Queued {
    uint64_t seq;
    DownloadTask task;
};
}  // namespace

bool isMd5Text(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) { return fnd::ascii::hexValue(c) >= 0; });
}

struct Downloader::Shared {
    std::mutex mutex;
    std::deque<Queued> queue;
    uint64_t nextSeq = 0;
    bool running = false;
    bool hungry = false;  // the worker may wait with room for more transfers: wake it for a task
    std::atomic<bool> cancelled{false};
    // The running worker's, for waking it; set and cleared by the worker under the mutex.
    CURLM* multi = nullptr;
    uint64_t nextToDeliver = 0;  // the worker's own
};

Downloader::Downloader() : _shared(std::make_shared<Shared>()) { initCurlOnce(); }

Downloader::~Downloader() {
    {
        std::lock_guard<std::mutex> lock(_shared->mutex);
        _shared->cancelled = true;
        _shared->queue.clear();
        if (_shared->multi) curl_multi_wakeup(_shared->multi);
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
        _shared->queue.push_back(Queued{_shared->nextSeq++, std::move(task)});
        if (_shared->running) {
            if (_shared->hungry && _shared->multi) curl_multi_wakeup(_shared->multi);
            _shared->hungry = false;
            return;
        }
        _shared->running = true;
    }
    // The previous worker has given up its turn; it is ending, if not gone already.
    if (_worker.joinable()) _worker.join();
    _worker = std::thread(workerLoop, this, _shared);
}

// One run of the worker, until the queue runs dry: its connections are kept from one task to the
// next and closed at its end, so that none stays open while the downloader has nothing to do.
void Downloader::workerLoop(Downloader* self, std::shared_ptr<Shared> shared) {
    CURLM* multi = curl_multi_init();
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->multi = multi;
    }
    std::vector<std::unique_ptr<Transfer>> active, idle;
    std::map<uint64_t, std::pair<DownloadTask, Outcome>> ended;  // by task order, until delivered
    FolderCache folders;

    // Completions go to the main thread in task order: each one once all before it have gone.
    auto deliver = [&] {
        for (auto it = ended.begin(); it != ended.end() && it->first == shared->nextToDeliver; it = ended.erase(it)) {
            ++shared->nextToDeliver;
            // The flag is set on the main thread, where this runs, before the downloader goes.
            fnd::RunLoop::main().post([self, shared, done = std::move(it->second)] {
                if (shared->cancelled) return;
                const auto& [task, outcome] = done;
                if (outcome.ok) {
                    if (self->onFileTaskSuccess) self->onFileTaskSuccess(task);
                } else if (self->onTaskError) {
                    self->onTaskError(task, outcome.errorCode, outcome.errorCodeInternal, outcome.errorStr);
                }
            });
        }
    };

    for (;;) {
        std::vector<Queued> starting;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->cancelled) break;
            if (active.empty() && shared->queue.empty()) {
                shared->running = false;
                break;
            }
            while (active.size() + starting.size() < kMaxTransfers && !shared->queue.empty()) {
                starting.push_back(std::move(shared->queue.front()));
                shared->queue.pop_front();
            }
            shared->hungry = active.size() + starting.size() < kMaxTransfers;
        }
        // Folders are kept only while transfers follow one another.
        if (active.empty()) folders.clear();
        for (Queued& queued : starting) {
            std::unique_ptr<Transfer> t;
            if (idle.empty()) {
                t = std::make_unique<Transfer>();
            } else {
                t = std::move(idle.back());
                idle.pop_back();
            }
            t->seq = queued.seq;
            t->task = std::move(queued.task);
            Outcome failed;
            if (multi && startTransfer(*t, multi, folders, &failed)) {
                active.push_back(std::move(t));
                continue;
            }
            if (!multi) {
                failed.errorCode = CURLE_FAILED_INIT;
                failed.errorStr = kCurlInitError;
            }
            ended.emplace(t->seq, std::make_pair(std::move(t->task), std::move(failed)));
            idle.push_back(std::move(t));
        }
        bool slotFreed = false;
        if (!active.empty()) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                CURLcode code = msg->data.result;
                curl_multi_remove_handle(multi, easy);
                auto at = std::find_if(active.begin(), active.end(), [easy](const auto& t) { return t->easy == easy; });
                if (at == active.end()) continue;
                std::unique_ptr<Transfer> t = std::move(*at);
                active.erase(at);
                Outcome outcome = finishTransfer(*t, code);
                ended.emplace(t->seq, std::make_pair(std::move(t->task), std::move(outcome)));
                idle.push_back(std::move(t));
                slotFreed = true;
            }
        }
        deliver();
        // A freed slot takes the next task at once; otherwise wait for the transfers under way
        // (or a new task, or the end).
        if (!active.empty() && !slotFreed) curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }

    // Cancelled: what still runs is stopped and its file removed.
    for (auto& t : active) {
        curl_multi_remove_handle(multi, t->easy);
        t->discard();
    }
    active.clear();
    idle.clear();
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->multi = nullptr;
    }
    if (multi) curl_multi_cleanup(multi);
}

}  // namespace cc::network
