// "Hardware limits" dialog (placeholder form).
#include "hwcvlimit.h"

THWLim *HWLim = nullptr;

THWLim::THWLim(QWidget *parent) : hvcontrol::ModuleKindDialog<hvcontrol::HardwareLimitsPort>(QStringLiteral("HWLim"), QStringLiteral("Hardware limits"), 0, parent)
{
    Timer1 = addPollTimer(QStringLiteral("Timer1"), 50, hvcontrol::access::DialogTimerId::HWLimTimer1);
}
