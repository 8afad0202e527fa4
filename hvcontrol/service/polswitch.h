// "Electronical polarity switch" dialog (placeholder form).
#pragma once

#include "ui/accessfwd.h"
#include "ui/placeholderdialog.h"

class TExgPolSwitch : public hvcontrol::PlaceholderDialog {
    Q_OBJECT
public:
    explicit TExgPolSwitch(QWidget *parent = nullptr);
    void SetChannel(unsigned char channel) { m_channel = channel; }
    void ShowForModule(THVModulIOStd *module);

private:
    unsigned char m_channel = 0;
    THVModulIOStd *m_module = nullptr;
};

extern TExgPolSwitch *ExgPolSwitch;
