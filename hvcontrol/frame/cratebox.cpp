// "Connected crates which has been scanned!" dialog (placeholder form).
#include "cratebox.h"

TCrateWin *CrateWin = nullptr;

TCrateWin::TCrateWin(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("CrateWin"), QStringLiteral("Connected crates which has been scanned!"), 11, parent)
{
}
