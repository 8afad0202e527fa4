// 8-channel voltage and current module window.
#include "hvviset8ch.h"

THV650xxx *HV650xxx = nullptr;

namespace {
constexpr hvcontrol::ModuleWindowTraits kTraits{
    .id = hvcontrol::access::ModuleWindowId::HV650xxx,
    .objectName = "HV650xxx",
    .caption = "CAN control of ovra Multi-Channel High Voltage modules",
    .scrPair = 5,
    .channelCount = 8,
    .voltageBits = 16,
    .currentBits = 16,
    .activeIntervalMs = 120,
    .inactiveIntervalMs = 120,
};
}  // namespace

THV650xxx::THV650xxx(QWidget *parent) : hvcontrol::ModuleWindowOf<THVModul8Std>(kTraits, parent) {}
