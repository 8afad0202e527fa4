// "Configurations of WXK": bit rate and per-channel auto-start masks of a two-channel NIM module, the one
// shown by the window that serves the module's device class (standard or high-precision window). While
// the dialog is open it polls the module every second and keeps that window's refresh stopped.
#pragma once

#include "servedmodule.h"
#include "ui/ports.h"
#include "ui/servicedialog.h"

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace hvcontrol::access {
class THVChNIM;
}  // namespace hvcontrol::access

class TCfgNIM : public hvcontrol::ServiceDialog, public hvcontrol::Provides<hvcontrol::NimSetupPort> {
    Q_OBJECT
public:
    explicit TCfgNIM(QWidget *parent = nullptr);
    ~TCfgNIM() override;

    void SetModuleKind(unsigned char deviceClass) override { m_kind = deviceClass; }
    unsigned char moduleKind() const { return m_kind; }

    QComboBox *ComboBox1;
    QLineEdit *Edit1, *Edit2;
    QLabel *Label1, *StaticText1, *StaticText2;
    QListWidget *CheckListBox1, *CheckListBox2;
    QPushButton *Button1, *Button2;
    QTimer *Timer1;

    // Handlers (tests call them as the form's events do; the guarded ones run under the poll guard).
    void Timer1Timer();
    void ComboBox1Change();
    // Enter writes what differs from the module; any other key stops the poll so that it does not
    // overwrite what is being typed.
    void Edit1KeyPress(int key);
    void Button2Click();
    void done(int result) override;

    // The module, its commands and its window for the present kind.
    struct Target;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Target target() const;
    // Returns false when the typed text was no number (nothing written).
    bool enterBitRate(const Target &t);
    void enterMasks(const Target &t);
    // The write of Enter; false when the typed text was no number.
    bool enter();
    void showItemControls(int item);

    unsigned char m_kind = 0;
    // The windows whose refresh the read-back paused (one per kind served while open).
    hvcontrol::service::PausedRefreshes m_paused;
};

extern TCfgNIM *CfgNIM;
