// 16-channel I/O card window.
#include "hvviset16ch.h"

THV613xxx *HV613xxx = nullptr;

namespace {
constexpr hvcontrol::ModuleWindowTraits kTraits{
    .id = hvcontrol::access::ModuleWindowId::HV613xxx,
    .objectName = "HV613xxx",
    .caption = "CAN Control of ovra Multi-Channel I/O cards",
    .scrPair = 6,
    .channelCount = 16,
    .voltageBits = 16,
    .currentBits = 16,
    .activeIntervalMs = 125,
    .inactiveIntervalMs = 125,
};
}  // namespace

THV613xxx::THV613xxx(QWidget *parent) : hvcontrol::ModuleWindowOf<THVModulIOStd>(kTraits, parent) {}

unsigned char THV613xxx::GetSequenceChannel() const
{
    return selectedChannel < 6 ? static_cast<unsigned char>(selectedChannel & ~1u) : 6;
}
