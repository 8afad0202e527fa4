// General commands on identifier 4.
#include "nmt.h"

#include "ccommunication.h"

namespace hvcontrol::access {

namespace {
constexpr uint16_t kGeneralId = 4;
constexpr uint8_t kMaxAddress = 63;
}  // namespace

uint8_t TNmt::ReadModuleAddress()
{
    // Forgotten before asking, so a failed read also blocks SetModuleAddress() from using an older
    // address.
    m_address = 0;
    m_addressValid = false;
    if (!Communication || !Communication->WriteReadRTRfCan)
        return m_address;
    CanMsg msg{};
    msg.len = 0;
    msg.data[0] = 0xC1;
    TimeText time;
    presetTime(time);
    if (Communication->WriteReadRTRfCan(uint16_t(Services::canLine() << 12 | kGeneralId), &msg, time)
        && msg.len == 2 && msg.data[0] == 0xC0 && msg.data[1] <= kMaxAddress) {
        m_address = msg.data[1];
        m_addressValid = true;
    }
    return m_address;
}

// m_address is not updated here, so a further change needs a new ReadModuleAddress() first.
bool TNmt::SetModuleAddress(uint8_t newAddress)
{
    // Without an answer the old address is unknown: sending 0 would re-address the module at address 0.
    if (!m_addressValid || newAddress > kMaxAddress)
        return false;
    // The leading 3 is the count of data bytes that follow.
    return SendCommand({3, 0xC0, m_address, newAddress});
}

void TNmt::SetBitRate(uint16_t kbits) { SendCommand({3, 0xD4, uint8_t(kbits >> 8), uint8_t(kbits)}); }

// High byte first: 25.0 degC is 250, sent as 0x00, 0xFA.
void TNmt::SetTemperature(uint16_t tenthsDegC)
{
    SendCommand({3, 0xD8, uint8_t(tenthsDegC >> 8), uint8_t(tenthsDegC)});
}

}  // namespace hvcontrol::access
