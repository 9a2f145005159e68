#pragma once
// A small tmpfs mounted on a fresh temporary folder, for tests of what a full disk does to
// the files the program writes. Mounting needs the right to mount (root here); where it is
// missing, mounted() is false and the test skips. Unmounted and removed with the object.

#include <cstddef>
#include <string>

namespace lhtest {

class SmallDisk {
public:
    explicit SmallDisk(size_t bytes = 512 * 1024);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& path() const { return path_; }
    // Writes a filler file until the disk is full (returns false when it never filled).
    bool fill();
    // Removes the filler, giving the space back.
    void freeUp();

private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace lhtest
