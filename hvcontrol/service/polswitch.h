// "Electronical polarity switch": shows and switches the output polarity of one channel of a 16-channel
// I/O card. A channel above 50 V is first ramped down to 45 V; afterwards set voltage and ramp speed are
// written back.
#pragma once

#include "access/modulio.h"
#include "ui/accessfwd.h"
#include "ui/ports.h"
#include "ui/servicedialog.h"

class QLabel;
class QPushButton;

class TExgPolSwitch : public hvcontrol::ServiceDialogOf<THVModulIOStd>,
                      public hvcontrol::Provides<hvcontrol::PolaritySwitchPort> {
    Q_OBJECT
public:
    explicit TExgPolSwitch(QWidget *parent = nullptr);
    void SetChannel(unsigned char channel) override { m_channel = channel; }
    unsigned char channel() const { return m_channel; }
    void ShowForModule(THVModulIOStd *module) override;

    QLabel *ChnLbl, *PolLbl;
    QPushButton *Button1, *Button2;
    QTimer *Timer1;

    void Timer1Timer();
    void Button1Click() { switchPolarity(true); }
    void Button2Click() { switchPolarity(false); }
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void switchPolarity(bool positive);
    void runSwitch(THVModulIOStd &m, bool positive);

    unsigned char m_channel = 0;
};

extern TExgPolSwitch *ExgPolSwitch;
