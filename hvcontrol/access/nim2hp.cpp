// nim2hp: two-channel high-precision modules (device classes 11, 12); window THV736xxx.
#include "nim2hp.h"
#include "requestpass.h"

#include "ccommunication.h"

namespace hvcontrol::access {

namespace {
//   code   read                                   write
constexpr uint8_t kMeasuredVoltage = 0x80;  // 24-bit, exponent
constexpr uint8_t kMeasuredCurrent = 0x90;  // 24-bit, exponent
constexpr uint8_t kVoltageSet = 0xA0;       // 24-bit, exponent           24-bit
constexpr uint8_t kCurrentTrip = 0xA8;      // 24-bit                     24-bit
constexpr uint8_t kExtendedRamp = 0xB4;     // 16-bit (optional)          16-bit
constexpr uint8_t kAdjustment = 0xC0;       // bit 0x10 (module)          0x10 / 0x00
constexpr uint32_t kMax24 = 0xFFFFFF;
}  // namespace

const FamilyLinks &nim2HpLinks()
{
    static const FamilyLinks links{
        .drainWindow = [](const CommandObject &) { return ModuleWindowId::HV736xxx; },
        .refreshWindows = [](const CommandObject &) { return std::vector{ModuleWindowId::HV736xxx}; },
        .labelWindows = [](WarningLabel, const CommandObject &) { return std::vector{ModuleWindowId::HV736xxx}; },
        .dialogTimers = {DialogTimerId::ConfigTimer1},
        .warnings = nim2Warnings(),
        .busStatusRed = false,
    };
    return links;
}

THVChNIM2HP::THVChNIM2HP() : THVChNIM(nim2HpLinks()) {}

HVValueExp THVChNIM2HP::readExp(uint8_t base, HVValueExp &cell, bool zeroOnFailure, bool withExponent)
{
    CanMsg a;
    TimeText time;
    cell.state = 0;
    if (readChannel(base, a, time, withExponent ? 5 : 4)) {
        cell.value = decode24(a);
        if (withExponent)
            cell.exponent = a.data[4];
        cell.state = kStateValid;
        copyTime(cell.time, time);
    } else if (zeroOnFailure) {
        cell.value = 0;
    }
    return cell;
}

bool THVChNIM2HP::SetVoltage(const HVValueExp &value)
{
    if (value.value > kMax24)
        return false;
    send(WritePage1, write24(channelCode(kVoltageSet), value.value));
    m_voltageSetExp = value;
    return true;
}

HVValueExp THVChNIM2HP::GetVoltageSet() { return readExp(kVoltageSet, m_voltageSetExp, true, true); }
HVValueExp THVChNIM2HP::GetVoltageMeasured() { return readExp(kMeasuredVoltage, m_voltageMeasuredExp, true, true); }
HVValueExp THVChNIM2HP::GetCurrentMeasured() { return readExp(kMeasuredCurrent, m_currentMeasuredExp, true, true); }
HVValueExp THVChNIM2HP::GetCurrentTrip() { return readExp(kCurrentTrip, m_currentTripExp, false, false); }

bool THVChNIM2HP::SetCurrentTrip(const HVValueExp &value)
{
    if (value.value > kMax24)
        return false;
    send(WritePage1, write24(channelCode(kCurrentTrip), value.value));
    m_currentTripExp = value;
    return true;
}

void THVChNIM2HP::SetExtendedRampSpeed(uint16_t value) { send(WritePage1, write16(channelCode(kExtendedRamp), value)); }

uint16_t THVChNIM2HP::GetExtendedRampSpeed()
{
    if (RequestPass::aborted(this)) {
        HandleCommError();  // the user gave up on this module in this pass: nothing is asked
        return 0xFFFF;
    }
    CanMsg a = readRequest(channelCode(kExtendedRamp));
    TimeText time;
    if (requestOnce(ReadPage1, a, time, DrainFor::Window, 3)) {
        m_extendedRamp = decode16(a);
        return m_extendedRamp;
    }
    // Modules without the item never answer: one pass of the failure handling, no repeat.
    HandleCommError();
    return 0xFFFF;
}

void THVNIM2HP::SetAdjustment(bool on)
{
    send(WritePage1, write8(kAdjustment, on ? 0x10 : 0x00));
    m_adjustment = on ? 1 : 0;
}

uint8_t THVNIM2HP::GetAdjustment()
{
    CanMsg a;
    TimeText time;
    // The module takes a frame of length 1 on its own identifier (no read flag) as this read.
    const bool ok = readModule(kAdjustment, uint8_t(moduleIdentifier() & 1), DrainFor::Window, a, time, 2);
    m_adjustment = ok && (a.data[1] & 0x10) ? 1 : 0;
    return m_adjustment;
}

HVDeviceInfo THVNIM2HP::GetDeviceInfo() { return readDeviceInfo(uint8_t(moduleIdentifier() & 1), DrainFor::Window); }

}  // namespace hvcontrol::access
