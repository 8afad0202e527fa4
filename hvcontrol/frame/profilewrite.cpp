// Profiles, writing: a module's identity and settings read over the bus into its block, and the
// identity that matches a block to a listed module.
#include "profile.h"

#include "access/cinit.h"
#include "access/mod24f.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/modulio.h"
#include "access/nim2hp.h"
#include "access/nim2std.h"

#include <algorithm>
#include <cmath>
#include <cstring>


namespace hvcontrol::profile {

using namespace hvcontrol::access;


QByteArray fixedFive(double v)
{
    // Rounded to five significant digits first, then shown with five decimals: 12.5 gives 12.50000,
    // 123.456789 gives 123.46000.
    return QByteArray::number(QByteArray::number(v, 'g', 5).toDouble(), 'f', 5);
}

namespace {

QByteArray num(long long v) { return QByteArray::number(v); }

QByteArray nameText(const char *slot, size_t size)
{
    // The length is bounded twice, by the slot's own size and by kNameLength, so a name that fills
    // its slot without a closing zero byte is not read past its end, and a longer one is cut.
    return QByteArray(slot, int(strnlen(slot, std::min<size_t>(size, kNameLength))));
}

QByteArray headText(uint16_t idWord, int deviceClass, const HVDeviceInfo &info)
{
    // The identifier word goes out in decimal, so 0x208 is written as 520. The serial is measured
    // within its array, so one that fills it without a closing zero byte still ends there; an
    // empty one leaves the tag and the tab.
    return "[ModulAdr]\t" + num(idWord) + "\nDeviceClass\t" + num(deviceClass) + "\nSerialNb\t" +
           QByteArray(info.serial, int(strnlen(info.serial, sizeof info.serial))) + "\n";
}

// Nominal current in nanoamperes as the low 32 bits, signed.
long long low32Signed(uint64_t v) { return int32_t(uint32_t(v & 0xFFFFFFFFu)); }
// The unsigned counterpart: low 32 bits 0xFFFFFFFF give 4294967295 here and -1 from low32Signed.
// The result is widened to long long, so it stays positive.
long long low32(uint64_t v) { return uint32_t(v & 0xFFFFFFFFu); }

// Lines 1 to 10 of a classic block after the head.
template <class Module, class KillLine, class Ramp, class First, class Second>
QByteArray classicBody(Module *m, const char *firstTag, const char *secondTag, int firstCount,
                       const std::function<int()> &secondCount, Ramp ramp, KillLine kill, First first, Second second,
                       const std::function<std::pair<long long, long long>()> &nominal)
{
    QByteArray out;
    out += "GeneralStatus\t" + num(m->GetGeneralStatus()) + "\n";
    out += "FiltFr\t" + num(m->GetFilter()) + "\n";
    out += "Ramp\t" + num(ramp()) + "\n";
    out += "On/Off\t" + num(m->GetChannelOnMask()) + "\n";
    // A family without a kill setting returns an empty optional, and then the whole KilEna line is
    // left out rather than written with a zero.
    if (const std::optional<long long> k = kill())
        out += "KilEna\t" + num(*k) + "\n";
    out += firstTag;
    for (int ch = 0; ch < firstCount; ++ch) {
        // first() takes no channel number: it reads whichever channel the module is set to, so
        // SetChannel has to come before it in each pass. The module stays on the last channel
        // afterwards.
        m->SetChannel(uint8_t(ch));
        out += "\t" + num(first());
    }
    out += "\n";
    out += secondTag;
    for (int ch = 0; ch < secondCount(); ++ch) {
        m->SetChannel(uint8_t(ch));
        out += "\t" + num(second());
    }
    // Each name brings the line break in front of it, since the line of second values was left
    // open. With no names that break comes from the Nominal Voltage text.
    for (int ch = 0; ch < secondCount(); ++ch)
        out += "\n" + nameText(m->ChannelNames[ch], sizeof m->ChannelNames[ch]);
    const auto [volts, current] = nominal();
    out += "\nNominal Voltage\t" + num(volts);
    out += "\nNominal Current\t" + num(current) + "\n\n";
    return out;
}

const auto kNoKill = [] { return std::optional<long long>(); };

template <class Module>
QByteArray classicHead(Module *m)
{
    // The qualified call reaches the base class's own GetIdentifier even where a family class
    // overrides it, so the head and readIdentity carry the same word and blockMatches can compare
    // them.
    return headText(m->CommandObject::GetIdentifier(), m->GetDeviceClass(), m->GetDeviceInfo());
}

// Module nominal values: volts, and the current in nanoamperes (low 32 bits, signed) or microamperes.
template <class Module>
std::pair<long long, long long> nominalNanoamperes(Module *m)
{
    const HVNominal n = m->GetNominalValues();
    return {n.voltage, low32Signed(n.current)};
}
template <class Module>
std::pair<long long, long long> nominalMicroamperes(Module *m)
{
    const HVNominal n = m->GetNominalValues();
    // The division comes before the cut to 32 bits, so large currents survive: 5000000000 nA gives
    // 5000000, where cutting first would leave 705032704 nA, or 705032.
    return {n.voltage, low32(n.current / 1000)};
}

// The 8-channel classic families: set voltage first, their own second value, microamperes.
template <class Module>
QByteArray eightChannelBlock(Module *m, const char *firstTag, const char *secondTag,
                             const std::function<long long()> &ramp,
                             const std::function<std::optional<long long>()> &kill,
                             const std::function<long long()> &second)
{
    return classicHead(m) + classicBody(
                                m, firstTag, secondTag, 8, [] { return 8; }, ramp, kill,
                                [m] { return (long long)m->GetVoltageSet().value; }, second,
                                [m] { return nominalMicroamperes(m); });
}

template <class Module>
QByteArray twoChannelBody(Module *m, QByteArray first)
{
    // The caller's first line must come without a line break at its end, since every later line
    // puts its break in front of itself.
    QByteArray out = first;
    auto line = [&](const char *tag, auto value) {
        out += QByteArray("\n") + tag;
        for (uint8_t ch : {1, 2}) {
            m->SetChannel(ch);
            out += "\t" + num(value());
        }
    };
    line("Ramp", [&] { return m->GetRampSpeed(); });
    line("DAC", [&] { return m->GetVoltageSet().value; });
    line("ITrip", [&] { return m->GetCurrentTrip().value; });
    line("Stat", [&] { return m->GetGeneralStatus(); });
    out += "\nChnName";
    for (int i = 0; i < 2; ++i)
        out += "\n" + nameText(m->ChannelNames[i], sizeof m->ChannelNames[i]);
    out += "\nMaxValues";
    for (uint8_t ch : {1, 2}) {
        m->SetChannel(ch);
        const HVNominal n = m->GetChannelNominal();
        out += "\t" + num(n.voltage) + "\t" + num(low32(n.current));
    }
    out += "\n\n";
    return out;
}

// Fixed-point text in the file's format: the separator is always a full stop.
QByteArray pointText(const QString &text) { return text.toLatin1().replace(',', '.'); }

}  // namespace

ModuleIdentity readIdentity(CommandKind family, void *object)
{
    ModuleIdentity id;
    // Without an object the caller gets a default identity and nothing is read; the None family
    // ends the same way.
    if (!object)
        return id;
    HVDeviceInfo info;
    CommandObject *base = nullptr;
    // The pointer arrives as void, so the casts are unchecked: family must name the class the
    // object really has. Only the typed pointer converts correctly to CommandObject, which is why
    // base is set within each case and not once from the void pointer.
    switch (family) {
    case CommandKind::Modul16Std: { auto *m = static_cast<THVModul16Std *>(object); info = m->GetDeviceInfo(); base = m; break; }
    case CommandKind::ModulIOStd: { auto *m = static_cast<THVModulIOStd *>(object); info = m->GetDeviceInfo(); base = m; break; }
    case CommandKind::Modul24SHP: { auto *m = static_cast<THVModul24SHP *>(object); info = m->GetDeviceInfo(); base = m; break; }
    case CommandKind::Modul8Std: { auto *m = static_cast<THVModul8Std *>(object); info = m->GetDeviceInfo(); base = m; break; }
    case CommandKind::Modul244SHP: { auto *m = static_cast<THVModul244SHP *>(object); info = m->GetDeviceInfo(); base = m; break; }
    case CommandKind::Mod24f: { auto *m = static_cast<THVMod24f *>(object); info = m->GetDeviceInfo(); base = m; break; }
    case CommandKind::NIM2Std: { auto *m = static_cast<THVNIM2Std *>(object); info = m->GetDeviceInfo(); base = m; break; }
    case CommandKind::NIM2HP: { auto *m = static_cast<THVNIM2HP *>(object); info = m->GetDeviceInfo(); base = m; break; }
    case CommandKind::None: return id;
    }
    // The head always carries the identifier word with bit 0 clear, whatever the family announces.
    id.idWord = base->CommandObject::GetIdentifier();
    id.deviceClass = base->GetDeviceClass();
    id.serial = QString::fromLatin1(info.serial, int(strnlen(info.serial, sizeof info.serial)));
    id.channels = info.channels;
    return id;
}

namespace {

// 0 up to a nominal value, or from a negative one up to 0.
AllowedRange upTo(double nominal) { return nominal < 0 ? AllowedRange{nominal, 0} : AllowedRange{0, nominal}; }

// Channels 1 and 2 of a two-channel module: volts and microamperes of the channel's nominal values in the raw
// numbers of its set voltage and current trip (voltageScale and currentScale of the family, per channel).
template <class Module, class Scales>
void twoChannelRanges(Module *m, Context &context, Scales scales)
{
    // Both lists start with two empty entries, so a channel that gives no valid nominal value or
    // scale ends with no range instead of keeping one from an earlier module.
    context.firstRange.assign(2, std::nullopt);
    context.secondRange.assign(2, std::nullopt);
    for (uint8_t ch : {1, 2}) {
        m->SetChannel(ch);
        const HVNominal n = m->GetChannelNominal();
        if (n.state != kStateValid)
            continue;
        // The scale function runs while this channel is selected, so it may read further values of
        // it, as the NIM2HP one does with the measured voltage.
        if (const std::optional<std::pair<double, double>> s = scales(m, n)) {
            // Channels 1 and 2 fill entries 0 and 1. With scale 1 a nominal of -3000 V allows
            // -3000 to 0, and one of 3000 V allows 0 to 3000.
            context.firstRange[ch - 1] = upTo(double(n.voltage) * s->first);
            context.secondRange[ch - 1] = upTo(double(n.current) * s->second);
        }
    }
}

}  // namespace

void readRanges(CommandKind family, void *object, Context &context)
{
    // Nothing is touched without an object, nor for the families that end in the default case:
    // their ranges stay as the caller set them.
    if (!object)
        return;
    switch (family) {
    case CommandKind::Mod24f: {
        auto *m = static_cast<THVMod24f *>(object);
        // The count comes from the context and not from the module, so it is held between 0 and
        // the number of name slots before it sizes the lists and bounds the channel numbers.
        const int n = std::clamp(context.channels, 0, int(THVChn24f::kNameSlots));
        context.firstRange.assign(size_t(n), std::nullopt);
        context.secondRange.assign(size_t(n), std::nullopt);
        for (int ch = 0; ch < n; ++ch) {
            m->SetChannel(uint8_t(ch));
            // Voltage and current are judged apart: one that was read validly gets its range even
            // when the other was not. The voltage range follows the sign of the nominal value; the
            // current range starts at 0, as its sign is dropped.
            if (const HVChannelNominal v = m->GetChannelNominalVoltage(); v.state == kStateValid)
                context.firstRange[size_t(ch)] = upTo(v.voltage);
            if (const HVChannelNominal c = m->GetChannelNominalCurrent(); c.state == kStateValid)
                context.secondRange[size_t(ch)] = upTo(std::fabs(c.current));
        }
        break;
    }
    case CommandKind::NIM2Std:
        // Whole volts and microamperes.
        twoChannelRanges(static_cast<THVNIM2Std *>(object), context,
                         [](THVNIM2Std *, const HVNominal &) { return std::optional(std::pair(1.0, 1.0)); });
        break;
    case CommandKind::NIM2HP:
        // Volts times ten to the magnitude of the exponent the module gives its voltages; the current trip in
        // milliamperes times 10^4 (10^5 for a channel below 1 mA nominal), as the module's window writes them.
        twoChannelRanges(static_cast<THVNIM2HP *>(object), context,
                         [](THVNIM2HP *m, const HVNominal &n) -> std::optional<std::pair<double, double>> {
                             const HVValueExp measured = m->GetVoltageMeasured();
                             if (measured.state != kStateValid)
                                 return std::nullopt;
                             // The exponent byte is read as signed and only its size counts: 0xFE
                             // is -2 and gives 100, so a nominal 4000 V becomes 400000 in raw
                             // numbers.
                             const double voltageScale = std::pow(10.0, std::abs(int(int8_t(measured.exponent))));
                             // The nominal current is in microamperes, hence the division by 1000.
                             // 2000 uA times 10 gives 20000, which is 2 mA times 10^4; 500 uA
                             // times 100 gives 50000, which is 0.5 mA times 10^5.
                             const double currentScale = (n.current >= 1000 ? 10000.0 : 100000.0) / 1000.0;
                             return std::pair(voltageScale, currentScale);
                         });
        break;
    default:
        break;
    }
}

bool blockMatches(const BlockHead &head, const ModuleIdentity &module, bool bySerial)
{
    // Two missing serials do not match each other. A block without an identifier word does not
    // match either, as the optional is tested before it is compared.
    if (bySerial)
        return !head.serial.isEmpty() && head.serial == module.serial;
    return head.idWord && *head.idWord == module.idWord;
}

QByteArray writeBlock(CommandKind family, void *object)
{
    if (!object)
        return {};
    switch (family) {
    case CommandKind::Modul16Std: {
        auto *m = static_cast<THVModul16Std *>(object);
        const HVDeviceInfo info = m->GetDeviceInfo();
        QByteArray out = headText(m->CommandObject::GetIdentifier(), m->GetDeviceClass(), info);
        // Taken once here and captured by the nominal-value function, which runs last: an old
        // release gets 500 and 2500 in those two lines without a read.
        const bool oldRelease = releaseNumber(QString::fromLatin1(info.release)) < 2.0;
        return out + classicBody(
                         m, "DAC", "ITrip", 16, [] { return 16; }, [m] { return m->GetRampSpeed(); },
                         [m] { return std::optional<long long>(m->GetKillEnableMask()); },
                         [m] { return m->GetVoltageSet().value; }, [m] { return m->GetCurrentTrip().value; },
                         [m, oldRelease]() -> std::pair<long long, long long> {
                             // Releases before 2.0 cannot report their nominal values.
                             if (oldRelease)
                                 return {500, 2500};
                             return nominalNanoamperes(m);
                         });
    }
    case CommandKind::ModulIOStd: {
        auto *m = static_cast<THVModulIOStd *>(object);
        QByteArray out = classicHead(m);
        // The DAC line always has 16 fields, while ITrip and the names follow the channel count of
        // the card: with 8 channels there are 8 trips and 8 names. KilEna is 1 or 0 here, taken
        // from bit 0x40 of the general status, and not the mask that Modul16Std writes.
        return out + classicBody(
                         m, "DAC", "ITrip", 16, [m] { return std::min<int>(m->GetDeviceInfo().channels, 16); },
                         [m] { return m->GetRampSpeed(); },
                         [m] { return std::optional<long long>((m->GetGeneralStatus() & 0x40) ? 1 : 0); },
                         [m] { return m->GetVoltageSet().value; }, [m] { return m->GetCurrentTrip().value; },
                         [m] { return nominalNanoamperes(m); });
    }
    case CommandKind::Modul24SHP: {
        auto *m = static_cast<THVModul24SHP *>(object);
        return eightChannelBlock(
            m, "DAC", "ITrip", [m] { return (long long)m->GetRampSpeedLong(); },
            [m] { return std::optional<long long>(m->GetKillEnableMask()); },
            [m] { return (long long)m->GetCurrentTrip().value; });
    }
    case CommandKind::Modul8Std: {
        auto *m = static_cast<THVModul8Std *>(object);
        return eightChannelBlock(m, "VDAC", "IDAC", [m] { return (long long)m->GetRampSpeed(); }, kNoKill,
                                 [m] { return (long long)m->GetCurrentSet().value; });
    }
    case CommandKind::Modul244SHP: {
        auto *m = static_cast<THVModul244SHP *>(object);
        // The ramp is a 24-bit value: its 16-bit view written back would set another ramp.
        return eightChannelBlock(m, "VDAC", "IDAC", [m] { return (long long)m->GetRampSpeedLong(); }, kNoKill,
                                 [m] { return (long long)m->GetCurrentSet().value; });
    }
    case CommandKind::Mod24f: {
        auto *m = static_cast<THVMod24f *>(object);
        const unsigned dc = m->GetDeviceClass();
        // This family does not go through classicBody: its set values arrive as the bits of a
        // float and are written as decimal text. The device class is kept in a variable because
        // FormatValue takes it too.
        QByteArray out = headText(m->CommandObject::GetIdentifier(), int(dc), m->GetDeviceInfo());
        out += "ModCtrl\t" + num(m->GetModuleControl()) + "\n";
        out += "Ramp\t" + fixedFive(double(objset::bitsToFloat(m->GetRampSpeed().value))) + "\n";
        out += "On/Off\t" + num(m->GetChannelOnMask()) + "\n";
        // Capped at the number of name slots, so the loops below do not index ChannelName past its
        // end when the device reports more channels.
        auto channels = [m] { return std::min<int>(m->GetDeviceInfo().channels, THVChn24f::kNameSlots); };
        out += "VDAC";
        for (int ch = 0; ch < channels(); ++ch) {
            m->SetChannel(uint8_t(ch));
            const double nominal = m->GetChannelNominalVoltage().voltage;
            const double set = objset::bitsToFloat(m->GetVoltageSet().value);
            out += "\t" + pointText(ResolutionTable().FormatValue('V', nominal, set, dc));
        }
        out += "\nIDAC";
        for (int ch = 0; ch < channels(); ++ch) {
            m->SetChannel(uint8_t(ch));
            const double nominal = m->GetChannelNominalCurrent().current;
            const double set = objset::bitsToFloat(m->GetCurrentSet().value);
            out += "\t" + pointText(ResolutionTable().FormatValue('C', nominal, set, dc));
        }
        for (int ch = 0; ch < channels(); ++ch)
            out += "\n" + nameText(m->ChannelName[size_t(ch)].data(), THVChn24f::kNameSize);
        const HVNominal n = m->GetNominalValues();
        out += "\nNominal Voltage\t" + num(n.voltage);
        out += "\nNominal Current\t" + num(low32(n.current / 1000)) + "\n\n";
        return out;
    }
    case CommandKind::NIM2Std: {
        auto *m = static_cast<THVNIM2Std *>(object);
        QByteArray out = classicHead(m);
        return out + twoChannelBody(m, "GeneralStatus\t" + num(m->GetCachedStatus()));
    }
    case CommandKind::NIM2HP: {
        auto *m = static_cast<THVNIM2HP *>(object);
        QByteArray out = classicHead(m);
        return out + twoChannelBody(m, QByteArray("Adjust\t") + (m->GetAdjustment() ? "1" : "0"));
    }
    case CommandKind::None: break;
    }
    return {};
}

}  // namespace hvcontrol::profile
