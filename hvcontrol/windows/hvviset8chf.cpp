// 8-channel 24-bit voltage and current module window (placeholder form).
#include "hvviset8chf.h"

#include "access/modul244shp.h"

THV658xxx *HV658xxx = nullptr;

THV658xxx::THV658xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVModul244SHP>(hvcontrol::access::ModuleWindowId::HV658xxx, QStringLiteral("HV658xxx"), QStringLiteral("8-channel 24-bit voltage and current module"), 14, 260, 300,
                                      true, parent)
{
}

hvcontrol::access::CommandObject *THV658xxx::shownCommandObject() const { return GetModule(); }
