// "Firmware update of all modules" dialog (placeholder form).
#include "flashallzxr.h"

TFlashAllZXRs *FlashAllZXRs = nullptr;

TFlashAllZXRs::TFlashAllZXRs(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("FlashAllZXRs"), QStringLiteral("Firmware update of all modules"), 0, parent)
{
}
