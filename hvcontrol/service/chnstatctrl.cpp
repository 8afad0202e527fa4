// "Channel Status / Control" dialog (placeholder form).
#include "chnstatctrl.h"

TChnStatCtrlInfo *ChnStatCtrlInfo = nullptr;

TChnStatCtrlInfo::TChnStatCtrlInfo(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("ChnStatCtrlInfo"), QStringLiteral("Channel Status / Control"), 0, parent)
{
    ChStatTimer = addPollTimer(QStringLiteral("ChStatTimer"), 1000, hvcontrol::access::DialogTimerId::ChStatTimer);
}
