// Two-channel high-precision NIM module window.
#include "hvvset2chhp.h"

THV736xxx *HV736xxx = nullptr;

namespace {
constexpr hvcontrol::ModuleWindowTraits kTraits{
    .id = hvcontrol::access::ModuleWindowId::HV736xxx,
    .objectName = "HV736xxx",
    .caption = "CAN Control of ovra WXK high precision modules",
    .scrPair = 8,
    .channelCount = 2,
    .voltageBits = 24,
    .currentBits = 24,
    .activeIntervalMs = 100,
    .inactiveIntervalMs = 100,
};
}  // namespace

THV736xxx::THV736xxx(QWidget *parent) : hvcontrol::ModuleWindowOf<THVNIM2HP>(kTraits, parent) {}
