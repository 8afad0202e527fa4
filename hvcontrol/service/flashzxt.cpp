// "Firmware update of an object-based module" dialog (placeholder form).
#include "flashzxt.h"

TZXTFlash *ZXTFlash = nullptr;

TZXTFlash::TZXTFlash(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("ZXTFlash"), QStringLiteral("Firmware update of an object-based module"), 0, parent),
      Provides<hvcontrol::ObjectFirmwarePort>(this)
{
}
