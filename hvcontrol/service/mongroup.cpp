// "Monitoring group" dialog.
#include "mongroup.h"

TMonGrp *MonGrp = nullptr;

TMonGrp::TMonGrp(QWidget *parent) : hvcontrol::GroupDialogOf<2>(parent) {}
