// 16-channel high-voltage module window.
#include "hvvset16ch.h"

THV638xxx *HV638xxx = nullptr;

THV638xxx::THV638xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVModul16Std>(hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV638xxx), parent)
{
}
