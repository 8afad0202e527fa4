// 8-channel high-voltage module with channel nominal values window.
#include "hvvset8chm.h"

THV639xx3 *HV639xx3 = nullptr;

THV639xx3::THV639xx3(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVModul24SHP>(hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV639xx3), parent)
{
}
