// coffgen: writes a stand-in flash kernel or a demonstration firmware image (TI COFF).
//   coffgen kernel <file>
//   coffgen firmware <file> <version text>
#include "coffwriter.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind == "kernel" && argc == 3)
        return sim::lvsim::standInKernel().write(argv[2]) ? 0 : 1;
    if (kind == "firmware" && argc == 4)
        return sim::lvsim::demoFirmware(argv[3]).write(argv[2]) ? 0 : 1;
    std::fprintf(stderr, "usage: coffgen kernel <file> | coffgen firmware <file> <version text>\n");
    return 2;
}
