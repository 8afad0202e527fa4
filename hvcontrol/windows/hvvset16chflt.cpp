// 16-channel module, object command set window.
#include "hvvset16chflt.h"

THV638xxxf *HV638xxxf = nullptr;

namespace {
constexpr hvcontrol::ModuleWindowTraits kTraits{
    .id = hvcontrol::access::ModuleWindowId::HV638xxxf,
    .objectName = "HV638xxxf",
    .caption = "CAN control of ovra Multi-Channel High Voltage modules",
    .scrPair = 16,
    .channelCount = 16,
    .voltageBits = 32,
    .currentBits = 32,
    .activeIntervalMs = 30,
    .inactiveIntervalMs = 300,
};
}  // namespace

THV638xxxf::THV638xxxf(QWidget *parent) : hvcontrol::ModuleWindowOf<THVMod24f>(kTraits, parent) {}
