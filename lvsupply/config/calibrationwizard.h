// The calibration wizard of the Output Calibration dialog: two-point calibration of one channel's sense
// voltage, terminal voltage and current measurements and of its voltage and current set values.
//
// The operator sets the output to a low and a high point, types what an external instrument measures
// ("Real") and stores ("Sto") the channel's own averaged reading ("ADC") and, for the set-value records,
// the nominal value in use; "Cal" computes a new gain and offset and writes both (offset first).
#pragma once

#include "areafields.h"

#include <QGroupBox>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct MEASURE_0;

namespace lvsupply {

// Two points of one quantity; for the set-value records adcLow/adcHigh hold the nominal values.
struct CalibrationPoints {
    double realLow = 0;
    double adcLow = 0;
    double realHigh = 0;
    double adcHigh = 0;
};

enum class CalRecord : std::uint8_t { uSense, uModule, iModule, uSet, iSet, Count };

// The five records, kept for the program's lifetime (captured points survive closing the dialog and
// changing the channel).
std::array<CalibrationPoints, std::size_t(CalRecord::Count)> &calibrationRecords();
CalibrationPoints &calibrationRecord(CalRecord r);

// Ten-slot histories of the raw sense voltage, terminal voltage and current of one channel. They start
// again when fed from another channel, so an average never mixes channels; it covers the slots filled
// since (integer division, as a signed 16-bit value).
class CalibrationAverages {
public:
    static constexpr int kSlots = 10;
    void feed(int channel, const MEASURE_0 &measure);
    void feed(int channel, std::int16_t uSense, std::int16_t uModule, std::int16_t iModule);
    std::int16_t uSense() const { return m_average[0]; }
    std::int16_t uModule() const { return m_average[1]; }
    std::int16_t iModule() const { return m_average[2]; }
    int filled() const { return m_filled; }
    int channel() const { return m_channel; }

private:
    int m_channel = -1;
    int m_filled = 0;
    std::array<std::array<std::int16_t, kSlots>, 3> m_history{};
    std::array<std::int16_t, 3> m_average{};
};
CalibrationAverages &calibrationAverages();

// New gain and raw offset of a calibration, or the reason it is refused (equal points, a slope that is
// not positive and finite, a result that does not fit its 16-bit field).
struct CalibrationResult {
    std::uint16_t gain = 0;
    std::int16_t offset = 0;
};
// Measurement: s = (realHigh - realLow) / (adcHigh - adcLow); gain = s × gain; offset (physical) =
// (adcLow + offset × 2^e) × s - realLow.
std::optional<CalibrationResult> measurementCalibration(const CalibrationPoints &p, std::uint16_t gain,
                                                        std::int16_t offset, int e, std::string *why);
// Set value: s = (realHigh - realLow) / (nominalHigh - nominalLow); gain = gain / s; offset (physical) =
// offset × 2^e - (s × nominalLow - realLow).
std::optional<CalibrationResult> setValueCalibration(const CalibrationPoints &p, std::uint16_t gain,
                                                     std::int16_t offset, int e, std::string *why);

// The wizard's rows and buttons inside the dialog. Control ids are the dialog's: Real edits 1054, 1056,
// 1059, 1061, 1062, 1063, 1060, 1066, 1067, 1068; ADC and Nominal edits 1086..1095 (read-only); Sto 1107..1112;
// Cal 1113..1115, 1120, 1121; on product 17 only the sense-voltage and current rows and "All Low" (1128),
// "All High" (1065).
class CalibrationWizard : public QGroupBox {
    Q_OBJECT
public:
    CalibrationWizard(bool product17, QWidget *parent = nullptr);

    // First step of the dialog's apply: the Real (and ADC) edits into the records, with the Real values of
    // the sense voltage carried over to the terminal voltage.
    void apply();
    // Shows every record with "%.3f".
    void refresh();
    // After every poll: one reading of the channel into the histories.
    void sample(int channel);
    // The action of a wizard button for the channel (the dialog applies before and refreshes after).
    void action(int button, int channel);

signals:
    void buttonClicked(int id);

private:
    void build();
    // False (with a message) when nothing was stored or written.
    bool store(CalRecord r, bool high, int channel);
    bool calibrate(CalRecord r, int channel);

    bool m_product17;
};

}  // namespace lvsupply
