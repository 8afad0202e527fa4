// "Configurations of the module": bit rate, error threshold and grounding-relay mask of the module that
// the window serving the module's device class shows; NMT start and stop. The window's refresh timer is
// paused from the first read-back until the dialog closes.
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
class CommandObject;
class ModuleWindowService;
}  // namespace hvcontrol::access

class TConfig : public hvcontrol::ServiceDialog, public hvcontrol::Provides<hvcontrol::ModuleSetupPort> {
    Q_OBJECT
public:
    explicit TConfig(QWidget *parent = nullptr);
    ~TConfig() override;
    QTimer *Timer1;
    void SetModuleKind(unsigned char deviceClass) override { m_kind = deviceClass; }
    unsigned char moduleKind() const { return m_kind; }

    QComboBox *ComboBox1;
    QLineEdit *Edit1;
    QLabel *Label1, *LabRM;
    QListWidget *CheckListBox1;
    QPushButton *Button1, *Button2, *Button3, *Button4;

    void ComboBox1Click();
    void ComboBox1Change();
    void Timer1Timer();
    // Enter: writes the selected item when it changed and is allowed, then NMT start. Other keys stop
    // the read-back so that it does not overwrite what is being typed.
    void Edit1KeyPress(int key);
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void done(int result) override;

    // What the dialog reaches of the configured module (public for the handlers' helpers).
    struct Target;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Target target() const;
    void restrictItem(bool onClick);
    // Returns false when the typed text was no number (the handling then ends there).
    bool enterBitRate(const Target &t);
    bool enterThreshold(const Target &t);
    void enterRelayMask(const Target &t);

    unsigned char m_kind = 0;
    // The windows whose refresh the read-back paused (one per kind served while open).
    hvcontrol::service::PausedRefreshes m_paused;
};

extern TConfig *Config;
