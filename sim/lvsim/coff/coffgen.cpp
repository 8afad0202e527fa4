// coffgen: writes a stand-in flash kernel or a demonstration firmware image (TI COFF).
//   coffgen kernel <file>
//   coffgen firmware <file> <version text>
//   coffgen seeds <folder>      small images of every version and byte order (fuzz seeds)
#include "coffwriter.h"

#include <cstdio>
#include <string>

namespace {
bool writeSeeds(const std::string &folder) {
    bool ok = true;
    for (int version : {0, 1, 2}) {
        for (bool swapped : {false, true}) {
            auto img = sim::lvsim::demoFirmware("SEED 1.0", 64);
            img.version = version;
            img.byteSwapped = swapped;
            ok = img.write(folder + "/firmware-v" + std::to_string(version) + (swapped ? "-swapped" : "") + ".out") && ok;
        }
    }
    ok = sim::lvsim::standInKernel(256).write(folder + "/kernel.out") && ok;
    auto noOptional = sim::lvsim::standInKernel(64);
    noOptional.optionalHeader = false;
    noOptional.targetId = 0x93;
    return noOptional.write(folder + "/kernel-no-optional-header.out") && ok;
}
}  // namespace

int main(int argc, char **argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind == "kernel" && argc == 3)
        return sim::lvsim::standInKernel().write(argv[2]) ? 0 : 1;
    if (kind == "firmware" && argc == 4)
        return sim::lvsim::demoFirmware(argv[3]).write(argv[2]) ? 0 : 1;
    if (kind == "seeds" && argc == 3)
        return writeSeeds(argv[2]) ? 0 : 1;
    std::fprintf(stderr, "usage: coffgen kernel <file> | coffgen firmware <file> <version text> | coffgen seeds <folder>\n");
    return 2;
}
