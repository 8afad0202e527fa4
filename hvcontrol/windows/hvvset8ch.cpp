// 8-channel high-voltage module window.
#include "hvvset8ch.h"

THV639xxx *HV639xxx = nullptr;

namespace {
constexpr hvcontrol::ModuleWindowTraits kTraits{
    .id = hvcontrol::access::ModuleWindowId::HV639xxx,
    .objectName = "HV639xxx",
    .caption = "CAN control of ovra Multi-Channel High Voltage modules",
    .scrPair = 3,
    .channelCount = 8,
    .voltageBits = 24,
    .currentBits = 24,
    .activeIntervalMs = 100,
    .inactiveIntervalMs = 100,
};
}  // namespace

THV639xxx::THV639xxx(QWidget *parent) : hvcontrol::ModuleWindowOf<THVModul24SHP>(kTraits, parent) {}
