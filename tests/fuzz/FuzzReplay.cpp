// A bounded fuzz run without libFuzzer: every file of the corpus folders given, then a fixed
// number of random changes to them (bytes flipped, inserted, removed, repeated, spliced),
// from a fixed seed so that a failure comes back. For ctest:
//   fuzz_<target> [--runs N] CORPUS_DIR...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzTarget.h"

namespace {
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void feed(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string mutated(std::string s, const std::vector<std::string>& corpus, std::mt19937& rng) {
    auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
    int changes = 1 + static_cast<int>(rng() % 8);
    for (int c = 0; c < changes; ++c) {
        switch (rng() % 6) {
            case 0:
                if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
                break;
            case 1: s.insert(pick(s.size() + 1), 1, static_cast<char>(rng() % 256)); break;
            case 2:
                if (!s.empty()) {
                    size_t at = pick(s.size());
                    s.erase(at, 1 + pick(std::min<size_t>(16, s.size() - at)));
                }
                break;
            case 3:
                if (!s.empty()) {  // repeat a piece many times (deep or long input)
                    size_t at = pick(s.size());
                    std::string piece = s.substr(at, 1 + pick(std::min<size_t>(12, s.size() - at)));
                    std::string repeated;
                    for (size_t k = 0, n = 1 + pick(2000); k < n; ++k) repeated += piece;
                    s.insert(at, repeated);
                }
                break;
            case 4: {  // splice with another corpus entry
                const std::string& other = corpus[pick(corpus.size())];
                s = s.substr(0, pick(s.size() + 1)) + other.substr(pick(other.size() + 1));
                break;
            }
            default:
                if (!s.empty()) s[pick(s.size())] = "<>{}[]\"\\/:=;,0\xff\x00"[rng() % 16];
                break;
        }
    }
    return s;
}
}  // namespace

int main(int argc, char** argv) {
    long runs = 2000;
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::strtol(argv[++i], nullptr, 10);
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(a))
            if (entry.is_regular_file()) corpus.push_back(readAll(entry.path()));
    }
    std::sort(corpus.begin(), corpus.end());  // the same order on every machine
    if (corpus.empty()) corpus.push_back("");
    for (const auto& input : corpus) feed(input);
    std::mt19937 rng(20261226);
    for (long r = 0; r < runs; ++r) feed(mutated(corpus[rng() % corpus.size()], corpus, rng));
    std::printf("%zu corpus entries and %ld changed inputs, no fault\n", corpus.size(), runs);
    return 0;
}
