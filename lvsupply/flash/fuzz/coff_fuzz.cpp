// Firmware and kernel files come from outside: any bytes must open or be refused without fault, and
// every loadable section must read within its buffer.
#include "coff.h"
#include "reach.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {
ovrafuzz::Reach g_opened("CoffOpen: a file opened");
ovrafuzz::Reach g_section("CoffReadSection: a loadable section read");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int fd = ::memfd_create("coff_fuzz", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    CoffHndl h = nullptr;
    if (CoffOpen(path.c_str(), nullptr, &h) == COFF_OK) {
        g_opened.hit();
        // What the readers allocate is bounded by the file.
        if (h->header.largestLoadableBytes > size)
            std::abort();
        std::vector<std::uint8_t> buffer(h->header.largestLoadableBytes + 10);
        for (int i = 1; i <= h->header.sectionCount; ++i) {
            if (CoffIsLoadable(h, i) != COFF_OK)
                continue;
            std::uint64_t n = 0;
            if (CoffReadSection(h, i, buffer.data(), 0, buffer.size(), &n) == COFF_OK) {
                if (n > buffer.size())
                    std::abort();
                if (n > 0)
                    g_section.hit();
            }
            (void)CoffSectionNameStartsWith(h->header.sections[static_cast<std::size_t>(i - 1)], ".version");
        }
    }
    CoffClose(h);
    return 0;
}
