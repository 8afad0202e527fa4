// Two-channel NIM module window.
#include "hvvset2chstd.h"

THV720xxx *HV720xxx = nullptr;

THV720xxx::THV720xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVNIM2Std>(hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV720xxx), parent)
{
}
