// Profiles, reading: the blocks of a file and the interpreters that turn a block into a family's values
// (no bus). Applying them is in profileapply.cpp, writing a block in profilewrite.cpp.
#include "profile.h"

#include "ui/numberentry.h"

#include <algorithm>
#include <cmath>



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
        if (!hasTag(m_body[line], tag)) {
            problemAt(line, QStringLiteral("\"%1\" expected, \"%2\" found; the line is skipped")
                                .arg(tag, w.isEmpty() ? QString() : w.front().left(40)));
            return std::nullopt;
        }
        m_lastLine = line;
        m_taggedEnd = m_at;
        return w.mid(tagWords.size());
    }

    // A line that carries no value to send: taken when it is there, left for the next read when it is not.
    void skipTagged(const QString &tag)
    {
        if (m_at < m_body.size() && hasTag(m_body[m_at], tag))
            m_taggedEnd = ++m_at;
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

    // A tagged line of one value per channel; with ranges, each value within its channel's as well.
    Values<int64_t> channels(const QString &tag, int count, int64_t lo, int64_t hi, int firstChannel = 0,
                             const ChannelRanges *ranges = nullptr)
    {
        const auto w = tagged(tag);
        Values<int64_t> out(static_cast<size_t>(count));
        for (int ch = 0; w && ch < count; ++ch) {
            const QString what = QStringLiteral("%1 channel %2").arg(tag).arg(ch + firstChannel);
            const std::optional<int64_t> v = integer(&*w, ch, what, lo, hi);
            if (v && (!ranges || inRange(*ranges, ch, double(*v), 0, what, (*w)[ch])))
                out[size_t(ch)] = v;
        }
        return out;
    }

    // A tagged line of one number per channel in the unit 1/scale of volts or amperes, each within its
    // channel's range.
    Values<double> realChannels(const QString &tag, int count, double scale, const ChannelRanges &ranges)
    {
        const auto w = tagged(tag);
        Values<double> out(static_cast<size_t>(count));
        for (int ch = 0; w && ch < count; ++ch) {
            const QString what = QStringLiteral("%1 channel %2").arg(tag).arg(ch);
            if (const auto v = real(&*w, ch, what); v && inRange(ranges, ch, *v * scale, scale, what, (*w)[ch]))
                out[size_t(ch)] = *v * scale;
        }
        return out;
    }

    // One name per line, cut to the length a module keeps. A name line can hold any text, so the names are
    // found from the lines around them: the count lines right before the first closing line (one of
    // closingTags) after the last tagged line taken. A line missing before them (or a wrong one read in its
    // place) then shifts no name onto another channel; with a name line missing no line is known to be
    // whose, and no name is taken.
    std::vector<std::optional<QByteArray>> names(int count, const QStringList &closingTags)
    {
        std::vector<std::optional<QByteArray>> out(static_cast<size_t>(count));
        int closing = m_taggedEnd;
        QString closingTag;
        for (; closing < m_body.size() && closingTag.isEmpty(); ++closing)
            for (const QString &t : closingTags)
                if (closingTag.isEmpty() && hasTag(m_body[closing], t))
                    closingTag = t;
        if (!closingTag.isEmpty())
            --closing;
        int first = closing - count;
        if (closingTag.isEmpty()) {
            // No closing line: the names follow the last tagged line.
            first = m_taggedEnd;
            if (first + count > m_body.size()) {
                problem(QStringLiteral("name of channel %1 is missing; no channel name is set").arg(m_body.size() - first));
                first = -1;
            }
        } else if (first < m_taggedEnd) {
            problemAt(closing, QStringLiteral("%1 name lines expected before \"%2\", %3 found; no channel name is set")
                                   .arg(count)
                                   .arg(closingTag)
                                   .arg(closing - m_taggedEnd));
            first = -1;
        }
        for (int ch = 0; first >= 0 && ch < count; ++ch)
            out[size_t(ch)] = m_body[first + ch].toLatin1().left(kNameLength);
        return out;
    }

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
    // Whether a value (in the range's numbers) is within its channel's range; a value outside, or one of a
    // channel whose range is not known, is reported in the file's numbers (the range's divided by scale). A
    // raw value (scale 0) meets its bounds exactly; a number in a display unit may be off by its rounding, as
    // a typed one may.
    bool inRange(const ChannelRanges &ranges, int ch, double value, double scale, const QString &what, const QString &text)
    {
        const std::optional<AllowedRange> range = size_t(ch) < ranges.size() ? ranges[size_t(ch)] : std::nullopt;
        if (!range) {
            problemAt(m_lastLine, QStringLiteral("%1: the channel's nominal value is not known").arg(what));
            return false;
        }
        if (scale == 0 ? value >= range->low && value <= range->high : range->contains(value))
            return true;
        const double unit = scale == 0 ? 1 : scale;
        problemAt(m_lastLine, QStringLiteral("%1: %2 is beyond the channel's nominal value, %3..%4")
                                  .arg(what, text.left(40))
                                  .arg(range->low / unit)
                                  .arg(range->high / unit));
        return false;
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

    static bool hasTag(const QString &line, const QString &tag)
    {
        const QStringList w = words(line), tagWords = words(tag);
        return w.size() >= tagWords.size() && w.mid(0, tagWords.size()) == tagWords;
    }

    const QStringList &m_body;
    int m_firstLine;
    Plan &m_plan;
    int m_at = 0;
    int m_lastLine = 0;
    int m_taggedEnd = 0;  // the line after the last tagged line taken
};

constexpr int64_t k8 = 0xFF, k16 = 0xFFFF, k24 = 0xFFFFFF;
// The lines after the names of the classic and object-set blocks.
const QStringList kNominalLines = {QStringLiteral("Nominal Voltage"), QStringLiteral("Nominal Current")};

struct ClassicLayout {
    int firstCount;
    bool killLine;
    int64_t rampMax;
    const char *firstTag;
    const char *secondTag;
    int64_t valueMax;  // a channel value's full scale: the channel's nominal value
};

ClassicLayout classicLayout(CommandKind family)
{
    switch (family) {
    case CommandKind::Modul16Std: return {16, true, k16, "DAC", "ITrip", kClassicFullScale};
    case CommandKind::ModulIOStd: return {16, true, k16, "DAC", "ITrip", kClassicFullScale};
    case CommandKind::Modul24SHP: return {8, true, k24, "DAC", "ITrip", kClassicWideFullScale};
    case CommandKind::Modul8Std: return {8, false, k16, "VDAC", "IDAC", kClassicFullScale};
    default: return {8, false, k24, "VDAC", "IDAC", kClassicWideFullScale};  // Modul244SHP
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
        plan.names = r.names(secondCount, kNominalLines);
        break;
    }
    case CommandKind::Mod24f:
        plan.moduleControl = r.single(QStringLiteral("ModCtrl"), 0, k16);
        if (const auto w = r.tagged(QStringLiteral("Ramp")))
            plan.rampFloat = r.real(&*w, 0, QStringLiteral("Ramp"));
        plan.onOff = r.single(QStringLiteral("On/Off"), 0, k16);
        plan.firstFloat = r.realChannels(QStringLiteral("VDAC"), n, std::pow(10.0, context.voltageExponent), context.firstRange);
        plan.secondFloat = r.realChannels(QStringLiteral("IDAC"), n, std::pow(10.0, context.currentExponent), context.secondRange);
        plan.names = r.names(n, kNominalLines);
        break;
    case CommandKind::NIM2Std:
    case CommandKind::NIM2HP: {
        const int64_t valueMax = family == CommandKind::NIM2HP ? k24 : k16;
        if (family == CommandKind::NIM2HP)
            plan.adjustment = r.single(QStringLiteral("Adjust"), INT32_MIN, INT32_MAX);
        else
            plan.generalStatus = r.single(QStringLiteral("GeneralStatus"), 0, k8);
        plan.channelRamp = r.channels(QStringLiteral("Ramp"), 2, 0, k8, 1);
        plan.first = r.channels(QStringLiteral("DAC"), 2, 0, valueMax, 1, &context.firstRange);
        plan.second = r.channels(QStringLiteral("ITrip"), 2, 0, valueMax, 1, &context.secondRange);
        r.skipTagged(QStringLiteral("Stat"));
        r.skipTagged(QStringLiteral("ChnName"));
        plan.names = r.names(2, {QStringLiteral("MaxValues")});
        break;
    }
    case CommandKind::None: break;
    }
    return plan;
}

}  // namespace hvcontrol::profile
