// Window of the object-set module families (16-channel modules and the VME modules): the classic window
// form, selector, keys, status words, access codes, recorder and boxes, with the object-set refresh (floats
// through the resolution table), set commands, bounds, switching by control word, kill, save-all, PWM
// calibration, firmware hand-over and the bus-mode frames. What tells the two windows apart is data.
#pragma once

#include "access/mod24f.h"
#include "access/pollers.h"
#include "ui/accessfwd.h"
#include "ui/modulelistuser.h"
#include "ui/ports.h"
#include "windows/classicwindow.h"

#include <QPointer>

namespace hvcontrol {

// One test of the channel status field, applied in order; a later match overwrites the text.
struct ObjectStatusRule {
    uint16_t mask;       // bits that must be set
    uint16_t clear;      // bits that must be clear
    const char *text;
    bool red;
};

struct ObjectSetFamily {
    ClassicFamily classic;
    bool vme;                     // VME layout: nominal, ramp and CV/CC fields per row, 8 rows
    const char *currentField;     // "Itrip" or "Iset"
    const char *killButton;       // tool button of the kill switch
    int killImageOn, killImageOff;
    std::span<const ObjectStatusRule> statusRules;
    QColor presetStatusColour;    // before Colors.cfg is read
};

// The adapter over THVMod24f for the base's shared commands (masks of all channels, status words,
// safety reset, adjustment, PWM state, device information).
class ObjectSetAdapter : public ClassicAdapter {
public:
    ObjectSetAdapter(access::THVMod24f *m, bool inhibitWord) : m(m), m_inhibitWord(inhibitWord) {}
    access::CommandObject *object() const override { return m; }
    access::HVDeviceInfo deviceInfo() override { return m->GetDeviceInfo(); }
    access::HVNominal nominal() override { return m->GetNominalValues(); }
    uint8_t channel() const override { return m->GetChannel(); }
    void setChannel(uint8_t c) override { m->SetChannel(c); }
    Reading read(RowItem item) override;
    void write(RowItem item, uint32_t raw) override;
    std::optional<uint16_t> readMask(Mask mask) override;
    void writeMask(Mask mask, uint16_t value) override;
    void writeAll(RowItem item, uint32_t raw) override;
    std::optional<uint32_t> ramp() override;
    void setRamp(uint32_t raw) override;
    std::optional<uint16_t> filter() override;
    void setFilter(uint16_t word) override { m->SetFilter(word); }
    uint8_t generalStatus() override { return uint8_t(m->GetGeneralStatus()); }
    std::optional<bool> saveBit() override;
    void setSaveBit(bool on) override;
    Reading temperature() override;
    std::optional<uint16_t> statusWord(int n) override;
    void resetStatusWord(int n, uint16_t bits) override;
    void resetSafetyLoop() override { m->ResetErrorEvents(); }
    std::optional<bool> adjustment() override;
    void setAdjustment(bool on) override { m->SetAdjustment(on); }
    std::optional<bool> pwmCalibration() override;
    void setPwmCalibration(bool on) override { m->SetPwmCalibration(on ? 1 : 0); }

    bool answered() const { return m->transferState() == access::TransferDone; }
    access::THVMod24f *module() const { return m; }

private:
    access::THVMod24f *m;
    bool m_inhibitWord;
};

class ObjectSetWindow : public ModuleWindowOf<access::THVMod24f, ClassicModuleWindow>,
                        public ModuleListUser,
                        public BoundCommands {
    Q_OBJECT
public:
    ~ObjectSetWindow() override;

    const ObjectSetFamily &objectFamily() const { return m_objFamily; }
    ClassicAdapter *adapter() override;

    // Row fields beyond the base's (objectName = member name + row number).
    std::vector<QLineEdit *> Vbound, Ibound, Vnom, Inom, Grad, CV, CC;
    QLabel *Imax2 = nullptr;
    int refreshChannel() const { return m_refreshChannel; }

    // Set fields (Enter) and the ramp field.
    void ApplySetVoltage(const QString &text, int channel);
    void ApplySetCurrent(const QString &text, int channel);
    void ApplyRampSpeed(const QString &text);
    void Vbounds2Click() override;
    void Ibounds2Click() override;
    void SelectChannelRow(int channel) { SelectChannel(channel); }

protected:
    ObjectSetWindow(const ObjectSetFamily &family, QWidget *parent);

    void refreshTick() override;
    void activated() override;
    void deactivated() override;
    void selectorSwitched(bool byKey) override;
    bool pwmButtonShown() const override;
    platform::InputRequest renameRequest(int row) const override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    std::span<char[12]> nameCells() override;

    bool familyCommand(ClassicCmd cmd) override;
    void applyRowEntry(bool voltage, const QString &text, int channel) override;
    void hoverToolButton(QToolButton *b) override;
    int selectableChannels() override;
    unsigned statusMaskChannels(int n) override;
    void accessChanged() override;
    void setHotkeyMode(bool on) override;
    // The classic labels and the object-set window's own (bounds, nominal values, the rows' ramp).
    void updateUnitLabels() override;

private:
    // Writes a ramp speed typed in the field or the dialog (ruled: the text as the refusal names it).
    void writeRampSpeed(double value, const QString &ruled);
    void addRowFields();
    void layOutRows();
    void readObjectColours();
    void showChannelStatus(int c, uint16_t status, uint16_t control);
    void sendBusMode(int mode);
    // The VME window's module nominal fields: shown unless the module shown is of class 20.
    void showModuleNominalFields();
    void showKill(bool enabled);
    QString fmt(char kind, double nominal, double value) const;
    int moduleChannels(bool *answered = nullptr);

    void applySetValue(bool voltage, const QString &text, int channel);
    void switchChannel(uint16_t bit, bool set, bool restoreChannel);
    void valueDialog(bool voltage, bool allChannels);
    // The range of a channel's set value (magnitude: of a bound, whatever the polarity), in the unit shown;
    // nothing when its nominal value could not be read.
    std::optional<AllowedRange> setRange(bool voltage, int channel, bool magnitude = false);
    // A set value typed for a channel (row or dialog, in the unit shown): written, or refused with the box
    // when outside the channel's range.
    void writeSetValue(bool voltage, double typed, const QString &ruled, int channel);
    void rampDialog();
    void boundDialog(bool voltage);
    void killToggle();
    void saveAll();
    void pwmCalibration();
    void deviceInformation();
    void firmware();
    void supplies();
    void openRecordFile();
    void groupDialog(GroupDialogPort *p);
    void statusControl(StatusControlPort *p, bool channel);

    const ObjectSetFamily &m_objFamily;
    std::unique_ptr<ObjectSetAdapter> m_adapter;
    int m_refreshChannel = 0;
    int m_vmeInterval = 60;
    // The bus-mode frames of activation and close: sent once no pause is open, the last one wanted then.
    access::BusSender m_busMode{QStringLiteral("ObjectSetWindow::busMode")};
    bool m_closed = true;  // not yet shown, or closed since
};

}  // namespace hvcontrol
