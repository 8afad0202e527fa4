// The measurement and status display of a channel.
#include "statusdisplay.h"

#include "channels.h"
#include "dialogutilities.h"

#include <QWidget>

namespace xakvo {

namespace {
// Turns a channel's status word and raw measurements into the texts of the dialog's display
// fields. ShowChannelStatus takes both from the channel object, scales voltages and current with
// the channel's own conversions, and has stateText and flagList word the status. Nothing is kept
// between calls, so each call writes the fields afresh.
constexpr std::int16_t kRawOk = -32768;  // the module reports "fine" instead of a value
constexpr std::int16_t kRawFail = 32767;
}  // namespace

std::string stateText(std::uint16_t status)
{
    static const char *const kStates[] = {"OFF", "ON", "INHIBIT", "ILLEGAL"};
    // The inhibit bit adds 2 and the on bit adds 1 to the index, so both together give 3,
    // "ILLEGAL". The order of kStates must follow this sum.
    std::string s = kStates[((status & STATUS_INHIBIT) ? 2 : 0) | ((status & STATUS_ON) ? 1 : 0)];
    if (status & STATUS_UP)
        s += ", Voltage rising";
    if (status & STATUS_DOWN)
        s += ", Voltage falling";
    return s;
}

std::string flagList(std::uint16_t status)
{
    // The order of the rows is the order of the lines shown. A text carries its own newline, since
    // the loop adds none.
    static const struct {
        std::uint16_t bit;
        const char *text;
    } kLines[] = {
        {STATUS_USEN_MIN, "Sense Voltage too LOW\n"},     {STATUS_USEN_MAX, "Sense Voltage too HIGH\n"},
        {STATUS_UMOD_MAX, "Terminal Voltage too HIGH\n"}, {STATUS_IMOD_MAX, "Current too HIGH\n"},
        {STATUS_TEMP, "Temperature too HIGH\n"},          {STATUS_POWER, "Power too HIGH\n"},
        {STATUS_RESERVED_ERROR, "Reserved Error Flag\n"}, {STATUS_TIMEOUT, "Communication Timeout\n"},
        {STATUS_SELFTEST, "Self Test Failed!\n"},         {STATUS_SYNC, "Internal: Synchronized\n"},
        {STATUS_RESERVED, "Reserved Status Flag!\n"},
    };
    std::string s;
    for (const auto &l : kLines)
        if (status & l.bit)
            s += l.text;
    return s;
}

void ShowChannelStatus(QWidget *dialog, const KEB &channel)
{
    const MEASURE_0 &m0 = channel.measure0;
    const double uSense = channel.rawToVoltage(m0.uSense);
    const double uModule = channel.rawToVoltage(m0.uModule);
    const double current = channel.rawToCurrent(m0.iModule);

    SetDlgItemTextF(dialog, 1086, "%s", stateText(m0.status).c_str());
    SetDlgItemTextF(dialog, 1087, "%s", flagList(m0.status).c_str());
    SetDlgItemTextF(dialog, 1088, "%.3f", uSense);
    // The marker is compared on the raw value, because after scaling it would look like an
    // ordinary voltage.
    if (m0.uModule == kRawOk)
        SetDlgItemTextF(dialog, 1091, " OK ");
    else if (m0.uModule == kRawFail)
        SetDlgItemTextF(dialog, 1091, "FAIL");
    else
        SetDlgItemTextF(dialog, 1091, "%.3f", uModule);
    SetDlgItemTextF(dialog, 1092, "%.3f", current);
    const double loadPower = uSense * current;
    // The module power uses the scaled raw value even when the field shows " OK " or "FAIL".
    const double modulePower = uModule * current;
    // Without the clamp a tiny negative current would show as "-0.0": 5 V × -0.002 A is -0.01 W.
    SetDlgItemTextF(dialog, 1095, "%.1f", loadPower < 0 ? 0.0 : loadPower);
    SetDlgItemTextF(dialog, 1096, "%.1f", modulePower < 0 ? 0.0 : modulePower);
    const std::int16_t t = channel.measure1.temperature;
    if (t == kRawOk)
        SetDlgItemTextF(dialog, 1097, " OK ");
    else if (t == kRawFail)
        SetDlgItemTextF(dialog, 1097, "FAIL");
    else
        SetDlgItemTextF(dialog, 1097, "%d", int(t));
}

}  // namespace xakvo
