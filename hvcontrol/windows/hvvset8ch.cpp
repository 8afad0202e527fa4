// 8-channel high-voltage module window (placeholder form).
#include "hvvset8ch.h"

#include "access/modul24shp.h"

THV639xxx *HV639xxx = nullptr;

THV639xxx::THV639xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVModul24SHP>(hvcontrol::access::ModuleWindowId::HV639xxx, QStringLiteral("HV639xxx"), QStringLiteral("8-channel high-voltage module"), 3, 140, 180,
                                      false, parent)
{
}

hvcontrol::access::CommandObject *THV639xxx::shownCommandObject() const { return GetModule(); }
