// Module hints on the map.
#include "modulehint.h"

#include "access/cancom.h"
#include "access/mod24f.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/modulio.h"
#include "access/nim2hp.h"
#include "access/nim2std.h"

#include <QLocale>
#include <cmath>

namespace hvcontrol {

namespace {

// The default locale without group separators, so that 1234.5 is not written as "1,234.5".
QLocale hintLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString head(const access::HVDeviceInfo &info, int deviceClass)
{
    return QStringLiteral("Device ") + QString::fromLatin1(info.serial) + QStringLiteral("\nDevice class ") +
           QString::number(deviceClass) + QStringLiteral("\nFirmware ") + QString::fromLatin1(info.release);
}

// Classic module with module nominal values (volts, nanoamperes) read before the device information.
template <class Module>
QString classicHint(Module *m)
{
    const access::HVNominal nominal = m->GetNominalValues();
    const access::HVDeviceInfo info = m->GetDeviceInfo();
    // Volts become kilovolts and nanoamperes become milliamperes: 3000 V and 500000 nA read "3kV"
    // and "0.5mA".
    return head(info, m->GetDeviceClass()) + QStringLiteral("\nVnominal ") + generalNumber(nominal.voltage * 0.001) +
           QStringLiteral("kV\nInominal ") + generalNumber(double(nominal.current) * 1e-6) + QStringLiteral("mA");
}

// Two-channel module: channel nominal values of A and B around the device information; the channel in use
// is set again afterwards.
template <class Module>
QString twoChannelHint(Module *m, const QString &labelA)
{
    // Kept because the nominal values are read for the channel that is set, and the caller's
    // choice must survive the hint.
    const uint8_t channel = m->GetChannel();
    m->SetChannel(1);
    const access::HVNominal a = m->GetChannelNominal();
    const access::HVDeviceInfo info = m->GetDeviceInfo();
    m->SetChannel(2);
    const access::HVNominal b = m->GetChannelNominal();
    m->SetChannel(channel);
    // The channel current is scaled by 0.001 here, not by 1e-6 as in classicHint: a value of 1000
    // reads "1mA". With an empty labelA only the lines of channel B carry a letter.
    return head(info, m->GetDeviceClass()) + QStringLiteral("\nVnominal ") + labelA + generalNumber(a.voltage * 0.001) +
           QStringLiteral("kV\nInominal ") + labelA + generalNumber(double(a.current) * 0.001) +
           QStringLiteral("mA\nVnominal B ") + generalNumber(b.voltage * 0.001) + QStringLiteral("kV\nInominal B ") +
           generalNumber(double(b.current) * 0.001) + QStringLiteral("mA");
}

}  // namespace

QString generalNumber(double value) { return hintLocale().toString(value, 'g', 15); }

QString hashFourNumber(double value)
{
    // Rounding comes before the test for zero, so 0.00004 gives "0". Without that early return the
    // stripping below would leave an empty text, or a lone minus sign for a small negative value.
    const double rounded = std::round(value * 1e4) / 1e4;
    if (rounded == 0.0)
        return QStringLiteral("0");
    // Formatted without its sign so that the leading zero is the first character; the sign is put
    // back at the end.
    QString text = hintLocale().toString(std::fabs(rounded), 'f', 4);
    const QChar separator = hintLocale().decimalPoint().front();
    // Four decimals are always present, so the loop stops at the separator at the latest:
    // "10.0000" becomes "10." and then "10", keeping the zero of the ten.
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(separator))
        text.chop(1);
    // Only values below 1 start with a zero here: "0.0150" has become "0.015" and ends as ".015".
    if (text.startsWith(QLatin1Char('0')))
        text.remove(0, 1);
    return rounded < 0 ? QStringLiteral("-") + text : text;
}

// The kind must match the real type behind the pointer, because static_cast from void* checks
// nothing. A null object gives an empty text without any bus traffic.
QString readModuleHint(access::CommandKind kind, void *object)
{
    if (!object)
        return QString();
    switch (kind) {
    case access::CommandKind::Modul8Std: return classicHint(static_cast<access::THVModul8Std *>(object));
    case access::CommandKind::ModulIOStd: return classicHint(static_cast<access::THVModulIOStd *>(object));
    case access::CommandKind::Modul24SHP: return classicHint(static_cast<access::THVModul24SHP *>(object));
    case access::CommandKind::Modul244SHP: return classicHint(static_cast<access::THVModul244SHP *>(object));
    case access::CommandKind::Modul16Std: {
        auto *m = static_cast<access::THVModul16Std *>(object);
        // Read first in this family, because the release decides whether the nominal values are
        // asked for at all.
        const access::HVDeviceInfo info = m->GetDeviceInfo();
        // Releases before 2.0 cannot report their nominal values: 500 V and 2500 nA.
        double volts = 500, nanoamps = 2500;
        if (access::releaseNumber(QString::fromLatin1(info.release)) >= 2.0) {
            const access::HVNominal nominal = m->GetNominalValues();
            volts = nominal.voltage;
            nanoamps = double(nominal.current);
        }
        // This family shows microamperes: the default 500 V and 2500 nA read "0.5kV" and "2.5µA".
        return head(info, m->GetDeviceClass()) + QStringLiteral("\nVnominal ") + generalNumber(volts * 0.001) +
               QStringLiteral("kV\nInominal ") + generalNumber(nanoamps * 0.001) + QStringLiteral("\u00B5A");
    }
    case access::CommandKind::Mod24f: {
        auto *m = static_cast<access::THVMod24f *>(object);
        const access::HVNominal nominal = m->GetNominalValues();
        const access::HVDeviceInfo info = m->GetDeviceInfo();
        // The current goes through hashFourNumber, so 15000 nA reads ".015mA", where generalNumber
        // would give "0.015mA".
        return head(info, m->GetDeviceClass()) + QStringLiteral("\nVnominal ") + generalNumber(nominal.voltage * 0.001) +
               QStringLiteral("kV\nInominal ") + hashFourNumber(double(nominal.current) * 1e-6) + QStringLiteral("mA");
    }
    case access::CommandKind::NIM2Std: return twoChannelHint(static_cast<access::THVNIM2Std *>(object), QString());
    case access::CommandKind::NIM2HP: return twoChannelHint(static_cast<access::THVNIM2HP *>(object), QStringLiteral("A "));
    case access::CommandKind::None: break;
    }
    // Reached for CommandKind::None; the hint is then empty.
    return QString();
}

}  // namespace hvcontrol
