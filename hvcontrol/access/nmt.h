// TNmt: the general commands on identifier 4 of the current CAN line (configuration stop and start,
// restart, reset, mode switch, module address, bit rate, temperature). Built on the I/O-card class,
// whose items are never used on it. GUI thread; no drain, no retry, no error box.
#pragma once

#include "modulio.h"

namespace hvcontrol::access {

class TNmt : public THVModulIOStd {
public:
    // Asks the module in configuration mode for its address with a remote frame on identifier 4; the
    // answer must be {0xC0, address} of length 2 with an address 0..63. Returns the address, or 0 when
    // none came; ModuleAddressValid() tells the two apart.
    uint8_t ReadModuleAddress();
    bool ModuleAddressValid() const { return m_addressValid; }
    // {3, 0xC0, address read, new address}. Refused (false, nothing sent) without a valid address read
    // before, or when the new address is above 63.
    bool SetModuleAddress(uint8_t newAddress);
    // {3, 0xD4, hi, lo}: CAN bit rate in kbit/s of all modules.
    void SetBitRate(uint16_t kbits);
    // {3, 0xD8, hi, lo}: module temperature value in 0.1 degC steps.
    void SetTemperature(uint16_t tenthsDegC);

private:
    uint8_t m_address = 0;
    bool m_addressValid = false;
};

}  // namespace hvcontrol::access
