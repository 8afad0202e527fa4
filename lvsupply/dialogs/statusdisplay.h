// The measurement and status display of a channel, shared by the measurement dialog and the output
// configuration dialog: fills whichever of the controls 1086..1097 the dialog has.
#pragma once

#include <cstdint>
#include <string>

class KEB;
class QWidget;

namespace xakvo {

// 1086: "OFF", "ON", "INHIBIT" or "ILLEGAL" by the inhibit and on bits, with ", Voltage rising" /
// ", Voltage falling".
std::string stateText(std::uint16_t status);
// 1087: one line per set error/status bit, most severe first; empty when none is set.
std::string flagList(std::uint16_t status);

// Writes 1086, 1087, 1088 (sense voltage), 1091 (terminal voltage or " OK "/"FAIL"), 1092 (current),
// 1095/1096 (load and module power, 0 when negative), 1097 (temperature or " OK "/"FAIL").
void ShowChannelStatus(QWidget *dialog, const KEB &channel);

}  // namespace xakvo
