// "Module Status / Control" dialog (placeholder form).
#include "modstatctrl.h"

TModStatCtrlInfo *ModStatCtrlInfo = nullptr;

TModStatCtrlInfo::TModStatCtrlInfo(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("ModStatCtrlInfo"), QStringLiteral("Module Status / Control"), 0, parent)
{
    MdStatTimer = addPollTimer(QStringLiteral("MdStatTimer"), 1000, hvcontrol::access::DialogTimerId::MdStatTimer);
}
