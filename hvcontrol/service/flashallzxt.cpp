// "Firmware update of all object-based modules" dialog (placeholder form).
#include "flashallzxt.h"

TFlashAllZXTs *FlashAllZXTs = nullptr;

TFlashAllZXTs::TFlashAllZXTs(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("FlashAllZXTs"), QStringLiteral("Firmware update of all object-based modules"), 0, parent)
{
}
