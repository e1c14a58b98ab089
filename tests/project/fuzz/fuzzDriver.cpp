// Runs the fuzz entry over input files and folders, then over seeded random mutations of
// them: the corpus replay of the test suite, and a fuzz loop where libFuzzer is missing.
//   project_fuzz_replay [--mutations N] [--seconds S] [--seed X] PATH...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// C linkage keeps the plain symbol name that libFuzzer calls, so the same entry can be linked
// either with libFuzzer or with this driver's main.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Pieces the random mutations splice in: section names, separators, byte order marks and numbers
// at the edges of integer ranges, such as 4294967295 (2^32 - 1) and 2147483648 (2^31). These are C
// strings, so the "\x00" entry reads as an empty one; Mutate turns it back into a NUL byte.
const char* const kTokens[] = {":CUSTOMTRIGGERPAGE",
                               ":CUSTOMTRIGGER",
                               ":CUSTOMTRIGGERDATA",
                               ":SENDDATA",
                               ":CUSTOMSENDDATA",
                               ":PORT=",
                               ":CUSTOMSINMAX=",
                               ":SENDVIEWMODE=",
                               "[Quarlen]",
                               ",",
                               "=",
                               "\t",
                               "\"",
                               "\r\n",
                               "\r",
                               "\n",
                               "0x",
                               "0X",
                               "0",
                               " ",
                               "\xEF\xBB\xBF",
                               "\xFF\xFE",
                               "\xFE\xFF",
                               "\x82",
                               "\x00",
                               "true",
                               "-",
                               "4294967295",
                               "1048576",
                               "2147483648",
                               "0xFFFFFFFF",
                               "\x83\x65\x83\x4C\x83\x58\x83\x67(ASCII)"};

// The entry's return value carries no verdict. A broken promise aborts the process, so coming back
// from this call is what counts as a pass.
void Run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// Applies 1 to 8 random edits to its own copy of an input. All choices come from rng, so adding,
// removing or reordering a draw changes what a given seed produces. inputs must not be empty,
// because case 5 indexes it.
std::string Mutate(std::string s, const std::vector<std::string>& inputs, std::mt19937_64& rng) {
    // Gives an index in 0..n-1, and 0 for n == 0, where the modulo would divide by zero.
    auto pick = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
    const int rounds = 1 + int(rng() % 8);
    for (int r = 0; r < rounds; ++r) {
        // The + 1 lets the position equal the size, so insertions can also append; an erase there
        // removes nothing.
        const size_t at = pick(s.size() + 1);
        switch (rng() % 7) {
        case 0:
            if (!s.empty())
                s[pick(s.size())] ^= char(1u << (rng() % 8));
            break;
        case 1:
            s.insert(at, 1, char(rng()));
            break;
        case 2:
            // Asks for 1 to 16 bytes; erase stops at the end of the string if fewer remain.
            s.erase(at, 1 + pick(16));
            break;
        case 3: {
            const std::string token = kTokens[pick(std::size(kTokens))];
            s.insert(at, token.empty() ? std::string(1, '\0') : token);
            break;
        }
        case 4:
            if (!s.empty()) {
                const size_t from = pick(s.size());
                // substr makes a separate copy first, so inserting into the same string cannot
                // disturb the bytes being inserted.
                s.insert(at, s.substr(from, 1 + pick(64)));
            }
            break;
        case 5: {
            const std::string& other = inputs[pick(inputs.size())];
            const size_t from = pick(other.size() + 1);
            s.insert(at, other.substr(from, pick(256)));
            break;
        }
        default:
            // The shift of 0 to 63 bits spreads the numbers over all magnitudes and both signs: 0
            // keeps a full 64-bit value, 63 leaves only 0 or -1.
            s.insert(at, std::to_string(int64_t(rng()) >> pick(64)));
            break;
        }
    }
    // Keeps repeated insertions from making inputs that are slow to run.
    return s.size() > 65536 ? s.substr(0, 65536) : s;
}

// A file that cannot be opened yields an empty string, which is then run as an empty input.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    long mutations = 0;
    double seconds = 0;
    uint64_t seed = 1;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, without its value, fails the i + 1 < argc test and falls through
        // to the path checks below.
        if (arg == "--mutations" && i + 1 < argc) {
            mutations = std::atol(argv[++i]);
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::filesystem::is_directory(arg)) {
            // Subfolders are not entered. The iteration order is unspecified, so a seed repeats a
            // run only when the files are listed in the same order.
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    inputs.push_back(ReadFile(entry.path()));
        } else if (std::filesystem::is_regular_file(arg)) {
            inputs.push_back(ReadFile(arg));
        } else {
            std::fprintf(stderr, "no such input: %s\n", arg.c_str());
            return 2;
        }
    }
    // Also protects the modulo by inputs.size() in the loop below.
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s [--mutations N] [--seconds S] [--seed X] PATH...\n", argv[0]);
        return 2;
    }
    for (const std::string& input : inputs)
        Run(input);
    std::mt19937_64 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    long done = 0;
    // Goes on while either limit still asks for more, so with both options given the later one
    // decides; with neither, the loop ends at once. The clock is read only between runs.
    for (;; ++done) {
        const bool more =
            done < mutations ||
            (seconds > 0 &&
             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds);
        if (!more)
            break;
        // Each mutation starts from an unchanged input, so edits do not pile up from one run to
        // the next.
        Run(Mutate(inputs[size_t(rng() % inputs.size())], inputs, rng));
    }
    std::printf("%zu inputs, %ld mutations, seed %llu: no failure\n", inputs.size(), done,
                static_cast<unsigned long long>(seed));
    return 0;
}
