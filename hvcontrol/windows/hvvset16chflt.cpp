// 16-channel module, object command set window.
#include "hvvset16chflt.h"

THV638xxxf *HV638xxxf = nullptr;

THV638xxxf::THV638xxxf(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVMod24f>(hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV638xxxf), parent)
{
}
