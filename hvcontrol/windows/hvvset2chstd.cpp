// Two-channel NIM module window (placeholder form).
#include "hvvset2chstd.h"

#include "access/nim2std.h"

THV720xxx *HV720xxx = nullptr;

THV720xxx::THV720xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVNIM2Std>(hvcontrol::access::ModuleWindowId::HV720xxx, QStringLiteral("HV720xxx"), QStringLiteral("Two-channel NIM module"), 7, 220, 260,
                                      false, parent)
{
}

hvcontrol::access::CommandObject *THV720xxx::shownCommandObject() const { return GetModule(); }
