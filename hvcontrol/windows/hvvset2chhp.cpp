// Two-channel high-precision NIM module window (placeholder form).
#include "hvvset2chhp.h"

#include "access/nim2hp.h"

THV736xxx *HV736xxx = nullptr;

THV736xxx::THV736xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVNIM2HP>(hvcontrol::access::ModuleWindowId::HV736xxx, QStringLiteral("HV736xxx"), QStringLiteral("Two-channel high-precision NIM module"), 8, 240, 280,
                                      false, parent)
{
}

hvcontrol::access::CommandObject *THV736xxx::shownCommandObject() const { return GetModule(); }
