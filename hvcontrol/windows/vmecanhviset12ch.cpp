// VME multi-channel module window (placeholder form).
#include "vmecanhviset12ch.h"

#include "access/mod24f.h"

THV690xxx *HV690xxx = nullptr;

THV690xxx::THV690xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVMod24f>(hvcontrol::access::ModuleWindowId::HV690xxx, QStringLiteral("HV690xxx"), QStringLiteral("VME multi-channel module"), 15, 280, 320,
                                      false, parent)
{
}

hvcontrol::access::CommandObject *THV690xxx::shownCommandObject() const { return GetModule(); }
