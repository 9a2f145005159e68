/*
 * Symbol lookups go through one guarded dlopen whose outcome, success or failure, is kept for the
 * object's lifetime: a failed open is logged once and not tried again.
 */
#include "foundation/LoadedLibrary.h"

#include <dlfcn.h>

#include <string>

#include "foundation/Log.h"

namespace fnd {

void* LoadedLibrary::handle() {
    std::call_once(opened_, [this] {
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            NSLog(std::string(what_) + " could not be loaded: " + (why ? why : soname_));
        }
    });
    return handle_;
}

void* LoadedLibrary::symbol(const char* name) {
    void* h = handle();
    return h ? dlsym(h, name) : nullptr;
}

}  // namespace fnd
