// Fuzz target: a *.pscfg file from anywhere, through the XML layer and the configuration file reader
// into a present channel of each product, every branch selected, from each channel a saved file can hold.
// The channel's own reads and writes go to an in-process stand-in of the link that accepts everything and
// notes the writes that change a value of an area (a write of what the channel held already is no value
// taken from the file).
#include "areawriter.h"
#include "channels.h"
#include "communicate.h"
#include "configfile.h"
#include "siusb.h"
#include "syslog.h"
#include "xmldoc.h"

#include "prompt/prompt.h"
#include "reach.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

ovrafuzz::Reach g_channel("readChannel: a channel read from the file");
ovrafuzz::Reach g_system("readChannel: a system field changed (calibration, configuration)");
ovrafuzz::Reach g_user("readChannel: a user field changed");
ovrafuzz::Reach g_gain("readChannel: a gain taken (product 17)");
ovrafuzz::Reach g_refusedCalibration("readChannel: a calibration value refused");
ovrafuzz::Reach g_refusedUser("readChannel: a user value refused");

// Writes of the channel's configuration areas, by the address the link was given: those whose bytes differ
// from the channel's record of the area (what the module held; the record takes the value after the write).
void noteWrite(std::uint32_t address, const void *data, int bytes)
{
    const std::uint32_t area = address & 0xF000, offset = address & 0x0FFF;
    const std::uint8_t *record = area == AREA_SYSTEM_CONFIG ? lvsupply::systemRecord(0)
                                 : area == AREA_USER_CONFIG ? lvsupply::userRecord(0)
                                                            : nullptr;
    if (!record || bytes <= 0 || offset + std::uint32_t(bytes) > std::uint32_t(AREA_CONFIG_SIZE) ||
        std::memcmp(record + offset, data, std::size_t(bytes)) == 0)
        return;
    (area == AREA_SYSTEM_CONFIG ? g_system : g_user).hit();
}

// The reader's log lines name each refused value with its branch.
void noteLine(const char *line)
{
    if (!std::strstr(line, "not written:"))
        return;
    if (std::strstr(line, " Calibration"))
        g_refusedCalibration.hit();
    else if (std::strstr(line, " User"))
        g_refusedUser.hit();
}

int acceptRead(std::uint8_t, std::uint8_t, void *buffer, int bytes) {
    std::memset(buffer, 0, static_cast<std::size_t>(bytes));
    return bytes;
}
int acceptWrite(std::uint8_t, std::uint8_t, const void *, int bytes) { return bytes; }
int acceptReadx(std::uint8_t, std::uint8_t, std::uint32_t, void *buffer, int bytes) {
    std::memset(buffer, 0, static_cast<std::size_t>(bytes));
    return bytes;
}
int acceptWritex(std::uint8_t, std::uint8_t, std::uint32_t address, const void *data, int bytes) {
    noteWrite(address, data, bytes);
    return bytes;
}
int acceptWrdx(std::uint8_t, std::uint8_t, std::uint32_t address, const void *data, int bytes, std::uint16_t *status,
               int) {
    noteWrite(address, data, bytes);
    if (status)
        *status = 0;
    return AREA_ACKNOWLEDGE_BYTES;
}

bool setUp() {
    platform::setPrompt(&platform::noQuestionsPrompt());
    lvsupply::logging::setDebugSink([](const char *) {});
    lvsupply::logging::setStderrSink(noteLine);
    transfer = {acceptRead, acceptWrite, acceptReadx, acceptWritex, acceptWrdx};
    // A present channel with its module: without a module id the reader refuses before the first field.
    Connections::channel[0].presence = 1;
    Connections::channel[0].moduleId = 0;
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
    // Every product reads other branches; each channel of the file (a file saved from a controller of 16
    // channels holds up to U15) into channel 0.
    for (int product : {16, 17, 18}) {
        productId = product;
        for (int fileChannel = 0; fileChannel < 16; ++fileChannel) {
            if (lvsupply::readChannel(doc, 0, fileChannel, everything) != lvsupply::ChannelReadResult::Done)
                continue;
            g_channel.hit();
            // The stand-in's module holds exponents 0; of product 17 only an accepted gain changes them.
            const KEB &ch = Connections::channel[0];
            if (product == 17 && (ch.voltageExponent != 0 || ch.currentExponent != 0))
                g_gain.hit();
        }
    }
    doc.release();
    return 0;
}
