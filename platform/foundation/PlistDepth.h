#pragma once
// A check of a property list (XML or binary) made without recursion before any reader sees
// the bytes: how deep it nests its arrays and dictionaries (libplist reads both forms
// recursively, so a file nested tens of thousands of levels deep would overflow the stack
// inside it), how many objects a binary list makes, and that no text holds a zero character
// (on which libplist's text calls abort). Pure functions; any thread.

#include <cstdint>
#include <string>

namespace fnd {

// The deepest nesting the readers accept, counted as for JSON: the root container is at
// depth 0, its container members at 1, and so on.
inline constexpr int kMaxPlistDepth = 512;
// The most objects a binary list may make. Its members are references, and the reader makes
// a member referenced twice twice, so a small file can stand for an enormous tree.
inline constexpr uint64_t kMaxPlistObjects = uint64_t{1} << 22;

// True when the bytes can go to a property-list reader: no container deeper than maxDepth and
// no zero character in XML or in a binary list's texts. A binary list whose object table does
// not hold together (references out of range, a reference cycle) or that would make more than
// kMaxPlistObjects objects is refused too.
bool plistSafeToParse(const std::string& bytes, int maxDepth = kMaxPlistDepth);

}  // namespace fnd
