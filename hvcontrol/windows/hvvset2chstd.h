// Two-channel standard module window (device classes 10 and 13): channels A and B side by side, one
// channel refreshed per tick, LAM status, recording into a list saved as text, module setup.
#pragma once

#include "access/nim2std.h"
#include "ui/accesscodes.h"
#include "ui/accessfwd.h"
#include "ui/modulewindow.h"
#include "ui/windowtraits.h"
#include "windows/classicwindow.h"
#include "windows/twochannel.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <optional>
#include <vector>

class THV720xxx : public hvcontrol::ModuleWindowOf<THVNIM2Std> {
    Q_OBJECT
public:
    explicit THV720xxx(QWidget *parent = nullptr);

    // ---- controls (objectName = member name) ----
    QToolBar *ToolBar;
    std::vector<QToolButton *> toolButtons;
    hvcontrol::TwoChannelColumns columns;
    QLabel *LTime, *StatusLabel2, *StatusLabel4;
    QMenu *PopupMenu1 = nullptr, *PopupMenu2 = nullptr;

    QToolButton *toolButton(const char *name) const;
    QAction *action(const char *name) const;

    // ---- state ----
    int selectedChannel() const { return m_selected; }
    int refreshCursor() const { return m_cursor.channel(); }
    bool hotkeyMode() const { return m_hotkeys; }
    const hvcontrol::TwoChannelRecord &record() const { return m_record; }
    uint32_t GetRecordInterval() const { return m_recordInterval; }
    void SetRecordInterval(uint32_t ms) { m_recordInterval = ms; }

public slots:
    // Selects channel 1 (A) or 2 (B): its label black, the other grey.
    void SelectChannel(int channel);
    // Runs a command as its menu item, tool button or key does.
    void run(hvcontrol::ClassicCmd cmd);
    // Entry of a typed value in Vset1/Vset2 (volts) or ITrip1/ITrip2 (milliamperes) for a channel.
    // False when the text is no number of the kind the module takes (the field keeps its modified mark).
    bool ApplySetVoltage(const QString &text, int channel);
    bool ApplyCurrentTrip(const QString &text, int channel);

protected:
    void refreshTick() override;
    void activated() override;
    void moduleChanged() override;
    void selectorSwitched(bool byKey) override;
    bool formKey(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();
    void syncNames();
    void setHotkeyMode(bool on);
    bool fieldKey(QLineEdit *field, int channel, bool voltage, QKeyEvent *event);
    void refreshChannel(THVNIM2Std *m, int channel);
    // Nominal values of a channel, read on that channel; nothing when the read failed or the channel is
    // no channel of the module object.
    std::optional<hvcontrol::access::HVNominal> nominalOf(THVNIM2Std *m, int channel);
    // Sends on a channel and sets the module object back to the channel it addressed; nothing is sent
    // when the channel is refused.
    template <class F>
    void onChannel(THVNIM2Std *m, int channel, F send);

    // Set voltage (volts) or current trip (milliamperes) of a channel: checked against that channel's
    // nominal values and written as whole volts or microamperes.
    void writeValue(THVNIM2Std *m, bool voltage, uint16_t raw, int channel, const char *time);
    bool applyValue(bool voltage, const QString &text, int channel);

    // Commands.
    void valueDialog(bool voltage);
    void rampDialog();
    void startVoltageChange();
    void selectChannelDialog();
    void lamStatus();
    void deviceInformation();
    void moduleSetup();
    void passwordEntry();
    void toggleRecording();
    void recordTimeDialog();
    void renameChannel(int channel);

    std::vector<QAction *> m_actions;
    hvcontrol::ServiceAccess m_access;
    hvcontrol::TwoChannelCursor m_cursor;
    hvcontrol::TwoChannelRecord m_record;
    uint32_t m_recordInterval = 1;
    int m_selected = 0;
    bool m_hotkeys = true;
};

extern THV720xxx *HV720xxx;
