// CInit: display digits and unit per voltage and current class, read from cfg/res.cfg, and the
// printf formats built from them.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

namespace hvcontrol::access {

class CInit {
public:
    // Reads <Path setting>/cfg/res.cfg (case-insensitive) and applies the defaults.
    CInit();
    // Reads the given file instead (tests, tools).
    explicit CInit(const QString &resCfgPath);

    uint8_t GetVoltageDigits(unsigned deviceClass) const;
    uint8_t GetCurrentDigits(unsigned deviceClass) const;
    // Decimal exponent of the display unit: 3 kV, 0 V; -6 uA, -3 mA, 0 A.
    double GetVoltageExponent(unsigned deviceClass) const;
    double GetCurrentExponent(unsigned deviceClass) const;
    // kind 'V' voltage, 'C' current, 'R' ramp or other plain value; nominal and value in one unit.
    QString FormatValue(char kind, double nominal, double value, unsigned deviceClass) const;

    // The "Path" setting (default: the program's folder) followed by the relative path.
    static QString GetPath(const QString &relative, const QString &valueName = QStringLiteral("Path"));
    // Parses res.cfg contents; entries left unset get three digits in the base unit.
    void ReadResCfg(const QByteArray &contents);

private:
    struct Entry {
        char digits = 0;    // '0'..'9'; 0 until the file sets it
        int8_t exponent = 0;
    };
    void readFile(const QString &path);
    void applyDefaults();
    static const Entry &at(const std::array<Entry, 255> &table, unsigned deviceClass);

    std::array<Entry, 255> m_voltage{};
    std::array<Entry, 255> m_current{};
};

// The decimal text of value (helper of the profile and window code).
QString IntToDecimal(long long value);

// The one table of the program, read on first use.
CInit &ResolutionTable();

}  // namespace hvcontrol::access
