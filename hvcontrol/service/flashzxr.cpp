// "Firmware update of a module" dialog (placeholder form).
#include "flashzxr.h"

TZXRflash *ZXRflash = nullptr;

TZXRflash::TZXRflash(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("ZXRflash"), QStringLiteral("Firmware update of a module"), 0, parent),
      hvcontrol::Provides<hvcontrol::ModuleFirmwarePort>(this)
{
}
