// "Ttrip group" dialog.
#include "trpgroup.h"

TTrpGrp *TrpGrp = nullptr;

TTrpGrp::TTrpGrp(QWidget *parent) : hvcontrol::GroupDialogOf<3>(parent) {}
