// Two-channel NIM module window.
#include "hvvset2chstd.h"

THV720xxx *HV720xxx = nullptr;

namespace {
constexpr hvcontrol::ModuleWindowTraits kTraits{
    .id = hvcontrol::access::ModuleWindowId::HV720xxx,
    .objectName = "HV720xxx",
    .caption = "CAN Control of ovra WXK / ZXR standard modules",
    .scrPair = 7,
    .channelCount = 2,
    .voltageBits = 16,
    .currentBits = 16,
    .activeIntervalMs = 100,
    .inactiveIntervalMs = 100,
};
}  // namespace

THV720xxx::THV720xxx(QWidget *parent) : hvcontrol::ModuleWindowOf<THVNIM2Std>(kTraits, parent) {}
