// VME multi-channel module window.
#include "vmecanhviset12ch.h"

THV690xxx *HV690xxx = nullptr;

namespace {
constexpr hvcontrol::ModuleWindowTraits kTraits{
    .id = hvcontrol::access::ModuleWindowId::HV690xxx,
    .objectName = "HV690xxx",
    .caption = "CAN control of ovra Multi-Channel High Voltage modules",
    .scrPair = 15,
    .channelCount = 8,
    .voltageBits = 32,
    .currentBits = 32,
    .activeIntervalMs = 60,
    .inactiveIntervalMs = 60,
};
}  // namespace

THV690xxx::THV690xxx(QWidget *parent) : hvcontrol::ModuleWindowOf<THVMod24f>(kTraits, parent) {}
