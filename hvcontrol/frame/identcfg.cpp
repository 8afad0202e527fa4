// "Identifier" dialog (placeholder form).
#include "identcfg.h"

TIDCfg *IDCfg = nullptr;

TIDCfg::TIDCfg(QWidget *parent) : hvcontrol::PlaceholderDialog(QStringLiteral("IDCfg"), QStringLiteral("Identifier"), 0, parent)
{
}
