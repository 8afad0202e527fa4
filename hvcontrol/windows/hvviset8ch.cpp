// 8-channel voltage and current module window (placeholder form).
#include "hvviset8ch.h"

#include "access/modul8std.h"

THV650xxx *HV650xxx = nullptr;

THV650xxx::THV650xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVModul8Std>(hvcontrol::access::ModuleWindowId::HV650xxx, QStringLiteral("HV650xxx"), QStringLiteral("8-channel voltage and current module"), 5, 180, 220,
                                      false, parent)
{
}

hvcontrol::access::CommandObject *THV650xxx::shownCommandObject() const { return GetModule(); }
