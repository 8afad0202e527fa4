// Data areas, controller memory, measurement blocks, switch and identity commands.
#include "module.h"

#include "appstate.h"
#include "siusb.h"
#include "syslog.h"

#include <algorithm>

namespace {

// Carries out the area, memory, measurement, switch and identity operations by turning each into
// calls through the transfer slots. Area and memory transfers of any length are cut into frames of
// at most 8 bytes, the address counting bytes in areas and 16-bit words in memory. Acknowledged
// writes, switch commands and identity writes are a single exchange. Nothing is retried at this
// level: a slot result other than the expected count ends the operation, and what was transferred
// before it stays transferred.
unsigned long long addr(const void *p) { return reinterpret_cast<unsigned long long>(p); }

// Chunks of at most 8 bytes, the address advancing by stepPerChunk; stops at the first chunk that does not
// transfer completely. Returns the bytes transferred.
template <typename Byte, typename Exchange>
int chunked(std::uint32_t start, std::uint32_t stepPerChunk, Byte *p, int bytes, Exchange exchange) {
    // Twenty bytes from 0x1000 with step 8 go as 8, 8 and 4 bytes at 0x1000, 0x1008 and 0x1010. If
    // the second exchange fails the result is 8, so a caller must compare it with the count it
    // asked for. A count of zero makes no exchange.
    int done = 0;
    std::uint32_t address = start;
    while (done < bytes) {
        const int chunk = std::min(bytes - done, MAX_FRAME_DATA);
        if (exchange(address, p + done, chunk) != chunk)
            break;
        done += chunk;
        address += stepPerChunk;
    }
    return done;
}

int chunkedRead(std::uint8_t idModGrp, std::uint32_t start, std::uint32_t stepPerChunk, void *buffer, int bytes) {
    return chunked(start, stepPerChunk, static_cast<std::uint8_t *>(buffer), bytes,
                   [idModGrp](std::uint32_t address, std::uint8_t *p, int chunk) {
                       return transfer.readx(idModGrp, CMDID_RDCMD, address, p, chunk);
                   });
}

int chunkedWrite(std::uint8_t idModGrp, std::uint32_t start, std::uint32_t stepPerChunk, const void *buffer,
                 int bytes) {
    return chunked(start, stepPerChunk, static_cast<const std::uint8_t *>(buffer), bytes,
                   [idModGrp](std::uint32_t address, const std::uint8_t *p, int chunk) {
                       return transfer.writex(idModGrp, CMDID_WRCMD, address, p, chunk);
                   });
}

}  // namespace

// Module 2 with base 36930 gives 36930 + 2 * 88 = 37106. On false the caller's address is left
// unwritten, so the result has to be tested before the address is used.
bool channelMemoryAddress(std::uint32_t base, int idModule, std::uint32_t *address) {
    if (!LV_CHECK_TEXT(remoteChannelMax == 12 || remoteChannelMax == 16, "unimplemented remoteChannelMax"))
        return false;
    if (!LV_CHECK(idModule >= 0 && idModule < MAX_GUFS))
        return false;
    *address = base + MEM_CHANNEL_STEP * static_cast<std::uint32_t>(idModule);
    return true;
}

// The two addresses lie 352 words apart, which is the room of four more channel blocks of 88
// words, so the channel count has to be known before this is called.
bool networkMemoryAddress(std::uint32_t *address) {
    if (remoteChannelMax == 12) {
        *address = MEM_NETWORK_12;
        return true;
    }
    if (remoteChannelMax == 16) {
        *address = MEM_NETWORK_16;
        return true;
    }
    return LV_CHECK_TEXT(false, "unimplemented remoteChannelMax");
}

int MODULE::ReadArea(std::uint8_t idModGrp, std::uint32_t area, std::uint16_t areaAddress, void *rxBuffer, int rxBytes) {
    syslog(LOG_DEBUG, "MODULE::ReadArea(idModGrp=0x%X,area=0x%X,areaAddress=0x%X,rxBuffer=0x%llX,rxBytes=%d)", idModGrp,
           area, areaAddress, addr(rxBuffer), rxBytes);
    return chunkedRead(idModGrp, area + areaAddress, MAX_FRAME_DATA, rxBuffer, rxBytes);
}

int MODULE::WriteArea(std::uint8_t idModGrp, std::uint32_t area, std::uint16_t areaAddress, const void *txBuffer,
                      int txBytes) {
    syslog(LOG_DEBUG, "MODULE::WriteArea(idModGrp=0x%X,area=0x%X,areaAddress=0x%X,txBuffer=0x%llX,txBytes=%d)",
           idModGrp, area, areaAddress, addr(txBuffer), txBytes);
    return chunkedWrite(idModGrp, area + areaAddress, MAX_FRAME_DATA, txBuffer, txBytes);
}

std::uint16_t MODULE::WriteAreaAck(std::uint8_t idModGrp, std::uint32_t area, std::uint16_t areaAddress,
                                   const void *txBuffer, int txBytes) {
    syslog(LOG_DEBUG, "MODULE::WriteAreaAck(idModGrp=0x%X,area=0x%X,areaAddress=0x%X,txBuffer=0x%llX,txBytes=%d)",
           idModGrp, area, areaAddress, addr(txBuffer), txBytes);
    std::uint16_t status = 0;
    // The acknowledge flag lies above the 16-bit area addresses, so adding it changes none of
    // their bits: area 0x2000 at offset 0x10 becomes 0x12010. The data is not chunked here and
    // must fit one frame. The status counts only when both of its bytes arrived.
    if (transfer.wrdx(idModGrp, CMDID_WRCMD, area + areaAddress + AREA_SEND_ACKNOWLEDGE, txBuffer, txBytes, &status,
                      AREA_ACKNOWLEDGE_BYTES) == AREA_ACKNOWLEDGE_BYTES)
        return status;
    return 0xFFFF;
}

int MODULE::ReadMemory(std::uint8_t idModGrp, std::uint32_t wordAddress, void *rxBuffer, int rxBytes) {
    // Eight bytes are four words, hence the halved step: word address 0x10 is sent as 0x20010 and
    // the next chunk as 0x20014. A step of 8 would skip every other group of four words.
    return chunkedRead(idModGrp, wordAddress + AREA_DEBUG, MAX_FRAME_DATA / 2, rxBuffer, rxBytes);
}

int MODULE::WriteMemory(std::uint8_t idModGrp, std::uint32_t moduleAddress, const void *txBuffer, int txBytes) {
    syslog(LOG_DEBUG, "MODULE::WriteMemory(idModGrp=0x%X,moduleAddress=0x%X,txBuffer=0x%llX,txBytes=%d)", idModGrp,
           moduleAddress, addr(txBuffer), txBytes);
    return chunkedWrite(idModGrp, moduleAddress + AREA_DEBUG, MAX_FRAME_DATA / 2, txBuffer, txBytes);
}

int CONTROL::ReadMemory(std::uint32_t wordAddress, void *rxBuffer, int rxBytes) {
    // The frame carries the low 18 bits; subtracting the flag here cancels the one MODULE adds.
    return MODULE::ReadMemory(ID_CONTROLLER, wordAddress - AREA_DEBUG, rxBuffer, rxBytes);
}

int CONTROL::WriteMemory(std::uint32_t moduleAddress, const void *txBuffer, int txBytes) {
    syslog(LOG_DEBUG, "    CONTROL::WriteMemory(moduleAddress=0x%X,txBuffer=0x%llX,txBytes=%d)", moduleAddress,
           addr(txBuffer), txBytes);
    // An address below the flag wraps in unsigned arithmetic and comes back when MODULE adds the
    // flag: 0x9042 becomes 0xFFFE9042 here and 0x9042 again there.
    return MODULE::WriteMemory(ID_CONTROLLER, moduleAddress - AREA_DEBUG, txBuffer, txBytes);
}

// Reads one measurement block either from the channel itself or from the controller's memory, as
// the command line flag selects. The id limit matters for the direct way: id 126 gives addressee
// 0xFE, while 127 would give 0xFF, the controller's own. Any count other than the requested one is
// a failure, and the buffer should then not be used.
int MODULE::GetMeasure(int block, int idModule, void *rxBuffer, int rxBytes) {
    // Refused rather than sent: a bad id would address another channel or the controller itself.
    if (!LV_CHECK(block >= 0 && block <= 3) || !LV_CHECK_TEXT(idModule >= 0 && idModule < MAX_GUFS, "idModule < MAX_GUFS") ||
        !LV_CHECK_TEXT(rxBytes >= 0 && rxBytes <= 8, "rxBytes <= sizeof(MEASURE_0)"))
        return MEASURE_FAILED;
    int got;
    if (fCmdLine & FCMD_MEASURE_DIRECT) {
        // Block 2 of module 5 is asked for with addressee 0x85 and command 6.
        got = transfer.read(static_cast<std::uint8_t>(ID_CHANNEL + idModule),
                            static_cast<std::uint8_t>(CMDID_MEASURE0 + block), rxBuffer, rxBytes);
    } else {
        std::uint32_t address = 0;
        // Blocks are four words apart, so block 2 of module 5 is at 36930 + 8 + 5 * 88 = 37378. At
        // most 8 bytes are read, which keeps a block within one exchange.
        if (!channelMemoryAddress(MEM_MEASURE0 + 4u * static_cast<std::uint32_t>(block), idModule, &address))
            return MEASURE_FAILED;
        got = CONTROL::ReadMemory(address, rxBuffer, rxBytes);
    }
    return got == rxBytes ? MEASURE_OK : MEASURE_FAILED;
}

int MODULE::GetMeasure0(int idModule, void *rxBuffer, int rxBytes) { return GetMeasure(0, idModule, rxBuffer, rxBytes); }
int MODULE::GetMeasure1(int idModule, void *rxBuffer, int rxBytes) { return GetMeasure(1, idModule, rxBuffer, rxBytes); }
int MODULE::GetMeasure2(int idModule, void *rxBuffer, int rxBytes) { return GetMeasure(2, idModule, rxBuffer, rxBytes); }
int MODULE::GetMeasure3(int idModule, void *rxBuffer, int rxBytes) { return GetMeasure(3, idModule, rxBuffer, rxBytes); }

int MODULE::Switch(std::uint8_t idModGrp, std::uint16_t value) {
    // Split by hand so that the low byte goes first whatever the host's byte order: 1360 (0x0550)
    // is sent as 0x50, 0x05. The result is the slot's byte count, 2 on success, not a
    // zero-for-success code as in WriteIdentity.
    const std::uint8_t payload[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    return transfer.write(idModGrp, CMDID_WRCMD, payload, 2);
}

int MODULE::WriteIdentity(std::uint32_t serialNumber, std::uint16_t newIdModule, std::uint16_t idGroup) {
    const std::uint8_t payload[4] = {static_cast<std::uint8_t>(newIdModule), static_cast<std::uint8_t>(newIdModule >> 8),
                                     static_cast<std::uint8_t>(idGroup), static_cast<std::uint8_t>(idGroup >> 8)};
    // For this command the addressee byte carries the upper serial number bits and idX the lower
    // 18, together 26 bits. Serial number 1000000 (0xF4240) is sent as addressee 3 and idX
    // 0x34240.
    const auto idModGrp = static_cast<std::uint8_t>(serialNumber >> 18);
    return transfer.writex(idModGrp, CMDID_IDENTITY, serialNumber & 0x3FFFF, payload, 4) == 4 ? 0 : IDENTITY_FAILED;
}
