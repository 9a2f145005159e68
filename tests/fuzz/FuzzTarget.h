#pragma once
// One fuzz target: a parser of outside input fed arbitrary bytes. Each target file defines
// LLVMFuzzerTestOneInput; built with clang and libFuzzer it is a fuzzer (scripts/fuzz), built
// with FuzzReplay.cpp it is a bounded run of its corpus and of random changes to it (ctest).
// A target asserts at least that the parser neither crashes nor trips a sanitizer; one may
// also check what the parser's output must keep (and aborts when it does not).

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
