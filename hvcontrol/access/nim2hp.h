// THVChNIM2HP / THVNIM2HP: command object of the two-channel high-precision modules (device classes 11,
// 12): 24-bit values with a decimal exponent byte, an extended ramp speed and an adjustment switch.
// Everything else as the standard two-channel class. GUI thread only.
#pragma once

#include "nim2std.h"

namespace hvcontrol::access {

// A 24-bit value with the answer's decimal exponent byte (passed on as it came).
struct HVValueExp {
    uint32_t value = 0;
    uint8_t exponent = 0;
    uint16_t state = 0;
    char time[20] = {};
};

// Channel part.
class THVChNIM2HP : public THVChNIM {
public:
    THVChNIM2HP();

    // {DLC 4, 0xA0+ch, 24-bit value}; values above 24 bits are refused (false, nothing sent).
    bool SetVoltage(const HVValueExp &value);
    HVValueExp GetVoltageSet();                     // value 0, state 0 after a failed request
    HVValueExp GetVoltageMeasured();                // the same
    HVValueExp GetCurrentMeasured();                // the same
    bool SetCurrentTrip(const HVValueExp &value);   // 0xA8+ch, 24-bit; refused above 24 bits
    HVValueExp GetCurrentTrip();                    // keeps the value after a failed request; no exponent
    void SetExtendedRampSpeed(uint16_t value);      // 0xB4+ch
    // One request only (the item is optional): 0xFFFF when unanswered, after one pass of the failure
    // handling.
    uint16_t GetExtendedRampSpeed();

private:
    HVValueExp readExp(uint8_t base, HVValueExp &cell, bool zeroOnFailure, bool withExponent);

    HVValueExp m_voltageSetExp, m_voltageMeasuredExp, m_currentMeasuredExp, m_currentTripExp;
    uint16_t m_extendedRamp = 0;
};

// Module part.
class THVNIM2HP : public THVChNIM2HP {
public:
    // GetIdentifier and LogOnOff use the identifier as announced (bit 0 kept) once the module list set
    // the family's identifier use; see the family table.

    void SetAdjustment(bool on);                    // {0xC0, 0x10 or 0x00}
    uint8_t GetAdjustment();                        // 0 after a failed request
    uint16_t GetGeneralStatus() { return readGeneralStatus(DrainFor::Window); }
    uint16_t GetLamStatus() { return readLamStatus(DrainFor::Window); }
    // Sent on the identifier as announced, without the read flag.
    HVDeviceInfo GetDeviceInfo();
    uint16_t GetBitRate() { return readBitRate(); }
    void SetBitRate(uint16_t kbits) { writeBitRate(kbits); }

private:
    uint8_t m_adjustment = 0;
};

const FamilyLinks &nim2HpLinks();

}  // namespace hvcontrol::access
