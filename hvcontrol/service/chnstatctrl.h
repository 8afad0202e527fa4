// Channel status/control window: status, event status, event mask and control word of one channel of an
// object-set module, and the module's event channel status and mask.
#pragma once

#include "service/statctrlbase.h"

class QPushButton;
class QToolButton;

class TChnStatCtrlInfo : public hvcontrol::StatusControlDialog, public hvcontrol::Provides<hvcontrol::ChannelStatusControlPort> {
    Q_OBJECT
public:
    explicit TChnStatCtrlInfo(QWidget *parent = nullptr);

    void SetChannel(unsigned char channel) override { m_channel = channel; }
    unsigned char channel() const { return m_channel; }
    void SetOpener(hvcontrol::access::ModuleWindowId window) override { setOpenerWindow(window); }

    void FormActivate() override;
    void OnChStatTimer();
    void Button1Click();               // Reset: channel event status
    void Button2Click();               // Set: channel event mask
    void Button3Click();               // Set: channel control
    void BtnModChnStatResetClick();    // Reset: module event channel status
    void Button4Click();               // Set: module event channel mask
    void ToolButton1Click() { close(); }

    QListWidget *CkLBoxStatus, *CkLBoxEventStatus, *CkLBoxEventMask, *CkLBoxCtrl, *CkLBoxMdECS, *CkLBoxMdECM;
    QPushButton *Button1, *Button2, *Button3, *BtnModChnStatReset, *Button4;
    QToolButton *ToolButton1;
    QTimer *ChStatTimer;

private:
    unsigned char m_channel = 0;
};

extern TChnStatCtrlInfo *ChnStatCtrlInfo;
