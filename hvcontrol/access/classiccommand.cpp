// Item-table engine of the classic command classes.
#include "classiccommand.h"

#include <algorithm>
#include <stdexcept>

namespace hvcontrol::access {

namespace {
// Counts the code byte plus the bytes the decoder needs, so Bits16 asks for 3 and Nominal, with
// its four bytes, for 5. readAnswer hands the result to request() as the shortest answer to take.
uint8_t minAnswerLength(Encoding e)
{
    switch (e) {
    case Encoding::Byte:
    case Encoding::Flag:
    case Encoding::Bits24AnyLength: return 2;
    case Encoding::Bits16:
    case Encoding::Filter15:
    case Encoding::RampTimes200:
    // Three bytes let the temperature-only form through; the extra check in readAnswer rules out
    // lengths 4 to 7.
    case Encoding::SuppliesOrTemperature: return 3;
    case Encoding::Bits24: return 4;
    case Encoding::Nominal: return 5;
    // One byte less than DeviceInfo: the channel count may be absent, because readDeviceInfo sets
    // it to 16 itself.
    case Encoding::DeviceInfoSixteen: return 6;
    case Encoding::DeviceInfo: return 7;
    case Encoding::Supplies: return 8;
    }
    // Every encoding has its case above, so only a value outside the enum gets here; it then needs
    // a full 8-byte frame.
    return 8;
}

// Handles the encodings that fit one number. Nominal, device information and supplies are decoded
// through readRecord; read as a plain item they would give 0 with a valid state.
uint32_t decodeValue(Encoding e, const CanMsg &m)
{
    switch (e) {
    case Encoding::Byte: return decodeByte(m);
    case Encoding::Flag: return m.data[1] != 0 ? 1 : 0;
    case Encoding::Bits16: return decode16(m);
    case Encoding::Filter15: return decodeFilter(m);
    case Encoding::Bits24:
    case Encoding::Bits24AnyLength: return decode24(m);
    case Encoding::RampTimes200: return decodeRampLong(m);
    default: return 0;
    }
}
}  // namespace

std::vector<StatusWarning> classicWarnings(const QString &sumText, bool hardwareLimitText)
{
    using B = StatusWarning::Byte;
    std::vector<StatusWarning> w;
    w.push_back({B::S, 0x01, false, false, sumText});
    w.push_back({B::S, 0x04, false, false, QStringLiteral("Savetyloop is not closed at CAN device "),
                 WarningLabel::SafetyLoop});
    if (hardwareLimitText)
        w.push_back({B::S, 0x40, false, false, QStringLiteral("Hardware voltage limit to low at CAN device ")});
    w.push_back({B::T, 0x40, true, false, QStringLiteral("Temperature greater than 55\u00B0C at CAN device ")});
    w.push_back({B::S, 0x20, false, true, QStringLiteral("Voltage supplies are out of bounds at CAN device ")});
    return w;
}

FamilyLinks singleWindowLinks(ModuleWindowId window, const QString &sumText, bool hardwareLimitText, bool busStatusRed)
{
    // The lambdas hold the window by value, so they stay usable after this function returns, and
    // they give the same window whichever command object asks.
    return FamilyLinks{
        .drainWindow = [window](const CommandObject &) { return window; },
        .refreshWindows = [window](const CommandObject &) { return std::vector{window}; },
        .labelWindows = [window](WarningLabel, const CommandObject &) { return std::vector{window}; },
        .dialogTimers = {DialogTimerId::ConfigTimer1, DialogTimerId::HWLimTimer1, DialogTimerId::SupplyTimer},
        .warnings = classicWarnings(sumText, hardwareLimitText),
        .busStatusRed = busStatusRed,
    };
}

void clearChannelNames(std::span<char[12]> names)
{
    for (auto &name : names) {
        // Zeroing all 12 bytes first leaves the cell as the string " ", with no rest of an earlier
        // name behind the blank.
        std::fill(std::begin(name), std::end(name), '\0');
        name[0] = ' ';  // a leading blank: never named
    }
}

// The span does not own the rows: the family's table must outlive the object.
ClassicCommand::ClassicCommand(const FamilyLinks &links, std::span<const ItemDef> items)
    : CommandObject(links), m_items(items)
{
}

// Finds the row by linear search, the first match winning. Reads and writes look it up before they
// send, so a missing item throws with no bus traffic and the kept values untouched.
const ItemDef &ClassicCommand::itemDef(Item item) const
{
    for (const ItemDef &s : m_items)
        if (s.item == item)
            return s;
    // A family method asked for an item its table lacks: a programming error, not a device fault.
    throw std::logic_error("item missing from the family table");
}

uint8_t ClassicCommand::codeOf(const ItemDef &s) const
{
    // The OR equals an addition only while the low four bits of the base code are 0: 0x20 with
    // channel 3 gives 0x23. The mask wraps larger numbers, so channel 17 addresses channel 1.
    return s.scope == Scope::Channel ? uint8_t(s.code | (m_channel & 0x0F)) : s.code;
}

bool ClassicCommand::readAnswer(const ItemDef &s, CanMsg &answer, TimeText &time)
{
    // The same message goes in as the request and comes back as the answer; callers decode it only
    // when the result is true.
    answer = readRequest(codeOf(s));
    const DrainFor drain = s.scope == Scope::Channel ? DrainFor::Window : DrainFor::Self;
    const uint8_t flags = s.page == P2 ? ReadPage2 : ReadPage1;
    std::function<bool(const CanMsg &, const CanMsg &)> accept;
    if (s.encoding == Encoding::SuppliesOrTemperature)
        accept = [](const CanMsg &, const CanMsg &a) { return a.len == 3 || a.len >= 8; };
    return request(flags, answer, time, drain, minAnswerLength(s.encoding), accept);
}

// The returned number alone does not show whether the read worked: after a failure it is the last
// value read or written, or 0 with ZeroOnFailedRead. Only the cell's state tells, which readValue
// and readValue24 pass on.
uint32_t ClassicCommand::readPlain(Item item)
{
    const ItemDef &s = itemDef(item);
    Cell &cell = m_cells[size_t(item)];
    CanMsg answer;
    TimeText time;
    cell.state = 0;
    if (readAnswer(s, answer, time)) {
        cell.value = decodeValue(s.encoding, answer);
        cell.state = kStateValid;
        copyTime(cell.time, time);
    } else if (s.flags & ZeroOnFailedRead) {
        cell.value = 0;
    }
    return cell.value;
}

template <class Record>
Record ClassicCommand::plainRecord(Item item)
{
    readPlain(item);
    const Cell &cell = m_cells[size_t(item)];
    Record r;
    // The cell keeps 32 bits; the cast cuts the value to the width of the record asked for.
    r.value = decltype(r.value)(cell.value);
    r.state = cell.state;
    copyTime(r.time, cell.time);
    return r;
}

HVValue ClassicCommand::readValue(Item item) { return plainRecord<HVValue>(item); }
HVValue24 ClassicCommand::readValue24(Item item) { return plainRecord<HVValue24>(item); }

// Works on the kept record in place and returns a copy. When the read fails decode does not run,
// so the old contents and time stay and only the state drops to 0.
template <class Record, class Decode>
Record ClassicCommand::readRecord(Item item, Record &rec, Decode decode)
{
    const ItemDef &s = itemDef(item);
    rec.state = 0;  // under way
    CanMsg answer;
    TimeText time;
    if (readAnswer(s, answer, time)) {
        decode(s, answer);
        rec.state = kStateValid;
        copyTime(rec.time, time);
    }
    return rec;
}

HVNominal ClassicCommand::readNominal(Item item)
{
    // Any item other than ChannelNominal lands in the module record.
    HVNominal &rec = item == Item::ChannelNominal ? m_channelNominal : m_moduleNominal;
    return readRecord(item, rec, [&](const ItemDef &, const CanMsg &a) { decodeNominal(a, rec); });
}

HVDeviceInfo ClassicCommand::readDeviceInfo()
{
    return readRecord(Item::DeviceInfo, m_deviceInfo, [this](const ItemDef &s, const CanMsg &a) {
        decodeDeviceInfo(a, m_deviceInfo);
        // Must follow the decoding, so that 16 replaces whatever count that left in the record.
        if (s.encoding == Encoding::DeviceInfoSixteen)
            m_deviceInfo.channels = 16;
    });
}

HVSupplies ClassicCommand::readSupplies()
{
    return readRecord(Item::Supplies, m_supplies, [this](const ItemDef &s, const CanMsg &a) {
        if (s.encoding == Encoding::SuppliesOrTemperature && a.len == 3) {
            // Clears the supply bytes of an earlier full answer, which would otherwise appear
            // beside the new temperature.
            for (uint8_t &b : m_supplies.supply)
                b = 0;
            m_supplies.temperature = decode16(a);
        } else {
            decodeSupplies(a, m_supplies);
        }
    });
}

uint8_t ClassicCommand::GetGeneralStatus()
{
    CanMsg answer;
    TimeText time;
    if (readAnswer(itemDef(Item::GeneralStatus), answer, time))
        SetCachedStatus(answer.data[1]);
    // After a failed read this is the status cached before, with no sign of the failure.
    return GetCachedStatus();
}

uint8_t ClassicCommand::readStatusBit(uint8_t bit, uint8_t &flag)
{
    CanMsg answer;
    TimeText time;
    if (readAnswer(itemDef(Item::GeneralStatus), answer, time)) {
        // Caches the whole byte, not just the bit asked for, since writeControlBit builds its
        // control byte from it.
        SetCachedStatus(answer.data[1]);
        flag = (answer.data[1] & bit) ? 1 : 0;
    }
    return flag;
}

// The encoding alone sets the width, and higher bits are dropped: 0x123 sent as Byte goes out as
// 0x23. RampTimes200 is written as the plain 24-bit value, with no division by 200.
void ClassicCommand::sendValue(const ItemDef &s, uint32_t value)
{
    const uint8_t code = codeOf(s);
    CanMsg msg;
    switch (s.encoding) {
    case Encoding::Byte:
    case Encoding::Flag: msg = write8(code, uint8_t(value)); break;
    case Encoding::Bits24:
    case Encoding::Bits24AnyLength:
    case Encoding::RampTimes200: msg = write24(code, value); break;
    default: msg = write16(code, uint16_t(value)); break;
    }
    send(s.page == P2 ? WritePage2 : WritePage1, msg);
}

void ClassicCommand::writePlain(Item item, uint32_t value)
{
    const ItemDef &s = itemDef(item);
    sendValue(s, value);
    // Keeps the full value as given, without waiting for the device to confirm it. State and time
    // still belong to the last read, unlike in writeRecord, which takes them from the caller's
    // record.
    if (!(s.flags & NotStoredOnWrite))
        m_cells[size_t(item)].value = value;
}

template <class Record>
void ClassicCommand::writeRecord(Item item, const Record &record)
{
    const ItemDef &s = itemDef(item);
    sendValue(s, record.value);
    if (!(s.flags & NotStoredOnWrite)) {
        Cell &cell = m_cells[size_t(item)];
        cell.value = record.value;
        cell.state = record.state;
        copyTime(cell.time, record.time);
    }
}

void ClassicCommand::writeValue(Item item, const HVValue &record) { writeRecord(item, record); }
void ClassicCommand::writeValue24(Item item, const HVValue24 &record) { writeRecord(item, record); }

// Reads nothing first, so the other bits are as recent as the last cached status. With 0x84
// cached, switching 0x10 on sends 0x94; with 0x94 cached, switching it off sends 0x84.
void ClassicCommand::writeControlBit(uint8_t bit, bool on)
{
    const uint8_t status = GetCachedStatus();
    const uint8_t control = on ? uint8_t(status | bit) : uint8_t(status & ~bit);
    send(WritePage1, write8(itemDef(Item::GeneralStatus).code, control));
}

}  // namespace hvcontrol::access
