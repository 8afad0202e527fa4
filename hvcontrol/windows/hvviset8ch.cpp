// 8-channel voltage and current module window.
#include "hvviset8ch.h"

THV650xxx *HV650xxx = nullptr;

THV650xxx::THV650xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVModul8Std>(hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV650xxx), parent)
{
}
