// 16-channel I/O card window.
#include "hvviset16ch.h"

THV613xxx *HV613xxx = nullptr;

THV613xxx::THV613xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVModulIOStd>(hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV613xxx), parent)
{
}

unsigned char THV613xxx::GetSequenceChannel() const
{
    return selectedChannel < 6 ? static_cast<unsigned char>(selectedChannel & ~1u) : 6;
}
