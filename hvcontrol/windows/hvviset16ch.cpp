// 16-channel I/O card window (placeholder form).
#include "hvviset16ch.h"

#include "access/modulio.h"

THV613xxx *HV613xxx = nullptr;

THV613xxx::THV613xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVModulIOStd>(hvcontrol::access::ModuleWindowId::HV613xxx, QStringLiteral("HV613xxx"), QStringLiteral("16-channel I/O card"), 6, 200, 240,
                                      false, parent)
{
}

unsigned char THV613xxx::GetSequenceChannel() const
{
    return selectedChannel < 6 ? static_cast<unsigned char>(selectedChannel & ~1u) : 6;
}

hvcontrol::access::CommandObject *THV613xxx::shownCommandObject() const { return GetModule(); }
