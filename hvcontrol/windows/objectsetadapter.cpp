// Adapter of the object-set windows over the object-set command class: float records as raw words, the
// control word in place of the channel masks, the save bit and the status words.
#include "objectsetwindow.h"
#include "objectsetwindow_p.h"

namespace hvcontrol {

using namespace objectset;

// ---- adapter ----

ClassicAdapter::Reading ObjectSetAdapter::read(RowItem item)
{
    // The four measured and set values come as 24-bit records, whose value is passed on as the raw
    // word. The status has a 16-bit record of its own type and so returns from inside the switch.
    access::HVValue24 v;
    switch (item) {
    case RowItem::VoltageSet: v = m->GetVoltageSet(); break;
    case RowItem::VoltageMeasured: v = m->GetVoltageMeasured(); break;
    case RowItem::CurrentMeasured: v = m->GetCurrentMeasured(); break;
    case RowItem::CurrentTrip: v = m->GetCurrentSet(); break;
    case RowItem::Status: {
        const access::HVValue s = m->GetChannelStatus();
        return {s.value, valid(s.state), timeText(s.time)};
    }
    }
    return {v.value, valid(v.state), timeText(v.time)};
}

// The raw word is the bit pattern of a float, not a count: 0x42C80000 stands for 100.0. Items
// other than the two set values are ignored.
void ObjectSetAdapter::write(RowItem item, uint32_t raw)
{
    access::HVValue24 r = floatRecord(asFloat(raw));
    if (item == RowItem::VoltageSet)
        m->SetVoltage(r);
    else if (item == RowItem::CurrentTrip)
        m->SetCurrent(r);
}

std::optional<uint16_t> ObjectSetAdapter::readMask(Mask mask)
{
    if (mask != Mask::On)
        return std::nullopt;  // the module reads back its on mask only
    // A mask of 0 is a proper answer (all channels off), so the value cannot tell a failure.
    // answered() has to be asked after the transfer it judges.
    const uint16_t v = m->GetChannelOnMask();
    return answered() ? std::optional(v) : std::nullopt;
}

// Writing covers one mask more than reading: the emergency mask can be sent but not read back
// through readMask(). Other masks are dropped silently.
void ObjectSetAdapter::writeMask(Mask mask, uint16_t value)
{
    if (mask == Mask::On)
        m->SetChannelOnMask(value);
    else if (mask == Mask::Emergency)
        m->SetEmergencyMask(value);
}

void ObjectSetAdapter::writeAll(RowItem item, uint32_t raw)
{
    access::HVValue24 r = floatRecord(asFloat(raw));
    if (item == RowItem::VoltageSet)
        m->SetVoltageAll(r);
    else if (item == RowItem::CurrentTrip)
        m->SetCurrentAll(r);
}

// Hands out the float's bits unchanged, the same form that setRamp() takes.
std::optional<uint32_t> ObjectSetAdapter::ramp()
{
    const access::HVValue24 r = m->GetRampSpeed();
    return valid(r.state) ? std::optional(r.value) : std::nullopt;
}

void ObjectSetAdapter::setRamp(uint32_t raw) { m->SetRampSpeed(floatRecord(asFloat(raw))); }

std::optional<uint16_t> ObjectSetAdapter::filter()
{
    const uint16_t v = m->GetFilter();
    return answered() ? std::optional(v) : std::nullopt;
}

std::optional<bool> ObjectSetAdapter::saveBit()
{
    const uint16_t w = m->GetModuleControl();
    return answered() ? std::optional<bool>((w & kSaveBit) != 0) : std::nullopt;
}

void ObjectSetAdapter::setSaveBit(bool on)
{
    // Changes the save bit alone. The other bits come from cachedControlWord(), so they are as
    // recent as that copy.
    const uint16_t w = m->cachedControlWord();
    m->SetModuleControl(on ? uint16_t(w | kSaveBit) : uint16_t(w & ~kSaveBit));
}

ClassicAdapter::Reading ObjectSetAdapter::temperature()
{
    const access::HVValue24 t = m->GetSupplyValue6();
    return {t.value, valid(t.state), timeText(t.time)};
}

std::optional<uint16_t> ObjectSetAdapter::statusWord(int n)
{
    uint16_t v = 0;
    switch (n) {
    case 1: v = m->GetVoltageLimitStatus(); break;
    case 2: v = m->GetCurrentLimitStatus(); break;
    case 3: v = m->GetCurrentTripStatus(); break;
    // Every number other than 1 to 3 ends here. resetStatusWord() chooses by the same flag, and
    // the two must agree, or a reset would go to a word other than the one shown.
    default: v = m_inhibitWord ? m->GetInhibitStatus() : m->GetFastErrorStatus(); break;
    }
    return answered() ? std::optional(v) : std::nullopt;
}

void ObjectSetAdapter::resetStatusWord(int n, uint16_t bits)
{
    switch (n) {
    case 1: m->SetVoltageLimitStatus(bits); break;
    case 2: m->SetCurrentLimitStatus(bits); break;
    case 3: m->SetCurrentTripStatus(bits); break;
    default:
        if (m_inhibitWord)
            m->SetInhibitStatus(bits);
        else
            m->SetFastErrorStatus(bits);
        break;
    }
}

std::optional<bool> ObjectSetAdapter::adjustment()
{
    // The control word is read first and its return value dropped; the flag is fetched after it,
    // and answered() is asked last.
    m->GetModuleControl();
    const bool on = m->GetAdjustment() != 0;
    return answered() ? std::optional(on) : std::nullopt;
}

std::optional<bool> ObjectSetAdapter::pwmCalibration()
{
    const bool on = m->GetPwmCalibration();
    return answered() ? std::optional(on) : std::nullopt;
}

}  // namespace hvcontrol
