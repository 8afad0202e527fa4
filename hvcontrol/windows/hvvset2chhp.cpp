// Two-channel high-precision NIM module window.
#include "hvvset2chhp.h"

THV736xxx *HV736xxx = nullptr;

THV736xxx::THV736xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVNIM2HP>(hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV736xxx), parent)
{
}
