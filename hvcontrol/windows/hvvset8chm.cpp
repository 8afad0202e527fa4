// 8-channel high-voltage module with channel nominal values window (placeholder form).
#include "hvvset8chm.h"

#include "access/modul24shp.h"

THV639xx3 *HV639xx3 = nullptr;

THV639xx3::THV639xx3(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVModul24SHP>(hvcontrol::access::ModuleWindowId::HV639xx3, QStringLiteral("HV639xx3"), QStringLiteral("8-channel high-voltage module with channel nominal values"), 4, 160, 200,
                                      false, parent)
{
}

hvcontrol::access::CommandObject *THV639xx3::shownCommandObject() const { return GetModule(); }
