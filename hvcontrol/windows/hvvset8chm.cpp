// 8-channel high-voltage module with channel nominal values window.
#include "hvvset8chm.h"

THV639xx3 *HV639xx3 = nullptr;

namespace {
constexpr hvcontrol::ModuleWindowTraits kTraits{
    .id = hvcontrol::access::ModuleWindowId::HV639xx3,
    .objectName = "HV639xx3",
    .caption = "CAN control of ovra Multi-Channel Multi-Voltage modules",
    .scrPair = 4,
    .channelCount = 8,
    .voltageBits = 24,
    .currentBits = 24,
    .activeIntervalMs = 100,
    .inactiveIntervalMs = 100,
};
}  // namespace

THV639xx3::THV639xx3(QWidget *parent) : hvcontrol::ModuleWindowOf<THVModul24SHP>(kTraits, parent) {}
