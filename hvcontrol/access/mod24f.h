// Command class of the object-set modules (device classes 20 to 25): channel items (THVChn24f), the
// group table (THVGrp24f) and the module items (THVMod24f), over the shared request cycle.
//
// Channel methods work on the channel last chosen with SetChannel (counted from 0; preset 1). Floats
// travel bit for bit in the 32-bit value of HVValue24 records (see objset::floatToBits).
// All methods run on the GUI thread.
#pragma once

#include "groups.h"
#include "objframes.h"
#include "requestcycle.h"

#include <array>

namespace hvcontrol::access {

class THVChn24f : public CommandObject {
public:
    THVChn24f();

    uint8_t GetChannel() const { return m_channel; }
    void SetChannel(uint8_t channel) { m_channel = channel; }

    // Set methods send the record's value and keep the record as handed in.
    void SetVoltage(HVValue24 record);
    HVValue24 GetVoltageSet();
    void SetCurrent(HVValue24 record);
    HVValue24 GetCurrentSet();
    HVValue24 GetVoltageMeasured();
    HVValue24 GetCurrentMeasured();
    void SetVoltageBounds(HVValue24 record);
    HVValue24 GetVoltageBounds();
    void SetCurrentBounds(HVValue24 record);
    HVValue24 GetCurrentBounds();
    // Fill the voltage or the current field of the channel's nominal record.
    HVChannelNominal GetChannelNominalVoltage();
    HVChannelNominal GetChannelNominalCurrent();

    HVValue GetChannelStatus();
    void SetChannelControl(HVValue record);
    HVValue GetChannelControl();
    void SetChannelEventStatus(HVValue record);
    HVValue GetChannelEventStatus();
    void SetChannelEventMask(HVValue record);
    HVValue GetChannelEventMask();

    // Channel names shown by the windows and filled by profiles; a slot starting with a blank is unset.
    static constexpr int kNameSlots = 16;
    static constexpr int kNameSize = 12;
    std::array<std::array<char, kNameSize>, kNameSlots> ChannelName{};

protected:
    // Channel reads drain on behalf of the object-set window's module and accept only their channel.
    bool readChannel(uint8_t object, uint8_t sub, CanMsg &answer, TimeText &time, uint8_t minLength);
    HVValue24 readChannelFloat(uint8_t sub, HVValue24 &record);
    HVValue readChannelWord(uint8_t sub, HVValue &record);
    void writeChannelWord(uint8_t sub, HVValue record, HVValue &kept);
    void writeChannelFloat(uint8_t sub, HVValue24 record, HVValue24 &kept);
    // Sends a channel write at once; the record's time text then holds the send time.
    void sendStamped(CanMsg m, char *recordTime, size_t timeSize);

    uint8_t m_channel = 1;
    HVValue24 m_voltageSet, m_currentSet, m_voltageMeasured, m_currentMeasured, m_voltageBounds, m_currentBounds;
    HVChannelNominal m_nominal;
    HVValue m_status, m_eventStatus, m_eventMask, m_control;
};

class THVGrp24f : public THVChn24f {
public:
    // Reads group n (drains on behalf of the object-set window's module) and returns the kept entry.
    // Numbers beyond the table are read all the same but not kept.
    GroupEntry GetGroup(uint8_t n);
    // Writes group n and keeps the entry as given; nothing is awaited.
    void SetGroup(GroupEntry entry, uint8_t n);

protected:
    std::array<GroupEntry, kGroupCount> m_groups{};
};

class THVMod24f : public THVGrp24f {
public:
    THVMod24f();

    void SetRampSpeed(HVValue24 record);
    HVValue24 GetRampSpeed();
    void SetChannelOnMask(uint16_t mask);
    uint16_t GetChannelOnMask();
    void SetEmergencyMask(uint16_t mask);
    void ResetErrorEvents();
    void SetKillEnable(bool on);
    uint8_t GetKillEnable();
    void SetAdjustment(bool on);
    uint8_t GetAdjustment();
    // Module status word; a failure while the module list is busy returns the kept word without the box.
    uint16_t GetGeneralStatus();
    void SetModuleControl(uint16_t word);
    uint16_t GetModuleControl();
    void SetModuleEventStatus(uint16_t word);
    uint16_t GetModuleEventStatus();
    void SetModuleEventMask(uint16_t word);
    uint16_t GetModuleEventMask();
    void SetModuleEventChannelStatus(uint16_t word);
    uint16_t GetModuleEventChannelStatus();
    void SetModuleEventChannelMask(uint16_t word);
    uint16_t GetModuleEventChannelMask();
    void SetVoltageAll(HVValue24 record);
    void SetCurrentAll(HVValue24 record);
    void SetFilter(uint16_t samplesPerSecond);
    uint16_t GetFilter();
    float GetSupplyValue4();
    float GetSupplyValue5();
    HVValue24 GetSupplyValue6();
    HVSupplies GetSupplies();
    void SetVoltageLimitStatus(uint16_t mask);
    uint16_t GetVoltageLimitStatus();
    void SetCurrentLimitStatus(uint16_t mask);
    uint16_t GetCurrentLimitStatus();
    void SetCurrentTripStatus(uint16_t mask);
    uint16_t GetCurrentTripStatus();
    void SetFastErrorStatus(uint16_t mask);
    uint16_t GetFastErrorStatus();
    void SetInhibitStatus(uint16_t mask);
    uint16_t GetInhibitStatus();
    HVDeviceInfo GetDeviceInfo();
    void SetBitRate(uint16_t kbit);
    uint16_t GetBitRate();
    void SetErrorThreshold(float value);
    float GetErrorThreshold();
    HVValue24 GetHwLimit3();
    HVValue24 GetHwLimit2();
    void SetRelayMask(uint8_t mask);
    uint8_t GetRelayMask();
    // Sends the PWM calibration byte; true when the kept state already equals it.
    bool SetPwmCalibration(uint8_t on);
    bool GetPwmCalibration();
    HVNominal GetNominalValues();

    // Last values without bus traffic (module map, hints).
    uint16_t cachedModuleStatus() const { return m_moduleStatus; }
    uint16_t cachedControlWord() const { return m_control16; }

private:
    bool readModule(uint8_t flags, CanMsg &msg, TimeText &time, uint8_t minLength,
                    const std::function<bool(const CanMsg &, const CanMsg &)> &accept = {});
    // Word and classic 16-bit items: a read keeps the answer in kept (untouched on failure) and returns
    // kept; a write stores the value in kept and sends it.
    uint16_t readModuleWord(uint8_t sub, uint16_t &kept);
    void writeModuleWord(uint8_t flags, uint8_t sub, uint16_t &kept, uint16_t word);
    uint16_t readClassic16(uint8_t code, uint8_t flags, uint16_t &kept);
    void writeClassic16(uint8_t code, uint8_t flags, uint16_t &kept, uint16_t value);
    bool readModuleFloat(uint8_t sub, float &value, char *time, size_t timeSize);
    // A float item as its bits in kept (state 0 after a failed read, value and time then kept).
    HVValue24 readFloatValue(uint8_t sub, HVValue24 &kept);
    // Supply float sub into supplyF[slot]; the supplies' state follows the read.
    bool readSupplyFloat(uint8_t sub, size_t slot);
    void sendControlWord(uint8_t high, uint8_t low);

    HVDeviceInfo m_deviceInfo;
    HVValue24 m_rampSpeed;
    uint16_t m_onMask = 0, m_emergencyMask = 0, m_moduleStatus = 0, m_control16 = 0;
    uint16_t m_moduleEventStatus = 0, m_moduleEventMask = 0, m_eventChannelStatus = 0, m_eventChannelMask = 0;
    uint16_t m_filter = 0;
    HVSupplies m_supplies;
    uint16_t m_groupStatus1 = 0, m_groupStatus2 = 0, m_groupStatus3 = 0, m_inhibit = 0, m_fastError = 0;
    uint16_t m_bitRate = 0;
    HVValue24 m_hwCurrentLimit, m_hwVoltageLimit;
    float m_threshold = 0;
    uint8_t m_relayMask = 0, m_pwm = 0;
    HVNominal m_nominal;
};

// The family description of the object-set modules (windows, timers, warnings, loader frames).
const FamilyLinks &objectSetLinks();

}  // namespace hvcontrol::access
