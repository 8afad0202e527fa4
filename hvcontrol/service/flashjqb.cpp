// "Firmware update of a crate monitoring unit" dialog (placeholder form).
#include "flashjqb.h"

TJQBflash *JQBflash = nullptr;

TJQBflash::TJQBflash(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("JQBflash"), QStringLiteral("Firmware update of a crate monitoring unit"), 0, parent)
{
}
