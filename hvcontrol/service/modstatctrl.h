// Module status/control window: status, event status, event mask and control word of an object-set module.
#pragma once

#include "service/statctrlbase.h"

class QPushButton;
class QToolButton;

class TModStatCtrlInfo : public hvcontrol::StatusControlDialog, public hvcontrol::Provides<hvcontrol::ModuleStatusControlPort> {
    Q_OBJECT
public:
    explicit TModStatCtrlInfo(QWidget *parent = nullptr);

    void SetOpener(hvcontrol::access::ModuleWindowId window) override { setOpenerWindow(window); }

    void FormActivate() override;
    void MdStatTimerTimer();
    void Button1Click();  // Reset: module event status
    void Button2Click();  // Set: module event mask
    void Button3Click();  // Set: module control
    void ToolButton1Click() { close(); }

    QListWidget *CkLBoxMdStat, *CkLBoxMdEvntStat, *CkLBoxMdEvntMask, *CkLBoxMdCtrl, *CkLBoxMdCtrl1;
    QPushButton *Button1, *Button2, *Button3;
    QToolButton *ToolButton1;
    QTimer *MdStatTimer;

private:
    // Item 9 of the status, event status and event mask lists: the hardware voltage limit (bit 5), an
    // ordinary item only for a module of the 16-channel window.
    void shapeForModuleKind();
};

extern TModStatCtrlInfo *ModStatCtrlInfo;
