// 16-channel high-voltage module window (placeholder form).
#include "hvvset16ch.h"

#include "access/modul16std.h"

THV638xxx *HV638xxx = nullptr;

THV638xxx::THV638xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVModul16Std>(hvcontrol::access::ModuleWindowId::HV638xxx, QStringLiteral("HV638xxx"), QStringLiteral("16-channel high-voltage module"), 2, 120, 160,
                                      true, parent)
{
}

hvcontrol::access::CommandObject *THV638xxx::shownCommandObject() const { return GetModule(); }
