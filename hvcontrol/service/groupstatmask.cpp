// "Group status mask" dialog (placeholder form).
#include "groupstatmask.h"

TGroupStatusMask *GroupStatusMask = nullptr;

TGroupStatusMask::TGroupStatusMask(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("GroupStatusMask"), QStringLiteral("Group status mask"), 0, parent),
      hvcontrol::Provides<hvcontrol::GroupStatusMaskPort>(this)
{
}
