// Window of the classic module families: one form built from the family's description (rows, columns,
// tool bar, menus, keys, status words and texts) over a thin adapter of the family's command class.
//
// The window refreshes the module items and one channel row per tick (one skeleton for every family),
// runs the channel and module commands, the row entry, the status words, recording, service access and
// help. Every bus exchange runs on the GUI thread, from the refresh engine of the module window base.
#pragma once

#include "access/families.h"
#include "access/hvframes.h"
#include "access/modul16std.h"
#include "ui/accesscodes.h"
#include "ui/modulewindow.h"
#include "ui/numberentry.h"
#include "ui/recorder.h"
#include "platform/prompt/prompt.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace hvcontrol {

// What the window asks of the module; every read says whether the module answered.
class ClassicAdapter {
public:
    enum class RowItem { VoltageSet, VoltageMeasured, CurrentMeasured, CurrentTrip, Status };
    enum class Mask { On, KillEnable, Emergency };
    struct Reading {
        uint32_t raw = 0;
        bool ok = false;
        QString time;
    };

    virtual ~ClassicAdapter() = default;
    virtual access::CommandObject *object() const = 0;
    // Records: state kStateValid when the module answered; otherwise the values last read.
    virtual access::HVDeviceInfo deviceInfo() = 0;
    virtual access::HVNominal nominal() = 0;
    virtual uint8_t channel() const = 0;
    virtual void setChannel(uint8_t channel) = 0;
    virtual Reading read(RowItem item) = 0;
    virtual void write(RowItem item, uint32_t raw) = 0;
    virtual std::optional<uint16_t> readMask(Mask mask) = 0;
    virtual void writeMask(Mask mask, uint16_t value) = 0;
    virtual void writeAll(RowItem item, uint32_t raw) = 0;
    virtual std::optional<uint32_t> ramp() = 0;
    virtual void setRamp(uint32_t raw) = 0;
    virtual std::optional<uint16_t> filter() = 0;
    virtual void setFilter(uint16_t word) = 0;
    virtual uint8_t generalStatus() = 0;
    virtual std::optional<bool> saveBit() = 0;
    virtual void setSaveBit(bool on) = 0;
    virtual Reading temperature() = 0;  // tenths of a degree, from the supplies
    virtual std::optional<uint16_t> statusWord(int n) = 0;  // 1..4
    virtual void resetStatusWord(int n, uint16_t bits) = 0;
    // Safety-loop reset, kill enable, hardware-voltage-limit reset (three control writes).
    virtual void resetSafetyLoop() = 0;
    virtual std::optional<bool> adjustment() = 0;
    virtual void setAdjustment(bool on) = 0;
    virtual std::optional<bool> pwmCalibration() = 0;
    virtual void setPwmCalibration(bool on) = 0;

    uint8_t deviceClass() const { return object()->GetDeviceClass(); }
    uint16_t identifier() const { return object()->GetIdentifier(); }
    // Module address: bits 3 to 8 of the identifier word.
    unsigned address() const { return (identifier() >> 3) & 0x3F; }
};

// Commands of the classic windows, started from menus, tool buttons and keys.
enum class ClassicCmd {
    None, SelectChannel, SetVoltage, CurrentTrip, On, Off, KillEnable, KillDisable, EmcySet, EmcyReset,
    VoltageAll, CurrentTripAll, Ramp, HardwareLimits, Filter, AllOn, AllOff, AllKillEnable, AllKillDisable,
    AllEmcySet, AllEmcyReset, Statistic, SaveAll, Exit, RecordTime, Help, Flash, Supplies, StatusWord1,
    StatusWord2, StatusWord3, StatusWord4, ResetSafety, DeviceInfo, SaveMeasurement, ModuleSetup, Pwm,
    Password, Hotkeys, Adjustment, LamStatus, StartVoltageChange,
    Spacer,  // a tool-bar separator
};

struct ClassicToolButton {
    const char *name;
    const char *hint;
    ClassicCmd cmd;
    bool hidden = false;
    bool disabled = false;
    bool hintShown = true;
};

// A menu bar, popup or submenu as a flat list: Menu opens a top-level menu (name: menu bar heading or
// popup name), Sub opens a submenu inside the current one, End closes it.
struct ClassicMenuEntry {
    enum Kind { Menu, Popup, Sub, End, Item, Separator } kind;
    const char *name = "";
    const char *caption = "";
    ClassicCmd cmd = ClassicCmd::None;
    bool disabled = false;
};

struct ClassicKey {
    int code;  // character code after upper-casing (control codes as they are)
    ClassicCmd cmd;
};

struct ClassicStatusWord {
    const char *valueLabel;   // ErrV1 ...
    const char *buttonLabel;  // ErrV ...
    const char *buttonCaption;
    const char *boxCaption;   // the "Make a write access?" box
    const char *maskCaption;  // the group status mask dialog
    double minRelease;        // ShowGroupStatus shows the word from this release on
};

// One test of the channel status table; a later matching test replaces an earlier one.
struct ClassicStatusRule {
    enum Background { StatusColour, Lime, Red, LimeIfOn };
    uint16_t mask;
    uint16_t value;
    const char *text;
    Background background;
    bool fromRelease2 = false;  // only for firmware 2.0 or higher
};

// A family as data.
struct ClassicFamily {
    ModuleWindowTraits traits;
    const char *namePrefix;           // StatusLabel3: "ZXR " and the two-digit address
    int rowsPerBank;
    uint16_t fallbackNominalVoltage;  // firmware below 2.0
    uint64_t fallbackNominalCurrent;  // nA
    std::span<const ClassicToolButton> toolBar;
    std::span<const ClassicMenuEntry> menus;
    std::span<const ClassicKey> keys;
    std::array<ClassicStatusWord, 4> statusWords;
    std::span<const ClassicStatusRule> statusTable;
};

// The object of a list with that objectName, or null.
template <class T>
T *findNamed(const std::vector<T *> &list, const char *name)
{
    for (T *t : list)
        if (t->objectName() == QLatin1String(name))
            return t;
    return nullptr;
}

// Whether a key, as a Windows key handler would see its code, falls under the length rule of the entry
// fields: at ten characters the codes 0x2C..0x7F first take back the last edit.
bool undoesAtLength(int key, Qt::KeyboardModifiers mods);

// The Record time box: the interval in milliseconds typed as whole seconds, or nothing (cancelled, or the
// conversion error shown).
std::optional<uint32_t> askRecordInterval(uint32_t currentMs);

// The tool bar of a description: selector (entry "MBox") and spacers in
// their places (entry "ToolButton11" or command Spacer), the buttons with their hints and design states; a click runs the button's command.
std::vector<QToolButton *> buildClassicToolBar(QToolBar *bar, std::span<const ClassicToolButton> buttons,
                                               QComboBox *selector, const std::function<void(ClassicCmd)> &run);
// Shows and enables a tool button of such a bar, or hides and disables it.
void showToolButton(QToolButton *b, bool on);
// The menu bar and the two popups of a description; an item runs its command. Returns the items.
std::vector<QAction *> buildClassicMenus(QMainWindow *window, std::span<const ClassicMenuEntry> menus,
                                         const std::function<void(ClassicCmd)> &run, QMenu *&popup1, QMenu *&popup2);

class ClassicModuleWindow : public ModuleWindow {
    Q_OBJECT
public:
    ~ClassicModuleWindow() override;

    const ClassicFamily &family() const { return m_family; }

    // ---- controls (objectName = member name) ----
    QToolBar *ToolBar;
    std::vector<QToolButton *> toolButtons;
    std::vector<QWidget *> Panel;          // PanelN, N = 1..count
    std::vector<QLabel *> ChLabel;         // ChLabelNN
    std::vector<QLineEdit *> Vset, Vmeas, Imeas, ITrip, Status;
    QLineEdit *Ramp, *Filter;
    QLabel *Vmax2, *Cmax2, *LTime;
    std::array<QLabel *, 4> ErrValue{};   // ErrV1, ErrI1, ErrT1, ErrS1
    QLabel *UnitVsetLabel1, *UnitVsetLabel2, *UnitVmeasLabel1, *UnitVmeasLabel2, *UnitRampLabel1, *UnitVmax3;
    QLabel *UnitImeasLabel1, *UnitImeasLabel2, *UnitItripLabel1, *UnitItripLabel2, *UnitCmax3;
    QMenu *PopupMenu1 = nullptr, *PopupMenu2 = nullptr;

    QToolButton *toolButton(const char *name) const;
    QAction *action(const char *name) const;

    // ---- state ----
    int selectedChannel() const { return m_selected; }
    int refreshCursor() const { return m_cursor; }
    bool hotkeyMode() const { return m_hotkeys; }
    const ServiceAccess &serviceAccess() const { return m_access; }
    MeasurementRecorder &recorder() { return m_recorder; }
    QColor statusColour() const { return m_statusColour; }
    void SetRecordTime(uint32_t ms) { m_recorder.setIntervalMs(ms); }
    uint32_t GetRecordTime() const { return m_recorder.intervalMs(); }
    // The adapter of the shown module; null while no module is shown.
    virtual ClassicAdapter *adapter() = 0;

public slots:
    void SelectChannel(int channel);
    void ShowGroupStatus(int n) override;
    // Runs a command as its menu item, tool button or key does.
    void run(ClassicCmd cmd);
    // Row entry (Enter in VsetN / ITripN).
    void ApplySetVoltage(const QString &text, int channel);
    void ApplyCurrentTrip(const QString &text);

protected:
    ClassicModuleWindow(const ClassicFamily &family, QWidget *parent);

    void refreshTick() override;
    void activated() override;
    void moduleChanged() override;
    bool formKey(QKeyEvent *event) override;
    void selectorSwitched(bool byKey) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // What differs in one family's tick beyond the description: none for the 16-channel family.
    virtual void refreshRowExtras(int /*row*/) {}
    // The module's name cells (count of them), or an empty span.
    virtual std::span<char[12]> nameCells() = 0;

    // Device-information box: the family tag after the channel count.
    virtual QString deviceInfoTag(bool extendedAnswered) const;

private:
    struct Nominals {
        double vnom = 0;  // V
        double inom = 0;  // A
        uint64_t inomNano = 0;
        bool release2 = false;
        bool ok = true;   // every read the values come from was answered
    };
    // Nominal values as the row entry and the commands take them; nothing when a read failed.
    std::optional<Nominals> readNominals();
    void buildForm();
    void buildMenus();
    QWidget *buildRows(QWidget *parent);
    void setHotkeyMode(bool on);
    void readColours();
    void updateUnitLabels();
    void syncNames();
    QString showV(double nominal, double value) const;
    QString showC(double nominal, double value) const;
    void showStatus(int row, uint16_t word, bool release2);
    void writeRecordLine();
    bool fieldKey(QLineEdit *field, int row, bool voltage, QKeyEvent *event);

    // Commands.
    void channelMaskCommand(ClassicAdapter::Mask mask, bool set);
    // Set voltage or current trip of the selected channel, or of all channels, in the display unit.
    void valueDialog(ClassicAdapter::RowItem item, bool allChannels);
    void rampDialog();
    void filterDialog();
    void saveAll();
    void selectChannelDialog();
    void statusWordButton(int n);
    void deviceInformation();
    void passwordEntry();
    void recordTimeDialog();
    void chooseRecordFile();
    void toggleRecording();
    void renameChannel(int row);
    void flash();
    void supplies();
    void pwmCalibration();
    void adjustment();
    // Asks for a number in an input box: the value and the text after the separator rule, or nothing
    // (cancelled, or a conversion error shown).
    std::optional<std::pair<double, QString>> askNumber(const platform::InputRequest &request, bool cancelRefuses);
    // Value of a dialog after the separator rule, or nothing (conversion error shown).
    std::optional<double> dialogNumber(const QString &text, QString *ruled = nullptr);

    const ClassicFamily &m_family;
    std::vector<QAction *> m_actions;
    ServiceAccess m_access;
    MeasurementRecorder m_recorder;
    QColor m_statusColour = QColor(0xFF, 0xFF, 0xFF);
    int m_selected = 0;
    int m_cursor = 1;
    bool m_hotkeys = true;
    bool m_recordingOn = false;
};

// The adapter over the classic command classes that share the 16-bit module items.
template <class Module>
class ClassicAdapterOf : public ClassicAdapter {
public:
    explicit ClassicAdapterOf(Module *m) : m(m) {}
    access::CommandObject *object() const override { return m; }
    access::HVDeviceInfo deviceInfo() override { return m->GetDeviceInfo(); }
    access::HVNominal nominal() override { return m->GetNominalValues(); }
    uint8_t channel() const override { return m->GetChannel(); }
    void setChannel(uint8_t c) override { m->SetChannel(c); }
    Reading read(RowItem item) override
    {
        access::HVValue v;
        switch (item) {
        case RowItem::VoltageSet: v = m->GetVoltageSet(); break;
        case RowItem::VoltageMeasured: v = m->GetVoltageMeasured(); break;
        case RowItem::CurrentMeasured: v = m->GetCurrentMeasured(); break;
        case RowItem::CurrentTrip: v = m->GetCurrentTrip(); break;
        case RowItem::Status: v = m->GetChannelStatus(); break;
        }
        return {v.value, v.state == access::kStateValid, QString::fromLatin1(v.time)};
    }
    void write(RowItem item, uint32_t raw) override
    {
        access::HVValue v;
        v.value = uint16_t(raw);
        access::copyTime(v.time, "00:00:00.000");
        if (item == RowItem::VoltageSet)
            m->SetVoltage(v);
        else if (item == RowItem::CurrentTrip)
            m->SetCurrentTrip(v);
    }
    std::optional<uint16_t> readMask(Mask mask) override
    {
        uint16_t v = 0;
        switch (mask) {
        case Mask::On: v = m->GetChannelOnMask(); break;
        case Mask::KillEnable: v = m->GetKillEnableMask(); break;
        case Mask::Emergency: v = m->GetEmergencyMask(); break;
        }
        return answered() ? std::optional(v) : std::nullopt;
    }
    void writeMask(Mask mask, uint16_t v) override
    {
        switch (mask) {
        case Mask::On: m->SetChannelOnMask(v); break;
        case Mask::KillEnable: m->SetKillEnableMask(v); break;
        case Mask::Emergency: m->SetEmergencyMask(v); break;
        }
    }
    void writeAll(RowItem item, uint32_t raw) override
    {
        if (item == RowItem::VoltageSet)
            m->SetVoltageAll(uint16_t(raw));
        else if (item == RowItem::CurrentTrip)
            m->SetCurrentAll(uint16_t(raw));
    }
    std::optional<uint32_t> ramp() override
    {
        const uint16_t v = m->GetRampSpeed();
        return answered() ? std::optional<uint32_t>(v) : std::nullopt;
    }
    void setRamp(uint32_t raw) override { m->SetRampSpeed(uint16_t(raw)); }
    std::optional<uint16_t> filter() override
    {
        const uint16_t v = m->GetFilter();
        return answered() ? std::optional(v) : std::nullopt;
    }
    void setFilter(uint16_t w) override { m->SetFilter(w); }
    uint8_t generalStatus() override { return m->GetGeneralStatus(); }
    std::optional<bool> saveBit() override
    {
        const bool v = m->GetSaveAll() != 0;
        return answered() ? std::optional(v) : std::nullopt;
    }
    void setSaveBit(bool on) override { m->SetSaveAll(on); }
    Reading temperature() override
    {
        const access::HVSupplies s = m->GetSupplies();
        return {s.temperature, s.state == access::kStateValid, QString::fromLatin1(s.time)};
    }
    std::optional<uint16_t> statusWord(int n) override
    {
        uint16_t v = 0;
        switch (n) {
        case 1: v = m->GetVoltageLimitStatus(); break;
        case 2: v = m->GetCurrentLimitStatus(); break;
        case 3: v = m->GetCurrentTripStatus(); break;
        default: v = m->GetFastErrorStatus(); break;
        }
        return answered() ? std::optional(v) : std::nullopt;
    }
    void resetStatusWord(int n, uint16_t bits) override
    {
        switch (n) {
        case 1: m->SetVoltageLimitStatus(bits); break;
        case 2: m->SetCurrentLimitStatus(bits); break;
        case 3: m->SetCurrentTripStatus(bits); break;
        default: m->SetFastErrorStatus(bits); break;
        }
    }
    void resetSafetyLoop() override
    {
        m->SetSafetyLoopReset(true);
        m->SetKillEnable(true);
        m->SetVoltageLimitReset(true);
    }
    std::optional<bool> adjustment() override
    {
        const bool v = m->GetAdjustment() != 0;
        return answered() ? std::optional(v) : std::nullopt;
    }
    void setAdjustment(bool on) override { m->SetAdjustment(on); }
    std::optional<bool> pwmCalibration() override
    {
        const bool v = m->GetPwmCalibration() != 0;
        return answered() ? std::optional(v) : std::nullopt;
    }
    void setPwmCalibration(bool on) override { m->SetPwmCalibration(on ? 1 : 0); }

private:
    // The read just made was answered (a failed one leaves another transfer state).
    bool answered() const { return m->transferState() == access::TransferDone; }
    Module *m;
};

// A classic window whose slot holds modules of one command class.
template <class Module>
class ClassicModuleWindowOf : public ModuleWindowOf<Module, ClassicModuleWindow> {
public:
    ClassicModuleWindowOf(const ClassicFamily &family, QWidget *parent)
        : ModuleWindowOf<Module, ClassicModuleWindow>(family, parent)
    {
    }
    ClassicAdapter *adapter() override
    {
        Module *m = this->GetModule();
        if (!m)
            return nullptr;
        if (!m_adapter || m_adapter->object() != m)
            m_adapter = std::make_unique<ClassicAdapterOf<Module>>(m);
        return m_adapter.get();
    }

protected:
    std::span<char[12]> nameCells() override
    {
        Module *m = this->GetModule();
        if (!m)
            return {};
        return std::span<char[12]>(m->ChannelNames, std::min<size_t>(16, size_t(this->traits().channelCount)));
    }

private:
    std::unique_ptr<ClassicAdapterOf<Module>> m_adapter;
};

}  // namespace hvcontrol
