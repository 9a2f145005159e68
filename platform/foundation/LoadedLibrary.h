#pragma once
// A shared library opened at its first use instead of at the start of the program, for
// libraries the first frame does not need. The library is opened once, by whichever thread
// asks first; when it cannot be opened one log line says why and every lookup gives null, so
// the caller fails as the library itself reports failure. Any thread.

#include <mutex>

namespace fnd {

class LoadedLibrary {
public:
    // soname: the library's file name ("libcurl.so.4"); what: how the log line names it.
    LoadedLibrary(const char* soname, const char* what) : soname_(soname), what_(what) {}
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // The library's own function of that name; null when the library or the name is not there.
    template <typename Function>
    Function function(const char* name) {
        return reinterpret_cast<Function>(symbol(name));
    }
    // Whether the library could be opened (opens it when it is not yet open).
    bool available() { return handle() != nullptr; }

private:
    void* handle();
    void* symbol(const char* name);
    const char* soname_;
    const char* what_;
    std::once_flag opened_;
    void* handle_ = nullptr;
};

}  // namespace fnd

// In the body of a function that stands in for the library's function of the same name: `fn`
// is the library's own function, looked up once (null when the library or the name is not
// there).
#define LH_LIBRARY_FUNCTION(library, name) static const auto fn = (library).function<decltype(&(name))>(#name)
