// Module items every classic family has, with the same width everywhere; each family's module class
// derives from this over its channel part and adds only the items in which it differs.
#pragma once

#include "classiccommand.h"

namespace hvcontrol::access {

template <class ChannelPart>
class ClassicModulePart : public ChannelPart {
public:
    uint16_t GetRampSpeed() { return uint16_t(this->readPlain(Item::RampSpeed)); }
    void SetRampSpeed(uint16_t v) { this->writePlain(Item::RampSpeed, v); }
    uint16_t GetChannelOnMask() { return uint16_t(this->readPlain(Item::ChannelOnMask)); }
    void SetChannelOnMask(uint16_t v) { this->writePlain(Item::ChannelOnMask, v); }
    uint16_t GetEmergencyMask() { return uint16_t(this->readPlain(Item::EmergencyMask)); }
    void SetEmergencyMask(uint16_t v) { this->writePlain(Item::EmergencyMask, v); }

    // Control bytes: the cached status with one bit changed; the cached byte itself stays.
    void SetSafetyLoopReset(bool on) { this->writeControlBit(0x04, on); }
    void SetAdjustment(bool on) { this->writeControlBit(0x10, on); this->m_adjustment = on; }
    // After a failed read: the flag last written or read.
    uint8_t GetAdjustment() { return this->readStatusBit(0x10, this->m_adjustment); }
    void SetSaveAll(bool on) { this->writeControlBit(0x80, on); this->m_saveAll = on; }
    uint8_t GetSaveAll() { return this->readStatusBit(0x80, this->m_saveAll); }

    HVNominal GetNominalValues() { return this->readNominal(Item::NominalValues); }
    uint16_t GetFilter() { return uint16_t(this->readPlain(Item::Filter)); }
    HVSupplies GetSupplies() { return this->readSupplies(); }
    HVDeviceInfo GetDeviceInfo() { return this->readDeviceInfo(); }

    // Group status 1 (voltage limit), 2 (hardware current limit), 3 (software current trip).
    uint16_t GetVoltageLimitStatus() { return uint16_t(this->readPlain(Item::VoltageLimitStatus)); }
    void SetVoltageLimitStatus(uint16_t v) { this->writePlain(Item::VoltageLimitStatus, v); }
    uint16_t GetCurrentLimitStatus() { return uint16_t(this->readPlain(Item::CurrentLimitStatus)); }
    void SetCurrentLimitStatus(uint16_t v) { this->writePlain(Item::CurrentLimitStatus, v); }
    uint16_t GetCurrentTripStatus() { return uint16_t(this->readPlain(Item::CurrentTripStatus)); }
    void SetCurrentTripStatus(uint16_t v) { this->writePlain(Item::CurrentTripStatus, v); }

    // Module CAN bit rate in kbit/s.
    uint16_t GetBitRate() { return uint16_t(this->readPlain(Item::BitRate)); }
    void SetBitRate(uint16_t v) { this->writePlain(Item::BitRate, v); }
};

}  // namespace hvcontrol::access
