// "Electronical polarity switch" dialog (placeholder form).
#pragma once

#include "access/modulio.h"
#include "ui/accessfwd.h"
#include "ui/placeholderdialog.h"

class TExgPolSwitch : public hvcontrol::PlaceholderDialogOf<THVModulIOStd>,
                      public hvcontrol::Provides<hvcontrol::PolaritySwitchPort> {
    Q_OBJECT
public:
    explicit TExgPolSwitch(QWidget *parent = nullptr);
    void SetChannel(unsigned char channel) override { m_channel = channel; }
    unsigned char channel() const { return m_channel; }
    void ShowForModule(THVModulIOStd *module) override;

private:
    unsigned char m_channel = 0;
};

extern TExgPolSwitch *ExgPolSwitch;
