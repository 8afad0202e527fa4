// modulio: the I/O cards (device classes 4, 5, 8, 254), 16 channels, 16-bit values; window THV613xxx.
#include "modulio.h"

#include "ccommunication.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace hvcontrol::access {

namespace {
using enum Item;
using E = Encoding;
// Drives the 16-channel I/O cards: classic items go through a table given to the ClassicCommand
// base, while card-specific ones are built as CAN frames here. Nominal values are checked and
// packed into mantissa and exponent bytes before anything is sent. Sequence steps are downloaded
// to an even channel pair, which is remembered for the closing frame. Module setters keep what
// they sent, and page-2 getters return the kept value when a read fails.
constexpr Scope Ch = Scope::Channel, Mod = Scope::Module;

constexpr ItemDef kModulIOStd[] = {
    // item              code  page  encoding         scope  exceptions
    {VoltageSet,         0xA0, P1,   E::Bits16,       Ch},
    {CurrentSet,         0xA0, P2,   E::Bits16,       Ch},
    {VoltageMeasured,    0x80, P1,   E::Bits16,       Ch},
    {CurrentMeasured,    0x90, P1,   E::Bits16,       Ch},
    {ChannelStatus,      0xB0, P1,   E::Bits16,       Ch},
    {CurrentTrip,        0x80, P2,   E::Bits16,       Ch},
    {ChannelNominal,     0x90, P2,   E::Nominal,      Ch},
    {GeneralStatus,      0xC0, P1,   E::Byte,         Mod},
    {Supplies,           0xC0, P2,   E::Supplies,     Mod},
    {RampSpeed,          0xD0, P1,   E::Bits16,       Mod},
    {ChannelOnMask,      0xCC, P1,   E::Bits16,       Mod},
    {EmergencyMask,      0xD4, P1,   E::Bits16,       Mod},
    {VoltageAll,         0xE4, P1,   E::Bits16,       Mod,   NotStoredOnWrite},
    {CurrentAll,         0xE4, P2,   E::Bits16,       Mod,   NotStoredOnWrite},
    {NominalValues,      0xF4, P1,   E::Nominal,      Mod},
    {Filter,             0xF0, P1,   E::Filter15,     Mod},
    {VoltageLimitStatus, 0xC4, P1,   E::Bits16,       Mod},
    {CurrentTripStatus,  0xF8, P1,   E::Bits16,       Mod},
    {DeviceInfo,         0xE0, P1,   E::DeviceInfo,   Mod},
    {BitRate,            0xDC, P1,   E::Bits16,       Mod},
};

// Module items the classic item set has no name for, read and written here directly.
constexpr uint8_t kTriggerTime = 0xC4;     // page 2
// On page 1 the same 0xCC is ChannelOnMask and 0xD4 is EmergencyMask, so these codes must only be
// used with the page-2 requests.
constexpr uint8_t kPolarityMask = 0xCC;    // page 2
constexpr uint8_t kGeneralEmcyOff = 0xD4;  // page 2
// Low part of the CAN identifier that SendCommand builds.
constexpr uint8_t kGeneralId = 4;
}  // namespace

const FamilyLinks &ioCardLinks()
{
    static const FamilyLinks links = singleWindowLinks(
        ModuleWindowId::HV613xxx, QStringLiteral("Sum error bit - current trip - is occured at CAN device "), false, false);
    return links;
}

THVChannelIOStd::THVChannelIOStd() : ClassicCommand(ioCardLinks(), kModulIOStd)
{
    clearChannelNames(ChannelNames);
}

bool THVChannelIOStd::SetChannel(uint8_t channel)
{
    // The channel travels in the low nibble of the code; a larger number would address another item.
    if (channel >= kChannels)
        return false;
    // Qualified, since the unqualified name would call this checked version again without end.
    ClassicCommand::SetChannel(channel);
    return true;
}

// Packs volts as mantissa and power of ten: 3500 V gives 35 and 2. Digits after the second are
// cut, so 1250 V goes out as 12 and 2.
bool THVChannelIOStd::encodeNominalVoltage(uint16_t volts, uint8_t out[2])
{
    // Below 10 V there are no two significant digits to send.
    if (volts < 10)
        return false;
    // Two significant digits.
    int ve = 0;
    for (uint32_t v = volts; v >= 100; v /= 10)
        ++ve;
    out[0] = uint8_t(volts / uint32_t(pow10u(ve)));
    out[1] = uint8_t(ve);
    return true;
}

// Finds an exponent by logarithm, then takes the mantissa with integer arithmetic to avoid
// rounding errors. 1 mA is 1000000 nA: e = -4 and the mantissa is 10.
bool THVChannelIOStd::encodeNominalCurrent(uint64_t nanoamperes, uint8_t out[2])
{
    // Also keeps zero away from the logarithm below.
    if (nanoamperes == 0)
        return false;
    // Current in amperes A = nA * 1e-9: e = trunc(log10 A - 0.5) - 1; one more digit when inexact.
    const double amperes = double(nanoamperes) * 1e-9;
    int e = int(std::trunc(std::log10(amperes) - 0.5)) - 1;
    // Returns the whole part of A / 10^exp and reports whether anything was cut off.
    auto mantissa = [nanoamperes](int exp, bool &exact) -> uint64_t {
        const int k = -9 - exp;  // A / 10^e = nA * 10^k
        if (k >= 0) {
            exact = true;
            // Saturates where the power would be too large; the byte check below then refuses the
            // value.
            return k > 18 ? UINT64_MAX : nanoamperes * pow10u(k);
        }
        // 10^20 no longer fits 64 bits, so the quotient is taken as 0, which is refused below.
        if (-k > 19) {
            exact = false;
            return 0;
        }
        const uint64_t div = pow10u(-k);
        exact = nanoamperes % div == 0;
        return nanoamperes / div;
    };
    bool exact = false;
    uint64_t im = mantissa(e, exact);
    // Tried once only. 1.25 mA gives 12 with a remainder at e = -4, then exactly 125 at e = -5.
    if (!exact) {
        --e;
        im = mantissa(e, exact);
    }
    if (im == 0 || im > 255 || e < -128 || e > 127)
        return false;
    out[0] = uint8_t(im);
    // A negative exponent travels as two's complement: -5 becomes 0xFB.
    out[1] = uint8_t(int8_t(e));
    return true;
}

bool THVChannelIOStd::encodeNominal(uint16_t volts, uint64_t nanoamperes, uint8_t out[4])
{
    // Voltage fills bytes 0 and 1, current bytes 2 and 3. If the current is refused, the voltage
    // bytes are already written, so out is usable only on true.
    return encodeNominalVoltage(volts, out) && encodeNominalCurrent(nanoamperes, out + 2);
}

// Unlike encodeNominalVoltage this never cuts digits: 1250 V becomes 125 and 1, while 1251 V is
// refused.
bool THVChannelIOStd::encodeReportedVoltage(uint16_t volts, uint8_t out[2])
{
    // The smallest power of ten whose mantissa fits a byte; 0 V stays 0.
    uint32_t m = volts;
    int e = 0;
    while (m > 255 && m % 10 == 0) {
        m /= 10;
        ++e;
    }
    if (m > 255)
        return false;
    out[0] = uint8_t(m);
    out[1] = uint8_t(e);
    return true;
}

// Exact or refused, like the voltage: 1000000 nA sheds four tens and becomes 100 with exponent -5.
bool THVChannelIOStd::encodeReportedCurrent(uint64_t nanoamperes, uint8_t out[2])
{
    // Nanoamperes are 10^-9 A; the mantissa sheds tens while it does not fit a byte. 0 nA stays 0.
    uint64_t m = nanoamperes;
    int e = -9;
    while (m > 255 && m % 10 == 0) {
        m /= 10;
        ++e;
    }
    if (m > 255 || e > 127)
        return false;
    out[0] = uint8_t(m);
    out[1] = uint8_t(int8_t(e));
    return true;
}

bool THVChannelIOStd::SetChannelNominal(const HVNominal &nominal)
{
    uint8_t bytes[4];
    if (!encodeNominal(nominal.voltage, nominal.current, bytes))
        return false;
    // Reached only with both values encoded, so a refused pair sends nothing and leaves
    // m_writtenNominal as it was.
    return sendChannelNominal(nominal, bytes);
}

// The frame holds voltage and current together, so the unchanged current must be sent again. It is
// encoded exactly, and the call fails rather than shift it.
bool THVChannelIOStd::SetChannelNominalVoltage(uint16_t volts, const HVNominal &reported)
{
    uint8_t bytes[4];
    if (!encodeNominalVoltage(volts, bytes) || !encodeReportedCurrent(reported.current, bytes + 2))
        return false;
    HVNominal nominal = reported;
    nominal.voltage = volts;
    return sendChannelNominal(nominal, bytes);
}

// Mirror of SetChannelNominalVoltage: here the reported voltage must survive exactly.
bool THVChannelIOStd::SetChannelNominalCurrent(uint64_t nanoamperes, const HVNominal &reported)
{
    uint8_t bytes[4];
    if (!encodeReportedVoltage(reported.voltage, bytes) || !encodeNominalCurrent(nanoamperes, bytes + 2))
        return false;
    HVNominal nominal = reported;
    nominal.current = nanoamperes;
    return sendChannelNominal(nominal, bytes);
}

// Expects bytes already encoded for the nominal given. True means the frame was passed to send,
// not that the card confirmed it.
bool THVChannelIOStd::sendChannelNominal(const HVNominal &nominal, const uint8_t bytes[4])
{
    CanMsg msg{};
    msg.len = 5;
    // Channel 3 gives 0x93, on page 2.
    msg.data[0] = uint8_t(0x90 | (GetChannel() & 0x0F));
    std::memcpy(&msg.data[1], bytes, 4);
    send(WritePage2, msg);
    m_writtenNominal = nominal;
    return true;
}

bool THVChannelIOStd::DownloadToBuffer(const SequenceStep &step)
{
    // The cast yields null if the window is absent or does not offer the I/O card service; without
    // it there is no pair to write to.
    auto *window = dynamic_cast<IoCardWindowService *>(Services::moduleWindow(ModuleWindowId::HV613xxx));
    if (!window)
        return false;
    return DownloadToPair(step, window->GetSequenceChannel());
}

bool THVChannelIOStd::DownloadToPair(const SequenceStep &step, uint8_t pair)
{
    // A pair is named by its even, lower channel; odd numbers are refused, not rounded.
    if (pair >= kChannels || (pair & 1))
        return false;
    CanMsg msg{};
    msg.len = 5;
    msg.data[0] = uint8_t(0xA0 | pair);
    msg.data[1] = step.first;
    // High byte first: 0x1234 goes out as 0x12, 0x34.
    msg.data[2] = uint8_t(step.second >> 8);
    msg.data[3] = uint8_t(step.second);
    msg.data[4] = step.third;
    send(WritePage2, msg);
    m_lastStep = step;
    // FinishDownload falls back on this pair when the window gives none.
    m_lastPair = pair;
    return true;
}

// Closes a download with a one-byte frame; with a false flag nothing is sent.
void THVChannelIOStd::FinishDownload(bool flag)
{
    if (!flag)
        return;
    CanMsg msg{};
    msg.len = 1;
    // The window's present selection overrides the remembered pair if it is in range. An odd one
    // is rounded down, so channel 5 gives pair 4 and code 0xB4.
    uint8_t pair = m_lastPair;
    if (auto *window = dynamic_cast<IoCardWindowService *>(Services::moduleWindow(ModuleWindowId::HV613xxx)))
        if (window->GetSequenceChannel() < kChannels)
            pair = window->GetSequenceChannel() & 0x0E;
    msg.data[0] = uint8_t(0xB0 | pair);
    send(WritePage2, msg);
}

// Sends a raw frame: the first byte is the count, the payload follows. Bytes beyond the count are
// ignored, and a count of 0 sends an empty frame.
bool THVModulIOStd::SendCommand(const uint8_t *message, size_t size)
{
    if (!message || size < 1)
        return false;
    const uint8_t count = message[0];
    // A CAN frame carries at most 8 bytes; a longer count is refused, never cut.
    if (count > 8 || size < size_t(count) + 1)
        return false;
    // Both the object and its callback must be set, as calling an empty one would fail.
    if (!Communication || !Communication->Write2Can)
        return false;
    CanMsg msg{};
    msg.len = count;
    std::memcpy(msg.data, message + 1, count);
    TimeText time;
    presetTime(time);
    Communication->Write2Can(uint16_t(Services::canLine() << 12 | kGeneralId), &msg, time);
    return true;
}

bool THVModulIOStd::SendCommand(std::initializer_list<uint8_t> message)
{
    const std::vector<uint8_t> bytes(message);
    // An empty list arrives with size 0 and is refused there.
    return SendCommand(bytes.data(), bytes.size());
}

void THVModulIOStd::SetGeneralEmcyOff(bool on)
{
    send(WritePage2, write8(kGeneralEmcyOff, on ? 1 : 0));
    m_generalEmcyOff = on ? 1 : 0;
}

// The one message serves as request and answer. minLength includes the code byte, so one data byte
// needs 2 and a 16-bit value needs 3.
bool THVModulIOStd::readPage2(uint8_t code, uint8_t minLength, CanMsg &answer)
{
    answer = readRequest(code);
    TimeText time;
    return request(ReadPage2, answer, time, DrainFor::Self, minLength);
}

bool THVModulIOStd::GetGeneralEmcyOff()
{
    CanMsg msg;
    // A failed or too short answer leaves the last known state in place, and that is returned.
    if (readPage2(kGeneralEmcyOff, 2, msg))
        m_generalEmcyOff = msg.data[1] & 0x01;
    return m_generalEmcyOff != 0;
}

void THVModulIOStd::SetGeneralControl(uint8_t control)
{
    send(WritePage1, write8(0xC0, control));
    // SetVsetRampMode builds its next byte from this cached value.
    SetCachedStatus(control);
}

void THVModulIOStd::SetVsetRampMode(bool on)
{
    // The card takes the control byte as the new state of its bits, so the other bits go out as
    // last read: a ramp-mode switch must not drop kill enable.
    const uint8_t control = uint8_t((GetCachedStatus() & ~0x10) | (on ? 0x10 : 0x00));
    send(WritePage1, write8(0xC0, control));
    // Cached so that the next switch starts from what was sent: from 0x40, on gives 0x50 and off
    // returns to 0x40.
    SetCachedStatus(control);
    m_rampMode = on ? 1 : 0;
}

void THVModulIOStd::SetSaveAll(bool on)
{
    // Ramp mode comes from m_rampMode, kill enable from the cached status, and the remaining bits
    // go out as 0. With both set, on gives 0xD0. The byte is not cached, so a later ramp switch
    // does not repeat 0x80.
    const uint8_t control = uint8_t((m_rampMode ? 0x10 : 0) | (GetCachedStatus() & 0x40) | (on ? 0x80 : 0));
    send(WritePage1, write8(0xC0, control));
    m_saveAll = on ? 1 : 0;
}

void THVModulIOStd::SetTriggerTime(uint16_t value)
{
    send(WritePage2, write16(kTriggerTime, value));
    m_triggerTime = value;
}

uint16_t THVModulIOStd::GetTriggerTime()
{
    CanMsg msg;
    // Three bytes are required before decode16 may use the two data bytes.
    if (readPage2(kTriggerTime, 3, msg))
        m_triggerTime = decode16(msg);
    return m_triggerTime;
}

void THVModulIOStd::SetPolarityMask(uint8_t mask)
{
    send(WritePage2, write8(kPolarityMask, mask));
    m_polarity = mask;
}

// Asks the card each time; the mask last written or read is only the fallback.
uint8_t THVModulIOStd::GetPolarityMask()
{
    CanMsg msg;
    if (readPage2(kPolarityMask, 2, msg))
        m_polarity = msg.data[1];
    return m_polarity;
}

}  // namespace hvcontrol::access
