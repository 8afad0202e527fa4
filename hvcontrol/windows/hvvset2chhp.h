// Two-channel high-precision NIM module window: channels A and B with their measured and set values,
// current trip, nominal values, ramp and status, refreshed one channel per tick; LAM status on request;
// the channel commands of the selected channel, adjustment, device information, recording, service
// access, channel names and the module setup dialog.
#pragma once

#include "access/nim2hp.h"
#include "ui/accesscodes.h"
#include "ui/accessfwd.h"
#include "ui/windowtraits.h"
#include "windows/classicwindow.h"
#include "windows/twochannel.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <array>
#include <optional>
#include <vector>

class THV736xxx : public hvcontrol::ModuleWindowOf<THVNIM2HP> {
    Q_OBJECT
public:
    explicit THV736xxx(QWidget *parent = nullptr);

    // ---- controls (objectName = member name) ----
    QToolBar *ToolBar;
    QToolButton *ToolButton5 = nullptr, *ToolButton10 = nullptr, *ToolButton2 = nullptr, *ToolButton12 = nullptr,
                *ToolButton9 = nullptr, *ToolButton7 = nullptr, *ToolButton6 = nullptr;
    hvcontrol::TwoChannelColumns columns;  // Panel1/Panel2 with their fields, Panel3 with the LAM fields
    QLabel *StatusLabel2, *StatusLabel4, *LTime;
    QMenu *PopupMenu1 = nullptr, *PopupMenu2 = nullptr;

    QAction *action(const char *name) const;
    QToolButton *toolButton(const char *name) const;

    // ---- state ----
    int selectedChannel() const { return m_selected; }
    int refreshChannel() const { return m_cursor.channel(); }
    const hvcontrol::TwoChannelRecord &record() const { return m_record; }

    // ---- handlers ----
    void Panel1MouseDown() { selectChannel(1); }
    void Panel2MouseDown() { selectChannel(2); }
    void C1Click();
    void L1Click();
    void V1Click() { setChannelValue(true); }
    void I1Click() { setChannelValue(false); }
    void S1Click();
    void R1Click();
    void ER1Click();
    void ToolButton5Click();
    void ToolButton5MouseMove();
    void ToolButton10Click();
    void ToolButton9Click();
    void ToolButton2Click();
    void ToolButton12Click();
    void Statistic1Click();
    void LooptimeL1Click();
    void ChLabel01Click() { renameChannel(1); }
    void ChLabel02Click() { renameChannel(2); }
    void helpforovraHVM1Click();
    void exit1Click() { close(); }

protected:
    void refreshTick() override;
    void activated() override;
    void moduleChanged() override;
    void selectorSwitched(bool byKey) override;
    bool formKey(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();
    void run(hvcontrol::ClassicCmd cmd);
    void selectChannel(int channel);
    void syncNames();
    void showRampKind(bool extended);
    void renameChannel(int channel);
    // Set voltage or current trip of the selected channel, checked against that channel's nominal values.
    void setChannelValue(bool voltage);
    // Nominal values of the selected channel (the channel the module object addresses is kept); nothing
    // when the module did not answer.
    std::optional<hvcontrol::access::HVNominal> selectedNominal();
    unsigned address() const;

    std::vector<QAction *> m_actions;
    std::vector<QToolButton *> m_buttons;
    hvcontrol::ServiceAccess m_access;
    hvcontrol::TwoChannelCursor m_cursor;
    hvcontrol::TwoChannelRecord m_record;
    uint32_t m_recordInterval = 1;
    int m_selected = 0;
    // Decimal exponent of each channel's voltages as last received (formats of a tick whose read failed).
    std::array<int, 3> m_voltageExponent{0, 0, 0};
};

extern THV736xxx *HV736xxx;
