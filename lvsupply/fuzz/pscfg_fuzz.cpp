// Fuzz target: a *.pscfg file from anywhere, through the XML layer and the configuration file reader
// into a present channel of each product, every branch selected. The channel's own reads and writes
// go to an in-process stand-in of the link that accepts everything.
#include "channels.h"
#include "communicate.h"
#include "configfile.h"
#include "siusb.h"
#include "syslog.h"
#include "xmldoc.h"

#include "prompt/prompt.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int acceptRead(std::uint8_t, std::uint8_t, void *buffer, int bytes) {
    std::memset(buffer, 0, static_cast<std::size_t>(bytes));
    return bytes;
}
int acceptWrite(std::uint8_t, std::uint8_t, const void *, int bytes) { return bytes; }
int acceptReadx(std::uint8_t, std::uint8_t, std::uint32_t, void *buffer, int bytes) {
    std::memset(buffer, 0, static_cast<std::size_t>(bytes));
    return bytes;
}
int acceptWritex(std::uint8_t, std::uint8_t, std::uint32_t, const void *, int bytes) { return bytes; }
int acceptWrdx(std::uint8_t, std::uint8_t, std::uint32_t, const void *, int, std::uint16_t *status, int) {
    if (status)
        *status = 0;
    return AREA_ACKNOWLEDGE_BYTES;
}

bool setUp() {
    platform::setPrompt(&platform::noQuestionsPrompt());
    lvsupply::logging::setDebugSink([](const char *) {});
    lvsupply::logging::setStderrSink([](const char *) {});
    transfer = {acceptRead, acceptWrite, acceptReadx, acceptWritex, acceptWrdx};
    Connections::channel[0].presence = 1;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = setUp();
    static const int fd = ::memfd_create("pscfg_fuzz", 0);
    if (!ready || fd < 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    lvsupply::ReadOptions everything;
    everything.readOutputUserData = true;
    everything.readOutputConfigurationData = true;
    everything.readOutputCalibrationData = true;
    ConfigDocument doc;
    if (!doc.open(path))
        return 0;
    // Every product reads other branches; the file's channels 0 and 1 into channel 0.
    for (int product : {16, 17, 18}) {
        productId = product;
        for (int fileChannel : {0, 1})
            lvsupply::readChannel(doc, 0, fileChannel, everything);
    }
    doc.release();
    return 0;
}
