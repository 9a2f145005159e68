/*
 * Draws 64-bit numbers from per-thread state, so no lock is taken.
 */
#include "foundation/Random.h"

#include <random>

namespace fnd {

uint64_t randomNumber() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return rng();
}

// Gives 1 to 20 digits, unpadded, so the length varies.
std::string randomSuffix() { return std::to_string(randomNumber()); }

}  // namespace fnd
