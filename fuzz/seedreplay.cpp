// Replays seed inputs through a fuzz target's entry point once, for builds without libFuzzer, and fails
// unless the seeds reached every function the target declares (reach.h).
//   <target> <file or folder>...
#include "reach.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {
int replay(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read seed %s\n", file.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    int failures = 0, count = 0;
    // The empty input is always worth one call.
    LLVMFuzzerTestOneInput(nullptr, 0);
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto &e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file()) {
                    failures += replay(e.path());
                    ++count;
                }
        } else {
            failures += replay(p);
            ++count;
        }
    }
    std::printf("%d seeds replayed\n", count);
    if (!ovrafuzz::Reach::first()) {
        std::printf("the target declares no function it exercises\n");
        ++failures;
    }
    for (const ovrafuzz::Reach *r = ovrafuzz::Reach::first(); r; r = r->next()) {
        if (r->hits() == 0) {
            std::printf("no seed reached %s\n", r->function());
            ++failures;
        } else {
            std::printf("reached %zu times: %s\n", r->hits(), r->function());
        }
    }
    return failures == 0 ? 0 : 1;
}
