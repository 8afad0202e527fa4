// "Status group" dialog.
#include "statgroup.h"

TStatGrp *StatGrp = nullptr;

TStatGrp::TStatGrp(QWidget *parent) : hvcontrol::GroupDialogOf<1>(parent) {}
