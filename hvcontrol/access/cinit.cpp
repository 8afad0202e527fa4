// Display-resolution table read from res.cfg.
#include "cinit.h"

#include "support/paths.h"
#include "support/settings.h"

#include <QFile>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>

namespace hvcontrol::access {

namespace {
// printf-style formatting of one number in the C locale, whatever locale the process runs in (Qt
// takes it from the environment): a value text never gets the user's decimal comma.
QString formatC(const char *format, double value)
{
    static const locale_t c = ::newlocale(LC_NUMERIC_MASK, "C", nullptr);
    const locale_t previous = ::uselocale(c);
    char buf[128];
    std::snprintf(buf, sizeof buf, format, value);
    ::uselocale(previous);
    return QString::fromLatin1(buf);
}

// Lines are read in pieces of at most 39 characters; a longer line continues as the next piece.
constexpr int kLinePiece = 39;

std::vector<QByteArray> pieces(const QByteArray &contents)
{
    std::vector<QByteArray> out;
    for (QByteArray line : contents.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        do {
            out.push_back(line.left(kLinePiece));
            line = line.mid(kLinePiece);
        } while (!line.isEmpty());
    }
    return out;
}

// The non-negative decimal number after "<word> " in the line, if any.
std::optional<long> numberAfter(const QByteArray &line, const char *word)
{
    const QByteArray key = QByteArray(word) + ' ';
    const int at = line.indexOf(key);
    if (at < 0)
        return std::nullopt;
    int i = at + key.size();
    while (i < line.size() && line[i] == ' ')
        ++i;
    int start = i;
    long v = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - start < 9)
        v = v * 10 + (line[i++] - '0');
    if (i == start)
        return std::nullopt;
    return v;
}

QByteArray firstToken(const QByteArray &line) { return line.simplified().split(' ').value(0); }
}  // namespace

CInit::CInit() { readFile(platform::resolvePath(GetPath(QString()), QStringLiteral("cfg/res.cfg"))); }

CInit::CInit(const QString &resCfgPath) { readFile(resCfgPath); }

QString CInit::GetPath(const QString &relative, const QString &valueName)
{
    platform::Settings settings(QStringLiteral("ovradesk"));
    QString base = settings.text(valueName, platform::programFolder());
    if (base.isEmpty())
        base = platform::programFolder();
    if (relative.isEmpty())
        return base;
    return base + QLatin1Char('/') + relative;
}

void CInit::readFile(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        ReadResCfg(file.readAll());
    else
        applyDefaults();
}

void CInit::ReadResCfg(const QByteArray &contents)
{
    enum class Section { None, Voltage, Current } section = Section::None;
    for (const QByteArray &line : pieces(contents)) {
        const QByteArray token = firstToken(line);
        if (token.startsWith("[voltage]")) {
            section = Section::Voltage;
            continue;
        }
        if (token.startsWith("[current]")) {
            section = Section::Current;
            continue;
        }
        if (token.startsWith("[end]")) {
            section = Section::None;
            continue;
        }
        if (section == Section::None)
            continue;
        const auto cls = numberAfter(line, "class");
        const auto digits = numberAfter(line, "digits");
        if (!cls || !digits || *cls > 254)
            continue;
        // The first character of the decimal text: 12 digits are stored as '1'.
        Entry e;
        e.digits = QByteArray::number(qlonglong(*digits)).at(0);
        if (section == Section::Voltage) {
            e.exponent = line.contains("kV") ? 3 : 0;
            m_voltage[size_t(*cls)] = e;
        } else {
            // The micro sign is byte 0xB5 in Latin-1 and the second byte of its UTF-8 form.
            e.exponent = line.contains('\xB5') ? -6 : line.contains("mA") ? -3 : 0;
            m_current[size_t(*cls)] = e;
        }
    }
    applyDefaults();
}

void CInit::applyDefaults()
{
    for (auto *table : {&m_voltage, &m_current})
        for (Entry &e : *table)
            if (e.digits == 0)
                e = Entry{'3', 0};
}

const CInit::Entry &CInit::at(const std::array<Entry, 255> &table, unsigned deviceClass)
{
    static const Entry kDefault{'3', 0};
    return deviceClass < table.size() ? table[deviceClass] : kDefault;
}

uint8_t CInit::GetVoltageDigits(unsigned c) const { return uint8_t(at(m_voltage, c).digits - '0'); }
uint8_t CInit::GetCurrentDigits(unsigned c) const { return uint8_t(at(m_current, c).digits - '0'); }
double CInit::GetVoltageExponent(unsigned c) const { return at(m_voltage, c).exponent; }
double CInit::GetCurrentExponent(unsigned c) const { return at(m_current, c).exponent; }

QString CInit::FormatValue(char kind, double nominal, double value, unsigned deviceClass) const
{
    int width = 0;
    int precision = 0;
    bool zeroWidth = false;
    double scale = 1.0;
    if (kind == 'V') {
        const double e = GetVoltageExponent(deviceClass);
        scale = std::pow(10.0, e);
        const double n = nominal / scale;
        // A nominal of 1 or less in the display unit counts as one integer digit.
        const int w = n > 1.0 ? int(std::log10(n) + 1) : 1;
        width = w;
        precision = GetVoltageDigits(deviceClass) - w;
    } else if (kind == 'C') {
        const double e = GetCurrentExponent(deviceClass);
        scale = std::pow(10.0, e);
        const double n = nominal / scale;
        int w = 1;
        if (n >= 1.0) {
            w = int(std::log10(n) + 1);
            width = w;
        } else {
            zeroWidth = true;
        }
        precision = GetCurrentDigits(deviceClass) - w;
    } else if (kind == 'R') {
        return formatC("%2.5f", value);
    } else {
        return QString();
    }
    // More integer digits than the class shows: no decimals rather than a negative precision.
    if (precision < 0)
        precision = 0;
    char format[32];
    if (zeroWidth)
        snprintf(format, sizeof format, "%%0.%df", precision);
    else
        snprintf(format, sizeof format, "%%%d.%df", width, precision);
    return formatC(format, value / scale);
}

QString IntToDecimal(long long value) { return QString::number(value); }

CInit &ResolutionTable()
{
    static CInit table;
    return table;
}

}  // namespace hvcontrol::access
