// 8-channel 24-bit voltage and current module window.
#include "hvviset8chf.h"

THV658xxx *HV658xxx = nullptr;

namespace {
constexpr hvcontrol::ModuleWindowTraits kTraits{
    .id = hvcontrol::access::ModuleWindowId::HV658xxx,
    .objectName = "HV658xxx",
    .caption = "CAN control of ovra Multi-Channel High Voltage modules",
    .scrPair = 14,
    .channelCount = 8,
    .voltageBits = 24,
    .currentBits = 24,
    .activeIntervalMs = 120,
    .inactiveIntervalMs = 120,
};
}  // namespace

THV658xxx::THV658xxx(QWidget *parent) : hvcontrol::ModuleWindowOf<THVModul244SHP>(kTraits, parent) {}
