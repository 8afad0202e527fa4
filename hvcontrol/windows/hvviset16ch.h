// 16-channel I/O card window (placeholder form on the module window base).
#pragma once

#include "access/modulio.h"
#include "ui/accessfwd.h"
#include "ui/windowtraits.h"

class THV613xxx : public hvcontrol::ModuleWindowOf<THVModulIOStd> {
    Q_OBJECT
public:
    explicit THV613xxx(QWidget *parent = nullptr);
    // Even channel of the pair holding the selected channel: 0, 2, 4, or 6 for any other.
    unsigned char GetSequenceChannel() const;
    unsigned char selectedChannel = 0;
};

extern THV613xxx *HV613xxx;
