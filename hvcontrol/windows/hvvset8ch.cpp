// 8-channel high-voltage module window.
#include "hvvset8ch.h"

THV639xxx *HV639xxx = nullptr;

THV639xxx::THV639xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVModul24SHP>(hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV639xxx), parent)
{
}
