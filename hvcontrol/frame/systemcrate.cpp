// "JQB crate monitoring unit" dialog (placeholder form).
#include "systemcrate.h"

TCrateContr *CrateContr = nullptr;

TCrateContr::TCrateContr(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("CrateContr"), QStringLiteral("JQB crate monitoring unit"), 10, parent)
{
    CrateParamRefresh = addPollTimer(QStringLiteral("CrateParamRefresh"), 500);
}
