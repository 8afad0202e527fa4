// 16-channel high-voltage module window.
#include "hvvset16ch.h"

THV638xxx *HV638xxx = nullptr;

namespace {
constexpr hvcontrol::ModuleWindowTraits kTraits{
    .id = hvcontrol::access::ModuleWindowId::HV638xxx,
    .objectName = "HV638xxx",
    .caption = "CAN control of ovra Multi-Channel High Voltage modules",
    .scrPair = 2,
    .channelCount = 16,
    .voltageBits = 16,
    .currentBits = 16,
    .activeIntervalMs = 60,
    .inactiveIntervalMs = 300,
    .refreshWorker = true,
};
}  // namespace

THV638xxx::THV638xxx(QWidget *parent) : hvcontrol::ModuleWindowOf<THVModul16Std>(kTraits, parent) {}
