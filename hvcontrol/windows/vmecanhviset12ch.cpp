// VME multi-channel module window.
#include "vmecanhviset12ch.h"

THV690xxx *HV690xxx = nullptr;

THV690xxx::THV690xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVMod24f>(hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV690xxx), parent)
{
}
