#pragma once
// Random numbers for names that must not collide (temporary files and folders), never for
// secrets: each thread has a generator of its own, seeded once from the system's random
// source. Any thread.

#include <cstdint>
#include <string>

namespace fnd {

uint64_t randomNumber();
// The decimal digits of a randomNumber(), for the end of a temporary name.
std::string randomSuffix();

}  // namespace fnd
