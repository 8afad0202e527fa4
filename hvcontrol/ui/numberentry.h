// Number entry of the module windows: the decimal-separator rule, the conversions of typed texts (with the
// platform's messages for texts that are no number) and the rejection box. Every row field and value
// dialog of every module window goes through here.
#pragma once

#include <QChar>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace platform {
struct InputRequest;
}

namespace hvcontrol {

// The user's decimal separator ('.' or ',').
QChar localeDecimalSeparator();
// Makes a typed number readable with the given separator: with '.', the first ',' becomes '.'; then, with
// ',', the first '.' becomes ','. Only the first occurrence is replaced.
QString applySeparatorRule(QString text, QChar separator);

// The result of a text-to-number conversion: the value, or the message the platform's conversion gives.
struct Conversion {
    std::optional<double> value;
    QString error;  // "'x' is not a valid floating point value." / "... integer value."
    bool ok() const { return value.has_value(); }
};
// Floating-point text with the given decimal separator (blanks around it allowed, no group separators,
// no infinities); anything else, the empty text included, fails.
Conversion parseFloat(const QString &text, QChar separator);
// Whole number (sign and decimal digits, blanks around it allowed) within [min, max].
Conversion parseInteger(const QString &text, qint64 min, qint64 max);
// Leading sign and digits of a text, after any leading blanks, as a number (0 when there are none); never
// narrowed.
qint64 leadingInteger(const QString &text);
// Text of a number in the platform's general form with the user's separator (15 significant digits).
QString generalFloatText(double value, QChar separator);

// Shows a conversion's error message in the error box of the program.
void showConversionError(const Conversion &c);
// The rejection of a value: the default beep, then a box with the text under test and the caption
// "Input value don't match!".
void rejectValue(const QString &text);

// A typed number: the separator rule with the user's separator, then the floating-point conversion. A
// text that is no number shows the conversion's message and gives nothing. ruled: the text after the
// rule (what a refusal shows).
std::optional<double> typedNumber(const QString &text, QString *ruled = nullptr);
// The number box of every value dialog: the typed number with its ruled text, or nothing. Cancel (or
// Escape) is no wrong value: it gives nothing and says nothing, whichever box it closes. stillValid, when
// given, is asked after the box closed: false (e.g. the module left the list meanwhile) gives nothing
// without a refusal.
std::optional<std::pair<double, QString>> askNumber(const platform::InputRequest &request,
                                                    const std::function<bool()> &stillValid = {});

// ---- Raw set values of the classic 16-bit modules (full scale 50000 = nominal) ----
// Every function returns nothing when the value is refused; none divides by a zero nominal value.

constexpr uint32_t kClassicFullScale = 50000;

// Row entry of a set voltage in volts: 0 <= v <= Vn, raw = v * 50000 / Vn rounded half up (single
// precision, as the module firmware expects), never above full scale. A zero nominal refuses.
std::optional<uint16_t> rowVoltageRaw(double volts, uint32_t nominalVolts);
// Row entry of a current-trip threshold in microamperes against the nominal current in nanoamperes.
std::optional<uint16_t> rowCurrentTripRaw(double microamps, uint64_t nominalNanoamps);
// Dialog entry of a set voltage in the display unit 10^exponent V. generalRule: the all-channel dialog
// clamps values just above nominal against Vn div 100 (whole volts) instead of Vn / 100.
std::optional<uint16_t> dialogVoltageRaw(double value, double exponent, uint32_t nominalVolts, bool generalRule);
// Dialog entry of a current trip in the display unit 10^exponent A against the nominal current in nA.
std::optional<uint16_t> dialogCurrentTripRaw(double value, double exponent, uint64_t nominalNanoamps);

// Dialog entry of a set current in the display unit 10^exponent A against the nominal current in nA
// (accepted up to nominal + 0.00005). generalRule: values just above nominal (by less than 1 %) clamp to it.
// A zero nominal current takes only 0, written as 0.
std::optional<uint16_t> dialogSetCurrentRaw(double value, double exponent, uint64_t nominalNanoamps, bool generalRule);

// Ramp speed in display units per second: the raw value before narrowing (it may exceed 16 bits);
// nothing for a zero nominal voltage.
std::optional<double> rampRawUnnarrowed(double value, double exponent, uint32_t nominalVolts);
constexpr bool rampRawAccepted(double raw) { return raw >= 4 && raw <= 40000; }

// First filter notch frequency (Hz) of a filter word; nothing for the word 0.
std::optional<uint32_t> filterFrequency(uint16_t word);
// Filter word for a frequency of 30..100 Hz; nothing otherwise.
std::optional<uint16_t> filterWord(qint64 hertz);

// ---- Raw set values of the 24-bit modules (full scale 10^7 = nominal) ----
// Every function returns nothing when the value is refused; none divides by a zero nominal value (which
// admits the value 0 only, written as raw 0).

constexpr uint32_t kClassicWideFullScale = 10000000;

// Set voltage in volts: 0 <= v <= Vn; f = single(v + stepVolts), a value just above nominal (below
// Vn + clampMargin, default 1 % of Vn) taken as Vn; raw = f * 10^7 / Vn truncated, the product in double
// precision (singleProduct: in single precision).
std::optional<uint32_t> wideVoltageRaw(double volts, uint32_t nominalVolts, double stepVolts, double clampMargin = -1,
                                       bool singleProduct = false);
// The same in volts (row entry) or in the display unit 10^exponent V (dialogs) with a tenth of a raw step
// added and the product in single precision (the 8-channel trip modules). generalRule: the all-channel dialog (a 250 V module adds a fixed 25 uV; the clamp margin is
// Vn / 100 in whole volts).
std::optional<uint32_t> rowVoltageRaw24(double volts, uint32_t nominalVolts);
std::optional<uint32_t> dialogVoltageRaw24(double value, double exponent, uint32_t nominalVolts, bool generalRule);
// Current in the display unit 10^exponent A against the nominal current in nA: 0 <= i <= In + slack (display
// unit); nearNominal takes values between In and 1.01 In as In; raw = single(i) * 10^exponent * 10^7 / In
// + 0.00005, truncated (at most 24 bits).
std::optional<uint32_t> wideDialogCurrentRaw(double value, double exponent, uint64_t nominalNanoamps, double slack,
                                             bool nearNominal);
// Current-trip threshold in a dialog (accepted up to nominal + 0.000005, written as nominal at most).
std::optional<uint32_t> dialogCurrentTripRaw24(double value, double exponent, uint64_t nominalNanoamps);
// Current typed in a row in milliamperes: 0 <= i <= In; rounded to the nearest raw step with the scale
// factor 10^13 held in single precision, as the module firmware was calibrated with it.
std::optional<uint32_t> wideRowCurrentRaw(double milliamps, uint64_t nominalNanoamps);
// Ramp in percent of the nominal voltage per second, 0.03999..10: the 24-bit value (10^-7 of nominal per
// second) or the 16-bit one (2 * 10^-5 of nominal per second).
std::optional<uint32_t> wideRampRaw(double percent, bool longForm);

}  // namespace hvcontrol
