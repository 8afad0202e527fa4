// 8-channel 24-bit voltage and current module window.
#include "hvviset8chf.h"

THV658xxx *HV658xxx = nullptr;

THV658xxx::THV658xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVModul244SHP>(hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV658xxx), parent)
{
}
