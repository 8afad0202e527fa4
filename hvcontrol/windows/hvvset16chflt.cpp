// 16-channel module, object command set window (placeholder form).
#include "hvvset16chflt.h"

#include "access/mod24f.h"

THV638xxxf *HV638xxxf = nullptr;

THV638xxxf::THV638xxxf(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVMod24f>(hvcontrol::access::ModuleWindowId::HV638xxxf, QStringLiteral("HV638xxxf"), QStringLiteral("16-channel module, object command set"), 16, 300, 340,
                                      false, parent)
{
}

hvcontrol::access::CommandObject *THV638xxxf::shownCommandObject() const { return GetModule(); }
