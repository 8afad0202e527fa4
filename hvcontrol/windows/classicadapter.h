// Adapter of the classic windows over the families' command classes: what a window asks of the shown
// module (reads that say whether the module answered), and the one template every classic class fits.
#pragma once

#include "access/families.h"
#include "access/hvframes.h"
#include "access/requestcycle.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace hvcontrol {

// What the window asks of the module; every read says whether the module answered.
class ClassicAdapter {
public:
    enum class RowItem { VoltageSet, VoltageMeasured, CurrentMeasured, CurrentTrip, Status };
    enum class Mask { On, KillEnable, Emergency };
    struct Reading {
        uint32_t raw = 0;
        bool ok = false;
        QString time;
    };

    virtual ~ClassicAdapter() = default;
    virtual access::CommandObject *object() const = 0;
    // Records: state kStateValid when the module answered; otherwise the values last read.
    virtual access::HVDeviceInfo deviceInfo() = 0;
    virtual access::HVNominal nominal() = 0;
    virtual uint8_t channel() const = 0;
    virtual void setChannel(uint8_t channel) = 0;
    virtual Reading read(RowItem item) = 0;
    virtual void write(RowItem item, uint32_t raw) = 0;
    virtual std::optional<uint16_t> readMask(Mask mask) = 0;
    virtual void writeMask(Mask mask, uint16_t value) = 0;
    virtual void writeAll(RowItem item, uint32_t raw) = 0;
    virtual std::optional<uint32_t> ramp() = 0;
    virtual void setRamp(uint32_t raw) = 0;
    virtual std::optional<uint16_t> filter() = 0;
    virtual void setFilter(uint16_t word) = 0;
    virtual uint8_t generalStatus() = 0;
    virtual std::optional<bool> saveBit() = 0;
    virtual void setSaveBit(bool on) = 0;
    virtual Reading temperature() = 0;  // tenths of a degree, from the supplies
    virtual std::optional<uint16_t> statusWord(int n) = 0;  // 1..4
    virtual void resetStatusWord(int n, uint16_t bits) = 0;
    // Safety-loop reset, kill enable, hardware-voltage-limit reset (three control writes).
    virtual void resetSafetyLoop() = 0;
    virtual std::optional<bool> adjustment() = 0;
    virtual void setAdjustment(bool on) = 0;
    virtual std::optional<bool> pwmCalibration() = 0;
    virtual void setPwmCalibration(bool on) = 0;
    // Items of the 8-channel and 24-bit families; nothing (and no write) where the module has none.
    virtual std::optional<access::HVNominal> channelNominal() { return std::nullopt; }  // of the current channel
    // Whether the module has nominal values of each channel (else every channel has the module's).
    virtual bool hasChannelNominal() const { return false; }
    virtual std::optional<uint32_t> rampLong() { return std::nullopt; }  // 10^-7 of nominal per second
    virtual void setRampLong(uint32_t /*raw*/) {}
    virtual std::optional<bool> killEnable() { return std::nullopt; }  // the module-wide kill-enable bit
    virtual void setKillEnable(bool /*on*/) {}
    virtual std::optional<uint16_t> availableMask() { return std::nullopt; }
    virtual std::optional<uint16_t> channelsAvailable() { return std::nullopt; }

    uint8_t deviceClass() const { return object()->GetDeviceClass(); }
    uint16_t identifier() const { return object()->GetIdentifier(); }
    // Module address: bits 3 to 8 of the identifier word.
    unsigned address() const { return (identifier() >> 3) & 0x3F; }
};

// The adapter over the classic command classes. They share the module items; where a class differs the
// adapter asks what it has: 24-bit value records, a set current in place of the trip threshold (read and
// written as RowItem::CurrentTrip, the row's second current), no kill mask, no fourth status word. An
// item a class lacks (the I/O cards keep no kill-enable mask, no status words 2 and 4, no adjustment)
// reads as not answered and is never written.
template <class Module>
class ClassicAdapterOf : public ClassicAdapter {
public:
    explicit ClassicAdapterOf(Module *m) : m(m) {}
    access::CommandObject *object() const override { return m; }
    access::HVDeviceInfo deviceInfo() override { return m->GetDeviceInfo(); }
    access::HVNominal nominal() override { return m->GetNominalValues(); }
    uint8_t channel() const override { return m->GetChannel(); }
    void setChannel(uint8_t c) override { m->SetChannel(c); }
    Reading read(RowItem item) override
    {
        auto reading = [](const auto &v) -> Reading {
            return {uint32_t(v.value), v.state == access::kStateValid, QString::fromLatin1(v.time)};
        };
        switch (item) {
        case RowItem::VoltageSet: return reading(m->GetVoltageSet());
        case RowItem::VoltageMeasured: return reading(m->GetVoltageMeasured());
        case RowItem::CurrentMeasured: return reading(m->GetCurrentMeasured());
        case RowItem::CurrentTrip:
            if constexpr (requires { m->GetCurrentTrip(); })
                return reading(m->GetCurrentTrip());
            else
                return reading(m->GetCurrentSet());
        case RowItem::Status: return reading(m->GetChannelStatus());
        }
        return {};
    }
    void write(RowItem item, uint32_t raw) override
    {
        const auto v = access::valueRecord<decltype(m->GetVoltageSet())>(raw);
        if (item == RowItem::VoltageSet) {
            m->SetVoltage(v);
        } else if (item == RowItem::CurrentTrip) {
            if constexpr (requires { m->SetCurrentTrip(v); })
                m->SetCurrentTrip(v);
            else
                m->SetCurrent(v);
        }
    }
    std::optional<uint16_t> readMask(Mask mask) override
    {
        uint16_t v = 0;
        switch (mask) {
        case Mask::On: v = m->GetChannelOnMask(); break;
        case Mask::KillEnable:
            if constexpr (requires { m->GetKillEnableMask(); })
                v = m->GetKillEnableMask();
            else
                return std::nullopt;  // the kill function is a module switch
            break;
        case Mask::Emergency: v = m->GetEmergencyMask(); break;
        }
        return answered() ? std::optional(v) : std::nullopt;
    }
    void writeMask(Mask mask, uint16_t v) override
    {
        switch (mask) {
        case Mask::On: m->SetChannelOnMask(v); break;
        case Mask::KillEnable:
            if constexpr (requires { m->SetKillEnableMask(v); })
                m->SetKillEnableMask(v);
            break;
        case Mask::Emergency: m->SetEmergencyMask(v); break;
        }
    }
    void writeAll(RowItem item, uint32_t raw) override
    {
        using Raw = decltype(m->GetVoltageSet().value);  // 16 or 24 bits, as the module's values
        if (item == RowItem::VoltageSet)
            m->SetVoltageAll(Raw(raw));
        else if (item == RowItem::CurrentTrip)
            m->SetCurrentAll(Raw(raw));
    }
    std::optional<uint32_t> ramp() override
    {
        const uint16_t v = m->GetRampSpeed();
        return answered() ? std::optional<uint32_t>(v) : std::nullopt;
    }
    void setRamp(uint32_t raw) override { m->SetRampSpeed(uint16_t(raw)); }
    std::optional<uint16_t> filter() override
    {
        const uint16_t v = m->GetFilter();
        return answered() ? std::optional(v) : std::nullopt;
    }
    void setFilter(uint16_t w) override
    {
        if constexpr (requires { m->SetFilter(w); })
            m->SetFilter(w);
    }
    uint8_t generalStatus() override { return m->GetGeneralStatus(); }
    std::optional<bool> saveBit() override
    {
        const bool v = m->GetSaveAll() != 0;
        return answered() ? std::optional(v) : std::nullopt;
    }
    void setSaveBit(bool on) override { m->SetSaveAll(on); }
    Reading temperature() override
    {
        const access::HVSupplies s = m->GetSupplies();
        return {s.temperature, s.state == access::kStateValid, QString::fromLatin1(s.time)};
    }
    std::optional<uint16_t> statusWord(int n) override
    {
        uint16_t v = 0;
        switch (n) {
        case 1: v = m->GetVoltageLimitStatus(); break;
        case 2:
            if constexpr (requires { m->GetCurrentLimitStatus(); })
                v = m->GetCurrentLimitStatus();
            else
                return std::nullopt;
            break;
        case 3: v = m->GetCurrentTripStatus(); break;
        default:
            // The fourth word: fast regulation error, or the external INHIBIT inputs.
            if constexpr (requires { m->GetFastErrorStatus(); })
                v = m->GetFastErrorStatus();
            else if constexpr (requires { m->GetInhibitStatus(); })
                v = m->GetInhibitStatus();
            else
                return std::nullopt;
            break;
        }
        return answered() ? std::optional(v) : std::nullopt;
    }
    void resetStatusWord(int n, uint16_t bits) override
    {
        switch (n) {
        case 1:
            if constexpr (requires { m->SetVoltageLimitStatus(bits); })
                m->SetVoltageLimitStatus(bits);
            break;
        case 2:
            if constexpr (requires { m->SetCurrentLimitStatus(bits); })
                m->SetCurrentLimitStatus(bits);
            break;
        case 3:
            if constexpr (requires { m->SetCurrentTripStatus(bits); })
                m->SetCurrentTripStatus(bits);
            break;
        default:
            if constexpr (requires { m->SetFastErrorStatus(bits); })
                m->SetFastErrorStatus(bits);
            else if constexpr (requires { m->SetInhibitStatus(bits); })
                m->SetInhibitStatus(bits);
            break;
        }
    }
    void resetSafetyLoop() override
    {
        if constexpr (requires { m->SetSafetyLoopReset(true); })
            m->SetSafetyLoopReset(true);
        // Only the 16-channel modules take the kill enable and the voltage-limit reset with it.
        if constexpr (requires { m->SetVoltageLimitReset(true); }) {
            m->SetKillEnable(true);
            m->SetVoltageLimitReset(true);
        }
    }
    std::optional<bool> adjustment() override
    {
        if constexpr (requires { m->GetAdjustment(); }) {
            const bool v = m->GetAdjustment() != 0;
            return answered() ? std::optional(v) : std::nullopt;
        }
        return std::nullopt;
    }
    void setAdjustment(bool on) override
    {
        if constexpr (requires { m->SetAdjustment(on); })
            m->SetAdjustment(on);
    }
    std::optional<bool> pwmCalibration() override
    {
        if constexpr (requires { m->GetPwmCalibration(); }) {
            const bool v = m->GetPwmCalibration() != 0;
            return answered() ? std::optional(v) : std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    void setPwmCalibration(bool on) override
    {
        if constexpr (requires { m->SetPwmCalibration(1); })
            m->SetPwmCalibration(on ? 1 : 0);
    }
    bool hasChannelNominal() const override { return requires { m->GetChannelNominal(); }; }
    std::optional<access::HVNominal> channelNominal() override
    {
        if constexpr (requires { m->GetChannelNominal(); }) {
            const access::HVNominal n = m->GetChannelNominal();
            return n.state == access::kStateValid ? std::optional(n) : std::nullopt;
        }
        return std::nullopt;
    }
    std::optional<uint32_t> rampLong() override
    {
        if constexpr (requires { m->GetRampSpeedLong(); })
            return answeredOr(uint32_t(m->GetRampSpeedLong()));
        return std::nullopt;
    }
    void setRampLong(uint32_t raw) override
    {
        if constexpr (requires { m->SetRampSpeedLong(raw); })
            m->SetRampSpeedLong(raw);
    }
    std::optional<bool> killEnable() override
    {
        if constexpr (requires { m->GetKillEnable(); })
            return answeredOr(m->GetKillEnable() != 0);
        return std::nullopt;
    }
    void setKillEnable(bool on) override
    {
        if constexpr (requires { m->SetKillEnable(on); })
            m->SetKillEnable(on);
    }
    std::optional<uint16_t> availableMask() override
    {
        if constexpr (requires { m->GetChannelAvailMask(); })
            return answeredOr(uint16_t(m->GetChannelAvailMask()));
        return std::nullopt;
    }
    std::optional<uint16_t> channelsAvailable() override
    {
        if constexpr (requires { m->GetChannelsAvailable(); })
            return answeredOr(uint16_t(m->GetChannelsAvailable()));
        return std::nullopt;
    }
    Module *module() const { return m; }

private:
    // The read just made was answered (a failed one leaves another transfer state).
    bool answered() const { return m->transferState() == access::TransferDone; }
    template <class T>
    std::optional<T> answeredOr(T v) const
    {
        return answered() ? std::optional(v) : std::nullopt;
    }
    Module *m;
};

}  // namespace hvcontrol
