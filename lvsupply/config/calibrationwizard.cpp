// The calibration wizard: records, averaged readings, the two calibrations and the wizard's controls.
#include "calibrationwizard.h"

#include "areawriter.h"
#include "channeldialog.h"
#include "channels.h"
#include "dialogutilities.h"
#include "syslog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <limits>

namespace lvsupply {

namespace {

// A row of the wizard: its Real edit, its ADC (or Nominal) edit, its Sto button (0: none) and the point.
struct WizardRow {
    const char *label;
    int real;
    int adc;
    int sto;
    CalRecord record;
    // Chooses the half of the record that the row shows and stores. The high row also carries the
    // record's Cal button, so each record gets one.
    bool high;
    // Rows with false are not built on product 17, so code that walks the table to reach controls
    // has to skip them as well.
    bool allProducts;
};
constexpr WizardRow kRows[] = {
    {"Sense Voltage (low)", 1054, 1086, 1107, CalRecord::uSense, false, true},
    {"Sense Voltage (high)", 1056, 1087, 1108, CalRecord::uSense, true, true},
    {"Terminal Voltage (low)", 1059, 1088, 1109, CalRecord::uModule, false, false},
    {"Terminal Voltage (high)", 1061, 1089, 1110, CalRecord::uModule, true, false},
    {"Current (low)", 1062, 1090, 1111, CalRecord::iModule, false, true},
    {"Current (high)", 1063, 1091, 1112, CalRecord::iModule, true, true},
    {"UNominal (low)", 1060, 1092, 0, CalRecord::uSet, false, false},
    {"UNominal (high)", 1066, 1093, 0, CalRecord::uSet, true, false},
    {"INominal (low)", 1067, 1094, 0, CalRecord::iSet, false, false},
    {"INominal (high)", 1068, 1095, 0, CalRecord::iSet, true, false},
};

// The Cal button of each record, the fields it writes and which kind of calibration it is.
struct CalTarget {
    int button;
    CalRecord record;
    SysField gain;
    SysField offset;
    bool current;   // current exponent, else voltage exponent
    bool setValue;  // set-value calibration, else measurement calibration
    bool allProducts;
    const char *name;
};
// Each record has one entry, which targetOf relies on. The points of uSet and iSet are not
// captured by buttons of their own: storing the sense voltage fills uSet, and storing the current
// fills iSet.
constexpr CalTarget kTargets[] = {
    {1113, CalRecord::uSense, SysField::calUSenGain, SysField::calUSenOffset, false, false, true, "Sense Voltage"},
    {1114, CalRecord::uModule, SysField::calUModGain, SysField::calUModOffset, false, false, false, "Terminal Voltage"},
    {1115, CalRecord::iModule, SysField::calIModGain, SysField::calIModOffset, true, false, true, "Current"},
    {1120, CalRecord::uSet, SysField::calUSetGain, SysField::calUSetOffset, false, true, false, "UNominal"},
    {1121, CalRecord::iSet, SysField::calISetGain, SysField::calISetOffset, true, true, false, "INominal"},
};

constexpr int kAllLow = 1128;
constexpr int kAllHigh = 1065;

const CalTarget *targetOf(CalRecord r)
{
    for (const CalTarget &t : kTargets)
        if (t.record == r)
            return &t;
    return nullptr;
}

// New gain and offset from a slope s > 0 and the new physical offset; refuses what the fields cannot hold.
std::optional<CalibrationResult> result(double gain, double physicalOffset, int e, std::string *why)
{
    // Tested before the conversion to an integer, with the half that rounding can add: 65535.4
    // passes, while 65535.5 would reach 65536 and is refused.
    if (!std::isfinite(gain) || gain + 0.5 >= 65536.0) {
        *why = "the new gain does not fit 0...65535";
        return std::nullopt;
    }
    const int g = RoundScaledUnsigned(gain, 0);
    // A gain of 0 must not reach the module: both calibrations scale the gain already stored, so
    // later ones could only produce 0 again.
    if (g == 0) {
        *why = "the new gain would be 0";
        return std::nullopt;
    }
    if (!std::isfinite(physicalOffset)) {
        *why = "the new offset is not a number";
        return std::nullopt;
    }
    // The rounded value stays an int until its range is tested; narrowed at once, 32768 would turn
    // into -32768 and pass.
    const int o = RoundScaled(physicalOffset, e);
    if (o < std::numeric_limits<std::int16_t>::min() || o > std::numeric_limits<std::int16_t>::max()) {
        *why = "the new offset does not fit its field";
        return std::nullopt;
    }
    return CalibrationResult{std::uint16_t(g), std::int16_t(o)};
}

// The slope of two points: refused when the points coincide or it is not positive and finite (a reversed
// pair would otherwise write a gain of 0).
std::optional<double> slope(double dReal, double dOther, const char *other, std::string *why)
{
    // Tested before the division below. Records start with all zeros, so Cal pressed before any
    // points are stored ends here.
    if (dOther == 0) {
        *why = std::string("the low and high ") + other + " values are equal";
        return std::nullopt;
    }
    if (dReal == 0) {
        *why = "the low and high Real values are equal";
        return std::nullopt;
    }
    const double s = dReal / dOther;
    // Written as !(s > 0) so that a NaN is refused too. Points entered with low and high exchanged
    // on both sides still pass, since two negative differences give a positive slope: -4 / -8 is
    // 0.5.
    if (!std::isfinite(s) || !(s > 0)) {
        *why = "the points give no positive slope";
        return std::nullopt;
    }
    return s;
}

}  // namespace

std::array<CalibrationPoints, std::size_t(CalRecord::Count)> &calibrationRecords()
{
    // Created on first use and shared by every wizard, so a new wizard finds the points of the
    // previous one.
    static std::array<CalibrationPoints, std::size_t(CalRecord::Count)> records;
    return records;
}

CalibrationPoints &calibrationRecord(CalRecord r)
{
    return calibrationRecords()[std::size_t(r)];
}

void CalibrationAverages::feed(int channel, const MEASURE_0 &m)
{
    feed(channel, m.uSense, m.uModule, m.iModule);
}

void CalibrationAverages::feed(int channel, std::int16_t uSense, std::int16_t uModule, std::int16_t iModule)
{
    // Resetting the count is enough to forget the other channel: old values stay in the slots, but
    // the sum below reads only the first m_filled of them.
    if (channel != m_channel) {
        m_channel = channel;
        m_filled = 0;
    }
    const std::int16_t values[3] = {uSense, uModule, iModule};
    m_filled = std::min(m_filled + 1, kSlots);
    for (int q = 0; q < 3; ++q) {
        auto &h = m_history[std::size_t(q)];
        // Moves the history one slot towards the end, dropping the oldest value and freeing slot 0
        // for the newest. The ranges overlap, so the copy has to run from the back.
        std::move_backward(h.begin(), h.end() - 1, h.end());
        h[0] = values[q];
        long sum = 0;
        for (int i = 0; i < m_filled; ++i)
            sum += h[std::size_t(i)];
        // Dividing by the filled slots makes the average usable from the first reading. The
        // division cuts towards zero: readings 10 and 11 give 10, and -10 and -11 give -10.
        m_average[std::size_t(q)] = std::int16_t(sum / m_filled);
    }
}

CalibrationAverages &calibrationAverages()
{
    static CalibrationAverages averages;
    return averages;
}

// The old offset is added back to the low reading, the sum is rescaled, and what exceeds the low
// Real value is the new offset. With Real 1 and 5, ADC 2 and 10, gain 1000, offset 4 and e = -1,
// the slope is 0.5, the gain becomes 500 and the physical offset (2 + 2) × 0.5 - 1 = 1. This holds
// only if the points were captured with the gain and offset passed in.
std::optional<CalibrationResult> measurementCalibration(const CalibrationPoints &p, std::uint16_t gain,
                                                        std::int16_t offset, int e, std::string *why)
{
    const std::optional<double> s = slope(p.realHigh - p.realLow, p.adcHigh - p.adcLow, "ADC", why);
    if (!s)
        return std::nullopt;
    const double newOffset = (p.adcLow + std::ldexp(double(offset), e)) * *s - p.realLow;
    return result((p.realHigh - p.realLow) * gain / (p.adcHigh - p.adcLow), newOffset, e, why);
}

// The gain is divided by the slope here, because an output that rises half as fast as its nominal
// value needs twice the gain. With Real 1 and 5, nominal 4 and 12, gain 1000 and a physical offset
// of 2, the slope is 0.5, the gain becomes 2000 and the offset 2 - (0.5 × 4 - 1) = 1.
std::optional<CalibrationResult> setValueCalibration(const CalibrationPoints &p, std::uint16_t gain,
                                                     std::int16_t offset, int e, std::string *why)
{
    const std::optional<double> s = slope(p.realHigh - p.realLow, p.adcHigh - p.adcLow, "Nominal", why);
    if (!s)
        return std::nullopt;
    const double newOffset = std::ldexp(double(offset), e) - (*s * p.adcLow - p.realLow);
    return result(gain / *s, newOffset, e, why);
}

// ---- the wizard's controls ----

CalibrationWizard::CalibrationWizard(bool product17, QWidget *parent)
    : QGroupBox("Calibration Wizard", parent), m_product17(product17)
{
    setObjectName("CalibrationWizard");
    build();
}

void CalibrationWizard::build()
{
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Real"), 0, 1);
    grid->addWidget(new QLabel("ADC / Nominal"), 0, 2);
    auto button = [this](const char *text, int id) {
        auto *b = named(new QPushButton(text), id);
        // Inside a dialog, Qt makes push buttons auto-default, and Enter in an edit could then
        // press Sto or Cal.
        b->setAutoDefault(false);
        // The button only reports its id. The work waits for action(), so that the edits can be
        // applied to the records first.
        connect(b, &QPushButton::clicked, this, [this, id] { emit buttonClicked(id); });
        return b;
    };
    int row = 1;
    for (const WizardRow &r : kRows) {
        // Skipping before the row counter advances leaves no gap in the grid.
        if (m_product17 && !r.allProducts)
            continue;
        grid->addWidget(new QLabel(r.label), row, 0);
        QLineEdit *real = numberEdit(r.real);
        QLineEdit *adc = numberEdit(r.adc);
        // Captured values only change through Sto; the set-value rows only show.
        adc->setReadOnly(true);
        if (!r.sto)
            real->setReadOnly(true);
        grid->addWidget(real, row, 1);
        grid->addWidget(adc, row, 2);
        if (r.sto)
            grid->addWidget(button("Sto", r.sto), row, 3);
        // The sense, terminal and current rows each get their Cal button beside the high point,
        // the second one to be stored; the set-value records get theirs in the same place.
        if (r.high)
            if (const CalTarget *t = targetOf(r.record))
                grid->addWidget(button("Cal", t->button), row, 4);
        ++row;
    }
    if (m_product17) {
        grid->addWidget(button("All Low", kAllLow), row, 3);
        grid->addWidget(button("All High", kAllHigh), row, 4);
    }
}

// Reads only the measurement records. The set-value rows are display only, and their points come
// from store(). The terminal voltage's own Real edit counts only when the sense voltage edit at
// the same point yields no value.
void CalibrationWizard::apply()
{
    CalibrationPoints &sense = calibrationRecord(CalRecord::uSense);
    CalibrationPoints &terminal = calibrationRecord(CalRecord::uModule);
    CalibrationPoints &current = calibrationRecord(CalRecord::iModule);
    // A Real value typed for the sense voltage holds for the terminal voltage of the same point too.
    if (GetDlgItemDouble(this, 1054, sense.realLow))
        terminal.realLow = sense.realLow;
    else if (!m_product17)
        GetDlgItemDouble(this, 1059, terminal.realLow);
    GetDlgItemDouble(this, 1086, sense.adcLow);
    if (GetDlgItemDouble(this, 1056, sense.realHigh))
        terminal.realHigh = sense.realHigh;
    else if (!m_product17)
        GetDlgItemDouble(this, 1061, terminal.realHigh);
    GetDlgItemDouble(this, 1087, sense.adcHigh);
    // These edits do not exist on product 17, where the terminal voltage rows are not built.
    if (!m_product17) {
        GetDlgItemDouble(this, 1088, terminal.adcLow);
        GetDlgItemDouble(this, 1089, terminal.adcHigh);
    }
    GetDlgItemDouble(this, 1062, current.realLow);
    GetDlgItemDouble(this, 1090, current.adcLow);
    GetDlgItemDouble(this, 1063, current.realHigh);
    GetDlgItemDouble(this, 1091, current.adcHigh);
}

// Also the step that makes the nominal and Real values carried over by store() visible in the
// set-value rows.
void CalibrationWizard::refresh()
{
    for (const WizardRow &r : kRows) {
        if (m_product17 && !r.allProducts)
            continue;
        const CalibrationPoints &p = calibrationRecord(r.record);
        SetDlgItemDouble(this, r.real, r.high ? p.realHigh : p.realLow, "%.3f");
        SetDlgItemDouble(this, r.adc, r.high ? p.adcHigh : p.adcLow, "%.3f");
    }
}

void CalibrationWizard::sample(int channel)
{
    if (channel < 0 || channel >= MAX_GUFS)
        return;
    // Raw readings go into the histories; store() applies the exponents when a point is captured.
    calibrationAverages().feed(channel, Connections::channel[channel].measure0);
}

bool CalibrationWizard::store(CalRecord r, bool high, int channel)
{
    const CalibrationAverages &avg = calibrationAverages();
    // The averages belong to whichever channel was fed last, so after a channel change nothing can
    // be stored until the new channel has been sampled once.
    if (avg.channel() != channel || avg.filled() == 0) {
        RefusalBox("Calibration", "No readings of U%d to store yet", channel);
        return false;
    }
    const KEB &ch = Connections::channel[channel];
    const int ve = ch.voltageExponent, ie = ch.currentExponent;
    CalibrationPoints &p = calibrationRecord(r);
    double &adc = high ? p.adcHigh : p.adcLow;
    // Copies the Real value and the nominal value in use to the set-value record at the same
    // point. The Real value must already be in the record, which is why apply() has to run before
    // a Sto action.
    auto carry = [&](CalRecord setRecord, double nominal) {
        CalibrationPoints &s = calibrationRecord(setRecord);
        (high ? s.realHigh : s.realLow) = high ? p.realHigh : p.realLow;
        (high ? s.adcHigh : s.adcLow) = nominal;
    };
    switch (r) {
    case CalRecord::uSense:
        // Scales the raw average by a power of two: 1500 with exponent -3 gives 187.5.
        adc = std::ldexp(double(avg.uSense()), ve);
        carry(CalRecord::uSet, std::ldexp(double(ch.Unom), ve));
        break;
    case CalRecord::uModule:
        adc = std::ldexp(double(avg.uModule()), ve);
        break;
    case CalRecord::iModule:
        adc = std::ldexp(double(avg.iModule()), ie);
        carry(CalRecord::iSet, std::ldexp(double(ch.Inom), ie));
        break;
    // The set-value records end here: they are filled only through carry, and their rows have no
    // Sto button.
    default:
        return false;
    }
    return true;
}

bool CalibrationWizard::calibrate(CalRecord r, int channel)
{
    const CalTarget *t = targetOf(r);
    if (!t)
        return false;
    const KEB &ch = Connections::channel[channel];
    const int e = t->current ? ch.currentExponent : ch.voltageExponent;
    // Gain and offset are both read before either is written, so the result is computed from one
    // matching pair.
    const auto gain = std::uint16_t(systemValue(channel, t->gain));
    const auto offset = std::int16_t(systemValue(channel, t->offset));
    std::string why;
    const std::optional<CalibrationResult> res =
        t->setValue ? setValueCalibration(calibrationRecord(r), gain, offset, e, &why)
                    : measurementCalibration(calibrationRecord(r), gain, offset, e, &why);
    if (!res) {
        syslog(LOG_WARNING, "calibration of %s, channel %d refused: %s", t->name, channel, why.c_str());
        RefusalBox("Calibration", "%s calibration of U%d refused: %s", t->name, channel, why.c_str());
        return false;
    }
    // Each write reports its own failure; the other one still goes out.
    const bool offsetOk = writeSystemField(channel, t->offset, res->offset);
    // Kept in a variable of its own: joined directly with &&, this write would be skipped after a
    // failed offset write.
    const bool gainOk = writeSystemField(channel, t->gain, res->gain);
    return offsetOk && gainOk;
}

void CalibrationWizard::action(int button, int channel)
{
    // Guards the methods below, which index the channel array without a check of their own.
    if (channel < 0 || channel >= MAX_GUFS || !Connections::channel[channel].present())
        return;
    // Rows without a Sto button hold 0, so the first test keeps a button id of 0 from matching
    // them. The result is dropped because store() has already shown its message.
    for (const WizardRow &r : kRows)
        if (r.sto && r.sto == button)
            return void(store(r.record, r.high, channel));
    for (const CalTarget &t : kTargets)
        if (t.button == button)
            return void(calibrate(t.record, channel));
    if (button == kAllLow) {
        // The && stops after a failed first store, so one missing reading brings up one message,
        // not two.
        store(CalRecord::uSense, false, channel) && store(CalRecord::iModule, false, channel);
    } else if (button == kAllHigh) {
        // Calibrate only with both high points freshly stored.
        if (store(CalRecord::uSense, true, channel) && store(CalRecord::iModule, true, channel)) {
            // The two calibrations are independent: the current is calibrated even when the sense
            // voltage was refused.
            calibrate(CalRecord::uSense, channel);
            calibrate(CalRecord::iModule, channel);
        }
    }
}

}  // namespace lvsupply
