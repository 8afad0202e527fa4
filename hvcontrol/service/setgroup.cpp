// "Set group" dialog.
#include "setgroup.h"

TSetGrp *SetGrp = nullptr;

// Group definitions shared by the four group dialogs.
std::array<hvcontrol::access::GroupEntry, 32> GroupTable{};

TSetGrp::TSetGrp(QWidget *parent) : hvcontrol::GroupDialogOf<0>(parent) {}
