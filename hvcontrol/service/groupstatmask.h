// Group status mask dialog: the channels whose latched group status bits a window is about to reset.
#pragma once

#include "ui/ports.h"
#include "ui/servicedialog.h"

class QListWidget;
class QPushButton;

class TGroupStatusMask : public hvcontrol::ServiceDialog, public hvcontrol::Provides<hvcontrol::GroupStatusMaskPort> {
    Q_OBJECT
public:
    explicit TGroupStatusMask(QWidget *parent = nullptr);

    void SetChannelCount(unsigned char count) override;
    unsigned char channelCount() const { return m_channelCount; }
    uint16_t checkedMask() const override;

    QListWidget *GroupStatCkLBox;
    QPushButton *Button1;  // "&Set all"
    QPushButton *Button3;  // "&Reset all"
    QPushButton *Button2;  // "&Ok": result 1
    QPushButton *BitBtn1;  // "&Cancel": result 2

    void Button1Click();
    void Button3Click();
    // Empties the list and adds one unchecked item per channel, highest channel first.
    void FormActivate();

protected:
    void showEvent(QShowEvent *event) override;
    // Escape answers as Cancel does (result 2).
    void reject() override;

private:
    void setAll(Qt::CheckState state);
    unsigned char m_channelCount = 16;
};

extern TGroupStatusMask *GroupStatusMask;
