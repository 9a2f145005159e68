// libsndfile, loaded when a sound file is first opened rather than at every start: it and the
// codec libraries it needs are not used until a recording starts or a sound file is read.
// This file defines the libsndfile calls the program makes and passes each on to the
// library's own function. When the library cannot be loaded, one log line says why and the
// calls fail as libsndfile reports failure (no file, nothing read or written, an error text).

#include <sndfile.h>

#include "foundation/LoadedLibrary.h"

namespace {

fnd::LoadedLibrary& libsndfile() {
    static auto* library = new fnd::LoadedLibrary("libsndfile.so.1", "sound files: libsndfile");
    return *library;
}

#define LH_SNDFILE_FUNCTION(name) LH_LIBRARY_FUNCTION(libsndfile(), name)

}  // namespace

extern "C" {

SNDFILE* sf_open(const char* path, int mode, SF_INFO* info) {
    LH_SNDFILE_FUNCTION(sf_open);
    return fn ? fn(path, mode, info) : nullptr;
}

const char* sf_strerror(SNDFILE* file) {
    LH_SNDFILE_FUNCTION(sf_strerror);
    return fn ? fn(file) : "libsndfile is not available";
}

sf_count_t sf_readf_float(SNDFILE* file, float* frames, sf_count_t count) {
    LH_SNDFILE_FUNCTION(sf_readf_float);
    return fn ? fn(file, frames, count) : 0;
}

sf_count_t sf_write_short(SNDFILE* file, const short* items, sf_count_t count) {
    LH_SNDFILE_FUNCTION(sf_write_short);
    return fn ? fn(file, items, count) : 0;
}

int sf_close(SNDFILE* file) {
    LH_SNDFILE_FUNCTION(sf_close);
    return fn ? fn(file) : SF_ERR_UNRECOGNISED_FORMAT;
}

}  // extern "C"
