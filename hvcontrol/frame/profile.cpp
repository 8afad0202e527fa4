// Profiles: blocks, interpreters per family, the apply step and the writer.
#include "profile.h"

#include "access/cancom.h"
#include "access/cinit.h"
#include "access/mod24f.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/modulio.h"
#include "access/nim2hp.h"
#include "access/nim2std.h"
#include "access/objframes.h"

#include <QList>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace hvcontrol::profile {

using namespace hvcontrol::access;

CommandKind kindOfDeviceClass(int deviceClass)
{
    if (deviceClass < 0 || deviceClass > 255)
        return CommandKind::None;
    return moduleFamily(uint8_t(deviceClass)).kind;
}

// ---- blocks ----

namespace {

QStringList words(const QString &line) { return line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts); }

QString firstWord(const QString &line)
{
    const QStringList w = words(line);
    return w.isEmpty() ? QString() : w.front();
}

// Second word of a tagged head line, or nothing when the line does not carry that tag.
std::optional<QString> headValue(const QStringList &lines, int at, const char *tag)
{
    if (at >= lines.size())
        return std::nullopt;
    const QStringList w = words(lines[at]);
    if (w.isEmpty() || w.front() != QLatin1String(tag))
        return std::nullopt;
    return w.size() > 1 ? w[1] : QString();
}

}  // namespace

std::vector<Block> splitBlocks(const QByteArray &text)
{
    // Latin-1 keeps every byte as one character, whatever the file holds.
    QStringList lines = QString::fromLatin1(text).split(QLatin1Char('\n'));
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    std::vector<Block> blocks;
    int i = 0;
    while (i < lines.size()) {
        if (firstWord(lines[i]) != QLatin1String("[ModulAdr]")) {
            ++i;
            continue;
        }
        Block b;
        b.head.line = i + 1;
        const QStringList w = words(lines[i]);
        if (w.size() > 1) {
            bool ok = false;
            const qlonglong id = w[1].toLongLong(&ok, 10);
            if (ok && id >= 0 && id <= 0xFFFF)
                b.head.idWord = uint16_t(id);
        }
        int next = i + 1;
        if (const auto dc = headValue(lines, next, "DeviceClass")) {
            bool ok = false;
            const int v = dc->toInt(&ok, 10);
            if (ok && v >= 0 && v <= 255)
                b.head.deviceClass = v;
            ++next;
        }
        if (const auto sn = headValue(lines, next, "SerialNb")) {
            b.head.serial = *sn;
            ++next;
        }
        b.firstBodyLine = next + 1;
        int end = next;
        while (end < lines.size() && firstWord(lines[end]) != QLatin1String("[ModulAdr]"))
            ++end;
        b.body = lines.mid(next, end - next);
        blocks.push_back(std::move(b));
        i = end;
    }
    return blocks;
}

// ---- interpreters ----

namespace {

// Reads the lines of a body one after another and checks each value against its field.
class BodyReader {
public:
    BodyReader(const QStringList &body, int firstLine, Plan &plan) : m_body(body), m_firstLine(firstLine), m_plan(plan) {}

    // Next line's words when its tag is the expected one; otherwise the line is reported and nothing
    // taken from it. A missing line is reported too.
    std::optional<QStringList> tagged(const QString &tag)
    {
        if (m_at >= m_body.size()) {
            problem(QStringLiteral("\"%1\" is missing").arg(tag));
            return std::nullopt;
        }
        const int line = m_at;
        QStringList w = words(m_body[m_at++]);
        // Two-word tags ("Nominal Voltage") are compared as one.
        const QStringList tagWords = words(tag);
        if (w.size() < tagWords.size() || w.mid(0, tagWords.size()) != tagWords) {
            problemAt(line, QStringLiteral("\"%1\" expected, \"%2\" found; the line is skipped")
                                .arg(tag, w.isEmpty() ? QString() : w.front().left(40)));
            return std::nullopt;
        }
        m_lastLine = line;
        return w.mid(tagWords.size());
    }

    std::optional<int64_t> integer(const QStringList *values, int index, const QString &what, int64_t lo, int64_t hi)
    {
        const std::optional<QString> t = token(values, index, what);
        if (!t)
            return std::nullopt;
        bool ok = false;
        const qlonglong v = t->toLongLong(&ok, 10);
        if (!ok)
            return notANumber(what, *t);
        if (v < lo || v > hi) {
            problemAt(m_lastLine, QStringLiteral("%1: %2 does not fit %3..%4").arg(what, t->left(40)).arg(lo).arg(hi));
            return std::nullopt;
        }
        return v;
    }

    std::optional<double> real(const QStringList *values, int index, const QString &what)
    {
        const std::optional<QString> t = token(values, index, what);
        if (!t)
            return std::nullopt;
        bool ok = false;
        const double v = t->toDouble(&ok);  // C locale: "12,5" is not a number
        if (!ok || !std::isfinite(v))
            return notANumber(what, *t);
        return v;
    }

    // A tagged line of one value.
    std::optional<int64_t> single(const QString &tag, int64_t lo, int64_t hi)
    {
        const auto w = tagged(tag);
        return integer(w ? &*w : nullptr, 0, tag, lo, hi);
    }

    // A tagged line of one value per channel.
    Values<int64_t> channels(const QString &tag, int count, int64_t lo, int64_t hi, int firstChannel = 0)
    {
        const auto w = tagged(tag);
        Values<int64_t> out(static_cast<size_t>(count));
        for (int ch = 0; w && ch < count; ++ch)
            out[size_t(ch)] = integer(&*w, ch, QStringLiteral("%1 channel %2").arg(tag).arg(ch + firstChannel), lo, hi);
        return out;
    }

    Values<double> realChannels(const QString &tag, int count, double scale)
    {
        const auto w = tagged(tag);
        Values<double> out(static_cast<size_t>(count));
        for (int ch = 0; w && ch < count; ++ch)
            if (const auto v = real(&*w, ch, QStringLiteral("%1 channel %2").arg(tag).arg(ch)))
                out[size_t(ch)] = *v * scale;
        return out;
    }

    // One name per line, cut to the length a module keeps.
    std::vector<std::optional<QByteArray>> names(int count)
    {
        std::vector<std::optional<QByteArray>> out(static_cast<size_t>(count));
        for (int ch = 0; ch < count; ++ch) {
            if (m_at >= m_body.size()) {
                problem(QStringLiteral("name of channel %1 is missing").arg(ch));
                break;
            }
            out[size_t(ch)] = m_body[m_at++].toLatin1().left(kNameLength);
        }
        return out;
    }

    void skipLine() { ++m_at; }

private:
    // The value at index of a tagged line; a missing one is reported.
    std::optional<QString> token(const QStringList *values, int index, const QString &what)
    {
        if (!values)
            return std::nullopt;
        if (index >= values->size()) {
            problemAt(m_lastLine, QStringLiteral("%1: no value").arg(what));
            return std::nullopt;
        }
        return (*values)[index];
    }
    std::nullopt_t notANumber(const QString &what, const QString &text)
    {
        problemAt(m_lastLine, QStringLiteral("%1: \"%2\" is not a number").arg(what, text.left(40)));
        return std::nullopt;
    }
    void problem(const QString &text) { problemAt(m_body.isEmpty() ? 0 : int(m_body.size()) - 1, text); }
    void problemAt(int bodyLine, const QString &text)
    {
        m_plan.problems << QStringLiteral("line %1: %2").arg(m_firstLine + bodyLine).arg(text);
    }

    const QStringList &m_body;
    int m_firstLine;
    Plan &m_plan;
    int m_at = 0;
    int m_lastLine = 0;
};

constexpr int64_t k8 = 0xFF, k16 = 0xFFFF, k24 = 0xFFFFFF;

struct ClassicLayout {
    int firstCount;
    bool killLine;
    int64_t rampMax;
    const char *firstTag;
    const char *secondTag;
    int64_t valueMax;
};

ClassicLayout classicLayout(CommandKind family)
{
    switch (family) {
    case CommandKind::Modul16Std: return {16, true, k16, "DAC", "ITrip", k16};
    case CommandKind::ModulIOStd: return {16, true, k16, "DAC", "ITrip", k16};
    case CommandKind::Modul24SHP: return {8, true, k24, "DAC", "ITrip", k24};
    case CommandKind::Modul8Std: return {8, false, k16, "VDAC", "IDAC", k16};
    default: return {8, false, k24, "VDAC", "IDAC", k24};  // Modul244SHP
    }
}

}  // namespace

Plan interpretBlock(CommandKind family, const QStringList &body, int firstLine, const Context &context)
{
    Plan plan;
    plan.family = family;
    BodyReader r(body, firstLine, plan);
    // A module never has more channels than its name slots.
    const int n = std::clamp(context.channels, 0, 16);
    switch (family) {
    case CommandKind::Modul16Std:
    case CommandKind::ModulIOStd:
    case CommandKind::Modul24SHP:
    case CommandKind::Modul8Std:
    case CommandKind::Modul244SHP: {
        const ClassicLayout l = classicLayout(family);
        const int secondCount = family == CommandKind::ModulIOStd ? n : l.firstCount;
        plan.generalStatus = r.single(QStringLiteral("GeneralStatus"), 0, k8);
        plan.filter = r.single(QStringLiteral("FiltFr"), 0, k16);
        plan.ramp = r.single(QStringLiteral("Ramp"), 0, l.rampMax);
        plan.onOff = r.single(QStringLiteral("On/Off"), 0, k16);
        if (l.killLine)
            plan.killEnable = r.single(QStringLiteral("KilEna"), 0, k16);
        plan.first = r.channels(QLatin1String(l.firstTag), l.firstCount, 0, l.valueMax);
        plan.second = r.channels(QLatin1String(l.secondTag), secondCount, 0, l.valueMax);
        plan.names = r.names(secondCount);
        break;
    }
    case CommandKind::Mod24f:
        plan.moduleControl = r.single(QStringLiteral("ModCtrl"), 0, k16);
        if (const auto w = r.tagged(QStringLiteral("Ramp")))
            plan.rampFloat = r.real(&*w, 0, QStringLiteral("Ramp"));
        plan.onOff = r.single(QStringLiteral("On/Off"), 0, k16);
        plan.firstFloat = r.realChannels(QStringLiteral("VDAC"), n, std::pow(10.0, context.voltageExponent));
        plan.secondFloat = r.realChannels(QStringLiteral("IDAC"), n, std::pow(10.0, context.currentExponent));
        plan.names = r.names(n);
        break;
    case CommandKind::NIM2Std:
    case CommandKind::NIM2HP: {
        const int64_t valueMax = family == CommandKind::NIM2HP ? k24 : k16;
        if (family == CommandKind::NIM2HP)
            plan.adjustment = r.single(QStringLiteral("Adjust"), INT32_MIN, INT32_MAX);
        else
            plan.generalStatus = r.single(QStringLiteral("GeneralStatus"), 0, k8);
        plan.channelRamp = r.channels(QStringLiteral("Ramp"), 2, 0, k8, 1);
        plan.first = r.channels(QStringLiteral("DAC"), 2, 0, valueMax, 1);
        plan.second = r.channels(QStringLiteral("ITrip"), 2, 0, valueMax, 1);
        r.skipLine();  // Stat
        r.skipLine();  // ChnName
        plan.names = r.names(2);
        break;
    }
    case CommandKind::None: break;
    }
    return plan;
}

// ---- apply ----

namespace {

template <class Record>
Record record(uint32_t value)
{
    Record r{};
    r.value = static_cast<decltype(r.value)>(value);
    copyTime(r.time, kZeroTime);
    return r;
}

template <size_t N>
void storeName(char (&slot)[N], const QByteArray &name)
{
    // A name line that is empty or starts with a blank leaves the channel unnamed (a leading blank).
    std::memset(slot, 0, N);
    const QByteArray text = name.isEmpty() ? QByteArray(" ") : name.left(int(N) - 1);
    std::memcpy(slot, text.constData(), size_t(text.size()));
}

template <class Slots>
void storeNames(Slots &cells, const std::vector<std::optional<QByteArray>> &names)
{
    for (size_t ch = 0; ch < names.size() && ch < std::size(cells); ++ch)
        if (names[ch])
            storeName(cells[ch], *names[ch]);
}

// Pauses after the channels 0, 4, 8 and 12 of a channel line.
void channelPause(size_t ch, int ms, const std::function<void(int)> &pause)
{
    if (ch % 4 == 0)
        pause(ms);
}

// Writes while the module reads back another value, at most three times.
template <class Get, class Set>
void readBackRounds(int64_t want, Get get, Set set, const std::function<void(int)> &pause)
{
    for (int writes = 0; int64_t(get()) != want && writes < 3; ++writes) {
        set();
        pause(10);
    }
}

// Visits the values that were taken, in channel order, pausing after channels 0, 4, 8 and 12.
template <class T, class Write>
void eachChannel(const Values<T> &values, int pauseMs, const std::function<void(int)> &pause, Write write)
{
    for (size_t ch = 0; ch < values.size(); ++ch) {
        if (values[ch])
            write(uint8_t(ch), *values[ch]);
        channelPause(ch, pauseMs, pause);
    }
}

// Cached status, filter, ramp (then a pause) and on/off mask of the classic families that write them once.
template <class Module, class SetRamp>
void applyModuleItems(const Plan &p, Module *m, SetRamp setRamp, const std::function<void(int)> &pause)
{
    if (p.generalStatus) m->SetCachedStatus(uint8_t(*p.generalStatus));
    if (p.filter) m->SetFilter(uint16_t(*p.filter));
    if (p.ramp) {
        setRamp(*p.ramp);
        pause(20);
    }
    if (p.onOff) m->SetChannelOnMask(uint16_t(*p.onOff));
}

void apply16(const Plan &p, THVModul16Std *m, const std::function<void(int)> &pause)
{
    if (p.generalStatus) m->SetCachedStatus(uint8_t(*p.generalStatus));
    if (p.filter) m->SetFilter(uint16_t(*p.filter));
    if (p.ramp)
        readBackRounds(*p.ramp, [&] { return m->GetRampSpeed(); }, [&] { m->SetRampSpeed(uint16_t(*p.ramp)); }, pause);
    if (p.onOff) {
        m->SetChannelOnMask(uint16_t(*p.onOff));
        pause(10);
        readBackRounds(*p.onOff, [&] { return m->GetChannelOnMask(); },
                       [&] { m->SetChannelOnMask(uint16_t(*p.onOff)); }, pause);
    }
    if (p.killEnable)
        readBackRounds(*p.killEnable, [&] { return m->GetKillEnableMask(); },
                       [&] { m->SetKillEnableMask(uint16_t(*p.killEnable)); }, pause);
    eachChannel(p.first, 10, pause, [&](uint8_t ch, int64_t v) {
        m->SetChannel(ch);
        readBackRounds(v, [&] { return m->GetVoltageSet().value; },
                       [&] { m->SetVoltage(record<HVValue>(uint32_t(v))); }, pause);
    });
    eachChannel(p.second, 10, pause, [&](uint8_t ch, int64_t v) {
        m->SetChannel(ch);
        readBackRounds(v, [&] { return m->GetCurrentTrip().value; },
                       [&] { m->SetCurrentTrip(record<HVValue>(uint32_t(v))); }, pause);
    });
    storeNames(m->ChannelNames, p.names);
}

void applyIo(const Plan &p, THVModulIOStd *m, const std::function<void(int)> &pause)
{
    applyModuleItems(p, m, [m](int64_t v) { m->SetRampSpeed(uint16_t(v)); }, pause);
    if (p.killEnable) {
        uint8_t status = m->GetGeneralStatus();
        status = *p.killEnable ? uint8_t(status | 0x40) : uint8_t(status & ~0x40);
        m->SetGeneralControl(status);
    }
    eachChannel(p.first, 20, pause, [&](uint8_t ch, int64_t v) {
        m->SetChannel(ch);
        m->SetVoltage(record<HVValue>(uint32_t(v)));
        QThread::yieldCurrentThread();
    });
    eachChannel(p.second, 20, pause, [&](uint8_t ch, int64_t v) {
        m->SetChannel(ch);
        m->SetCurrentTrip(record<HVValue>(uint32_t(v)));
    });
    storeNames(m->ChannelNames, p.names);
}

// The 8-channel classic families: two channel lines, pauses after channels 0 and 4.
template <class Module, class Record, class SetFirst, class SetSecond>
void applyChannels8(const Plan &p, Module *m, SetFirst setFirst, SetSecond setSecond, const std::function<void(int)> &pause)
{
    eachChannel(p.first, 20, pause, [&](uint8_t ch, int64_t v) {
        m->SetChannel(ch);
        (m->*setFirst)(record<Record>(uint32_t(v)));
    });
    eachChannel(p.second, 20, pause, [&](uint8_t ch, int64_t v) {
        m->SetChannel(ch);
        (m->*setSecond)(record<Record>(uint32_t(v)));
    });
    storeNames(m->ChannelNames, p.names);
}

void apply24(const Plan &p, THVModul24SHP *m, const std::function<void(int)> &pause)
{
    applyModuleItems(p, m, [m](int64_t v) { m->SetRampSpeedLong(uint32_t(v)); }, pause);
    if (p.killEnable) m->SetKillEnableMask(uint16_t(*p.killEnable));
    applyChannels8<THVModul24SHP, HVValue24>(p, m, &THVChannel24::SetVoltage, &THVChannel24::SetCurrentTrip, pause);
}

void apply8(const Plan &p, THVModul8Std *m, const std::function<void(int)> &pause)
{
    applyModuleItems(p, m, [m](int64_t v) { m->SetRampSpeed(uint16_t(v)); }, pause);
    applyChannels8<THVModul8Std, HVValue>(p, m, &THVChannel8Std::SetVoltage, &THVChannel8Std::SetCurrent, pause);
}

void apply244(const Plan &p, THVModul244SHP *m, const std::function<void(int)> &pause)
{
    if (p.generalStatus) m->SetCachedStatus(uint8_t(*p.generalStatus));
    // The family has no filter write: the file's value stays in the file.
    if (p.ramp) m->SetRampSpeedLong(uint32_t(*p.ramp));
    if (p.onOff) m->SetChannelOnMask(uint16_t(*p.onOff));
    pause(20);
    applyChannels8<THVModul244SHP, HVValue24>(p, m, &THVChannel244::SetVoltage, &THVChannel244::SetCurrent, pause);
}

void applyObject(const Plan &p, THVMod24f *m, const std::function<void(int)> &pause)
{
    if (p.moduleControl) m->SetModuleControl(uint16_t(*p.moduleControl));
    if (p.rampFloat) m->SetRampSpeed(record<HVValue24>(objset::floatToBits(float(*p.rampFloat))));
    if (p.onOff) m->SetChannelOnMask(uint16_t(*p.onOff));
    pause(20);
    eachChannel(p.firstFloat, 20, pause, [&](uint8_t ch, double v) {
        m->SetChannel(ch);
        m->SetVoltage(record<HVValue24>(objset::floatToBits(float(v))));
    });
    eachChannel(p.secondFloat, 20, pause, [&](uint8_t ch, double v) {
        m->SetChannel(ch);
        m->SetCurrent(record<HVValue24>(objset::floatToBits(float(v))));
    });
    for (size_t ch = 0; ch < p.names.size() && ch < m->ChannelName.size(); ++ch) {
        if (!p.names[ch])
            continue;
        char slot[THVChn24f::kNameSize];
        storeName(slot, *p.names[ch]);
        std::memcpy(m->ChannelName[ch].data(), slot, sizeof slot);
    }
}

template <class Module, class SetValue>
void applyTwoChannel(const Plan &p, Module *m, SetValue setValue, const std::function<void(int)> &pause)
{
    auto each = [&](const Values<int64_t> &values, auto write) {
        for (size_t i = 0; i < values.size() && i < 2; ++i) {
            if (!values[i])
                continue;
            m->SetChannel(uint8_t(i + 1));
            write(*values[i]);
            pause(20);
        }
    };
    each(p.channelRamp, [&](int64_t v) { m->SetRampSpeed(uint8_t(v)); });
    each(p.first, [&](int64_t v) { setValue(true, v); });
    each(p.second, [&](int64_t v) { setValue(false, v); });
    storeNames(m->ChannelNames, p.names);
}

}  // namespace

void applyPlan(const Plan &p, void *object, const std::function<void(int ms)> &pause)
{
    if (!object)
        return;
    switch (p.family) {
    case CommandKind::Modul16Std: apply16(p, static_cast<THVModul16Std *>(object), pause); break;
    case CommandKind::ModulIOStd: applyIo(p, static_cast<THVModulIOStd *>(object), pause); break;
    case CommandKind::Modul24SHP: apply24(p, static_cast<THVModul24SHP *>(object), pause); break;
    case CommandKind::Modul8Std: apply8(p, static_cast<THVModul8Std *>(object), pause); break;
    case CommandKind::Modul244SHP: apply244(p, static_cast<THVModul244SHP *>(object), pause); break;
    case CommandKind::Mod24f: applyObject(p, static_cast<THVMod24f *>(object), pause); break;
    case CommandKind::NIM2Std: {
        auto *m = static_cast<THVNIM2Std *>(object);
        if (p.generalStatus) m->SetCachedStatus(uint8_t(*p.generalStatus));
        applyTwoChannel(p, m, [m](bool voltage, int64_t v) {
            if (voltage)
                m->SetVoltage(record<HVValue>(uint32_t(v)));
            else
                m->SetCurrentTrip(record<HVValue>(uint32_t(v)));
        }, pause);
        break;
    }
    case CommandKind::NIM2HP: {
        auto *m = static_cast<THVNIM2HP *>(object);
        if (p.adjustment) m->SetAdjustment(*p.adjustment != 0);
        applyTwoChannel(p, m, [m](bool voltage, int64_t v) {
            if (voltage)
                m->SetVoltage(record<HVValueExp>(uint32_t(v)));
            else
                m->SetCurrentTrip(record<HVValueExp>(uint32_t(v)));
        }, pause);
        break;
    }
    case CommandKind::None: break;
    }
}

// ---- writer ----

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
    return QByteArray(slot, int(strnlen(slot, std::min<size_t>(size, kNameLength))));
}

QByteArray headText(uint16_t idWord, int deviceClass, const HVDeviceInfo &info)
{
    return "[ModulAdr]\t" + num(idWord) + "\nDeviceClass\t" + num(deviceClass) + "\nSerialNb\t" +
           QByteArray(info.serial, int(strnlen(info.serial, sizeof info.serial))) + "\n";
}

// Nominal current in nanoamperes as the low 32 bits, signed.
long long low32Signed(uint64_t v) { return int32_t(uint32_t(v & 0xFFFFFFFFu)); }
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
    if (const std::optional<long long> k = kill())
        out += "KilEna\t" + num(*k) + "\n";
    out += firstTag;
    for (int ch = 0; ch < firstCount; ++ch) {
        m->SetChannel(uint8_t(ch));
        out += "\t" + num(first());
    }
    out += "\n";
    out += secondTag;
    for (int ch = 0; ch < secondCount(); ++ch) {
        m->SetChannel(uint8_t(ch));
        out += "\t" + num(second());
    }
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
    if (!object)
        return id;
    HVDeviceInfo info;
    CommandObject *base = nullptr;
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

bool blockMatches(const BlockHead &head, const ModuleIdentity &module, bool bySerial)
{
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
        QByteArray out = headText(m->CommandObject::GetIdentifier(), int(dc), m->GetDeviceInfo());
        out += "ModCtrl\t" + num(m->GetModuleControl()) + "\n";
        out += "Ramp\t" + fixedFive(double(objset::bitsToFloat(m->GetRampSpeed().value))) + "\n";
        out += "On/Off\t" + num(m->GetChannelOnMask()) + "\n";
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
