// Window of the classic module families: one form built from the family's description (rows, columns,
// tool bar, menus, keys, status words and texts) over a thin adapter of the family's command class.
//
// The window refreshes the module items and one channel row per tick (one skeleton for every family),
// runs the channel and module commands, the row entry, the status words, recording, service access and
// help. Every bus exchange runs on the GUI thread, from the refresh engine of the module window base.
#pragma once

#include "classicadapter.h"

#include "access/families.h"
#include "access/hvframes.h"
#include "access/modul16std.h"
#include "ui/accesscodes.h"
#include "ui/entryrules.h"
#include "ui/modulewindow.h"
#include "ui/numberentry.h"
#include "ui/recorder.h"
#include "ui/resolution.h"
#include "platform/prompt/prompt.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace hvcontrol {

// Commands of the classic windows, started from menus, tool buttons and keys.
enum class ClassicCmd {
    None, SelectChannel, SetVoltage, CurrentTrip, On, Off, KillEnable, KillDisable, EmcySet, EmcyReset,
    VoltageAll, CurrentTripAll, Ramp, HardwareLimits, Filter, AllOn, AllOff, AllKillEnable, AllKillDisable,
    AllEmcySet, AllEmcyReset, Statistic, SaveAll, Exit, RecordTime, Help, Flash, Supplies, StatusWord1,
    StatusWord2, StatusWord3, StatusWord4, ResetSafety, DeviceInfo, SaveMeasurement, ModuleSetup, Pwm,
    Password, Hotkeys, Adjustment, LamStatus, StartVoltageChange, Kill, ExtendedRamp,
    // Commands of the I/O cards beyond the classic set (run by their window).
    SetCurrent, Vnominal, Inominal, DownloadSequence, TriggerTime, GeneralEmcyOff, VsetRampMode, Polarity,
    Spacer,  // a tool-bar separator
    // Commands only some families offer (the window's familyCommand runs them).
    VoltageBound, CurrentBound, BoundChooser, SetGroup, StatusGroup, MonitoringGroup, TripGroup,
    ChannelStatusControl, ModuleStatusControl, AdcRate,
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
    bool hidden = false;
};

struct ClassicKey {
    int code;  // character code after upper-casing (control codes as they are)
    ClassicCmd cmd;
};

// A family with fewer status words leaves the later ones empty (valueLabel null): they are not built.
// The key table of the families with a per-channel current trip and kill mask.
std::span<const ClassicKey> classicKeyTable();

struct ClassicStatusWord {
    const char *valueLabel;   // ErrV1 ...
    const char *buttonLabel;  // ErrV ...
    const char *buttonCaption;
    const char *boxCaption;   // the "Make a write access?" box
    const char *maskCaption;  // the group status mask dialog
    double minRelease;        // ShowGroupStatus shows the word from this release on
    bool quickReset = true;   // the hidden status word resets it without a question
    int maskChannels = 0;     // channels the mask dialog lists; 0: the window's rows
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
// The runs the families' status tables are put together from. Bits: 0x0400 on, 0x0800 ramp, 0x1000
// emergency, 0x2000 kill enable, 0x4000 current error, 0x8000 voltage error, 0x0001 current trip, 0x0002
// fast regulation error.
namespace classicstatus {
using R = ClassicStatusRule;
// Off or on, the kill-enable bit aside.
inline constexpr std::array<ClassicStatusRule, 2> kOnOff{{
    {0xFF00, 0x0000, "Off", R::StatusColour},
    {0x0400, 0x0400, "On", R::Lime},
}};
// Off or on, each with or without kill enable.
inline constexpr std::array<ClassicStatusRule, 4> kOnOffKillEnable{{
    {0x2400, 0x2000, "Off, Kill enable", R::StatusColour},
    {0x2400, 0x0000, "Off", R::StatusColour},
    {0x2400, 0x2400, "On, Kill enable", R::Lime},
    {0x2400, 0x0400, "On", R::Lime},
}};
inline constexpr std::array<ClassicStatusRule, 2> kRampEmergency{{
    {0x0800, 0x0800, "Ramp", R::LimeIfOn},
    {0x1000, 0x1000, "Emergency", R::StatusColour},
}};
// The error bits, the current trip counted from every release.
inline constexpr std::array<ClassicStatusRule, 4> kErrors{{
    {0x4000, 0x4000, "Current err", R::Red},
    {0x8000, 0x8000, "Voltage err", R::Red},
    {0x0001, 0x0001, "Current trip", R::Red},
    {0x0002, 0x0002, "Fast err", R::Red},
}};
// One table from runs, in the order given.
template <size_t... N>
constexpr std::array<ClassicStatusRule, (N + ...)> join(const std::array<ClassicStatusRule, N> &...runs)
{
    std::array<ClassicStatusRule, (N + ...)> table{};
    size_t i = 0;
    ((std::copy(runs.begin(), runs.end(), table.begin() + i), i += N), ...);
    return table;
}
}  // namespace classicstatus
// Channel status table of the set-current windows (voltage-and-current-set, 16- and 24-bit): a word
// that no rule names (0x2000 alone, for one) leaves the field as it was.
std::span<const ClassicStatusRule> setCurrentStatusTable();
// Channel status of the 8-channel trip families (kill enable, sense line and not-working bits).
std::span<const ClassicStatusRule> killEnableStatusTable();

// Columns of a channel panel. CurrentTrip: Vset, Vmeas, Imeas, ITrip, Status. SetCurrent: Vset, Vmeas,
// Vnom, Iset, Imeas, Inom, Grad, Status (the set current takes the place of the trip threshold).
// NominalTrip: the SetCurrent columns with the trip threshold (Itrip) in the current entry row.
enum class ClassicRowLayout { CurrentTrip, SetCurrent, NominalTrip };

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
    // Defaults are those of the 16-channel family.
    ClassicRowLayout rowLayout = ClassicRowLayout::CurrentTrip;
    const char *hotkeyButton = "ToolButton3";
    const char *voltageAllCaption = "Input the set voltage for all channels ";
    const char *currentUnit = "\u00B5A";  // current unit labels until the display exponent names another
    // Hint of the adjustment button while the module's adjustment bit is set / clear.
    std::array<const char *, 2> adjustmentHints = {"Adjustment is true", "Adjustment is false"};
    // Firmware below 2.0 has no nominal values of its own (the fallbacks above stand in); false: every
    // release has them, and the current trip too.
    bool nominalFromRelease2 = true;
    // Columns that CFG/Colors.cfg colours (colourBit of each); the status colour is taken only with
    // ColourStatus among them.
    uint16_t colourColumns = 0;
    bool filterAsksAgainOnFraction = false;  // the filter box asks again for an answer with ',' or '.'
    // The device-information box also asks the extended request (tag "ZXT" when answered); false: one read
    // of the device information and the tag "ZXR".
    bool extendedDeviceInfo = true;
    // A row reads its second current (trip threshold or set current) before the measured current.
    bool entryCurrentFirst = false;
    // The adjustment and PWM buttons read the module once on entering, not at every mouse move.
    bool hoverReadsOnEnter = false;
    // Cancel in the password box changes nothing (else it enters the empty text, which locks).
    bool passwordCancelKeeps = false;
    // The rows show, and their entry converts with, each channel's own nominal values.
    bool rowsUseChannelNominal = false;
};

// Form pieces of the classic form that families with more fields use.
namespace form {
QLabel *label(QWidget *parent, const QString &name, const QString &text);
// A one-line field, disabled at first.
QLineEdit *field(QWidget *parent, const QString &name, bool readOnly);
}  // namespace form

// The object of a list with that objectName, or null.
template <class T>
T *findNamed(const std::vector<T *> &list, const char *name)
{
    for (T *t : list)
        if (t->objectName() == QLatin1String(name))
            return t;
    return nullptr;
}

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
    std::vector<QLineEdit *> Vset, Vmeas, Imeas, ITrip, Status;  // ITrip: the IsetN fields in SetCurrent rows
    std::vector<QLineEdit *> Vnom, Inom, Grad;                     // SetCurrent / NominalTrip rows only
    QLabel *FilterLabel1, *FilterLabel2;
    QLineEdit *Ramp, *Filter;
    QLabel *Vmax2, *Cmax2, *LTime;
    std::array<QLabel *, 4> ErrValue{};   // ErrV1, ErrI1, ErrT1, ErrS1
    // A family with one bank of rows has no second set of unit labels (null).
    QLabel *UnitVsetLabel1 = nullptr, *UnitVsetLabel2 = nullptr, *UnitVmeasLabel1 = nullptr,
           *UnitVmeasLabel2 = nullptr, *UnitRampLabel1 = nullptr, *UnitVmax3 = nullptr;
    QLabel *UnitImeasLabel1 = nullptr, *UnitImeasLabel2 = nullptr, *UnitItripLabel1 = nullptr,
           *UnitItripLabel2 = nullptr, *UnitCmax3 = nullptr;
    QLabel *UnitVnomLabel = nullptr, *UnitInominalLabel = nullptr, *UnitGradLabel = nullptr;  // SetCurrent rows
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
    virtual void ApplySetVoltage(const QString &text, int channel);
    virtual void ApplyCurrentTrip(const QString &text, int channel);

protected:
    ClassicModuleWindow(const ClassicFamily &family, QWidget *parent);

    void refreshTick() override;
    void activated() override;
    void moduleChanged() override;
    bool formKey(QKeyEvent *event) override;
    // F1 opens the help wherever the focus is (a field passes the key on to its window).
    void keyPressEvent(QKeyEvent *event) override;
    void selectorSwitched(bool byKey) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // What differs in one family's tick beyond the description: none for the 16-channel family.
    virtual void refreshRowExtras(int /*row*/) {}
    // The module's name cells (count of them), or an empty span.
    virtual std::span<char[12]> nameCells() = 0;

    // A command the family runs its own way, asked before any other handling (also with no module
    // shown); false: the common one runs.
    virtual bool familyCommand(ClassicCmd /*cmd*/) { return false; }
    // The service controls after a password entry changed the service access.
    virtual void accessChanged();
    // Unit labels from the display resolution of the module's device class (each activation and each
    // switch of the selector).
    virtual void updateUnitLabels();
    // Whether activation shows the PWM calibration button (ToolButton20): with the calibration word.
    virtual bool pwmButtonShown() const;
    // Hooks of families whose commands go beyond the description: Enter in a row's set field (default:
    // the set voltage, or the second field's entry), a tool button the mouse entered, the channels the
    // selection dialog accepts, the channels the mask dialog of status word n lists, the hot-key switch.
    virtual void applyRowEntry(bool voltage, const QString &text, int channel);
    virtual void hoverToolButton(QToolButton *) {}
    virtual int selectableChannels() { return int(ChLabel.size()); }
    static constexpr int kMaskChannels = 16;  // the channels a 16-bit mask can address
    virtual unsigned statusMaskChannels(int n);
    virtual void setHotkeyMode(bool on);
    void setStatusWordValue(int n, uint16_t word);
    // Whether the module shown has status word n and the window a label for it (what ShowGroupStatus reads).
    bool statusWordShown(int n);
    // The save's progress dialog (20 steps) with the refresh engine and the general-status poll at rest.
    void saveProgress();
    // The background of status fields that show no error.
    void setStatusColour(const QColor &c);

    // Pieces of the refresh and the commands that the families' own steps share.
    void setRefreshCursor(int row) { m_cursor = row; }
    // Refreshed texts: a field whose text did not change is not touched (and not repainted).
    static void showText(QLineEdit *w, const QString &text);
    static void showText(QLabel *w, const QString &text);
    QString showV(double nominal, double value) const;
    QString showC(double nominal, double value) const;
    void showStatus(int row, uint16_t word, bool release2);
    // One item of a channel row, read on the row's channel and drawn as its raw value times `scale` in the
    // unit of `nominal` (a measured item as the raw number with the calibration word). The module keeps one
    // value per item, of whichever channel it read last: a read that failed draws nothing, and the row keeps
    // what this channel's last answer drew. An entry field being typed in (outside hot-key mode) is neither
    // read nor drawn. The reading is returned (its time goes to the record line).
    ClassicAdapter::Reading showRowItem(QLineEdit *field, ClassicAdapter::RowItem item, double nominal, double scale);
    // The row's channel status, drawn when it was read.
    void showRowStatus(int row, bool release2);
    // Reads again every status word that a row's latch awaits (showStatus).
    void readAwaitedStatusWords();
    void showModuleName(unsigned address);
    void writeRecordLine();
    // An input box about the shown module: the answer, or nothing when cancelled or when the module left
    // the list (or another one is shown) while the box was open.
    std::optional<QString> askText(const platform::InputRequest &request);
    // Asks for a number in an input box: the value and the text after the separator rule, or nothing
    // (cancelled, the module gone meanwhile, or a conversion error shown).
    std::optional<std::pair<double, QString>> askNumber(const platform::InputRequest &request);
    // Value of a dialog after the separator rule, or nothing (conversion error shown).
    std::optional<double> dialogNumber(const QString &text, QString *ruled = nullptr);
    // The number typed in an entry field, as dialogNumber; a text that is no number also flags the field,
    // which then keeps its modified mark until corrected (entryTaken).
    std::optional<double> fieldNumber(QLineEdit *field, const QString &text, QString *ruled);
    // Whether the entry just applied to a field took its text (a number, written or refused); clears the
    // field's flag.
    static bool entryTaken(QLineEdit *field);
    // A whole number from an input box whose answer is asked again while it holds a ',' or '.'; nothing
    // after Cancel or a conversion error (shown).
    std::optional<qint64> askWholeNumber(const platform::InputRequest &request);
    // "of module " and the module address.
    static QString modulePrompt(ClassicAdapter *a);
    // The number typed in a row field, read in the display unit the field is shown in and given in the
    // unit 10^unitExponent of volts (VoltageSet) or amperes (the current items), with the text after the
    // separator rule; nothing after a text that is no number (the field is flagged, as fieldNumber).
    std::optional<std::pair<double, QString>> rowNumber(QLineEdit *field, ClassicAdapter::RowItem item,
                                                        const QString &text, double unitExponent);
    // Row entry: the typed text as rowNumber gives it, converted (nothing: refused with the box) and written
    // to the channel's item.
    // nominal: the channel's nominal value the conversion takes (volts, or nanoamperes for a current), what
    // a refusal names as the range.
    void writeRowEntry(QLineEdit *field, int channel, ClassicAdapter::RowItem item, const QString &text,
                       double unitExponent, double nominal, const std::function<std::optional<uint32_t>(double)> &convert);
    // Writes raw to one channel's item, or refuses text with the box (naming the range up to nominal) when
    // there is no raw value.
    void writeOrReject(int channel, ClassicAdapter::RowItem item, std::optional<uint32_t> raw, const QString &text,
                       double nominal);
    // Nominal values of one channel; nothing when the module did not answer (then nothing is written).
    std::optional<access::HVNominal> channelNominal(int channel);
    // Writes one value to every channel the all-channel commands address (allChannelMask): one all-channel
    // frame when those channels' nominal values (voltage for VoltageSet, else current) all equal reference,
    // else each channel with its own conversion, so that every channel gets the physical value meant
    // (convert: the raw value for a nominal value, nothing when that channel refuses the value). A module
    // without nominal values of its own channels (or told not to read them: ownNominals false) converts with
    // reference alone. False: refused, nothing written (lowest: the smallest nominal value of those
    // channels, what the refusal names); true also when a channel's nominal value could not be read
    // (nothing written then either).
    bool writeAllChannels(ClassicAdapter::RowItem item, uint64_t reference,
                          const std::function<std::optional<uint32_t>(uint64_t nominal)> &convert,
                          uint64_t *lowest = nullptr, bool ownNominals = true);
    // Channels the all-channel commands write (bit c: channel c): the rows shown.
    virtual uint32_t allChannelMask() const;
    // The range refusals of the shown module's values name: 0 up to a nominal value given in volts (a
    // voltage) or nanoamperes (a current), in the display unit.
    AllowedRange classicRange(ClassicAdapter::RowItem item, double nominal) const;
    // The hardware-limit dialog for a module kind; perChannel (the families whose limits are set per
    // channel): for the selected channel.
    void hardwareLimitsDialog(unsigned deviceClass, bool perChannel);
    // The module-wide kill switch of the families whose kill function is one module bit (Kill command):
    // the bit is turned over, or left alone while its state is unknown.
    void killSwitch();
    // Caption of the third status word after the module's kill enable.
    void showKillCaption(bool killEnabled);
    // Hint of the kill button after the module's kill enable (unchanged while the bit is unknown).
    void showKillHint(QToolButton *button);
    // Runs a write on one channel: the command object's channel is set back afterwards.
    template <class F>
    static void onChannel(ClassicAdapter *a, int channel, F f)
    {
        const uint8_t remembered = a->channel();
        a->setChannel(uint8_t(channel));
        f();
        a->setChannel(remembered);
    }

    // The fields of a Colors.cfg column (ColourColumn): the base has Vset, Vmeas, Imeas, Itrip and Status.
    // A family with more columns returns its own fields and calls readColours once they exist.
    virtual std::vector<QLineEdit *> colourFields(int column) const;
    // Colours the family's columns from CFG/Colors.cfg and takes the status colour: white without the
    // file, black when it has no matching Status entry.
    void readColours();

    // The second editable column of the rows (Enter applies it, the hotkey mode locks it): the current
    // trips in the classic families.
    virtual std::vector<QLineEdit *> &secondEntryFields() { return ITrip; }
    virtual void applySecondEntry(const QString &text, int channel) { ApplyCurrentTrip(text, channel); }
    // The input box that renames the label of a row (1-based).
    virtual platform::InputRequest renameRequest(int row) const;

    struct Nominals {
        double vnom = 0;  // V
        double inom = 0;  // A
        uint64_t inomNano = 0;
        bool release2 = false;
        bool ok = true;   // every read the values come from was answered
        // The same values with a channel's own nominal values.
        Nominals ofChannel(const access::HVNominal &c) const
        {
            Nominals r = *this;
            r.vnom = c.voltage;
            r.inomNano = c.current;
            r.inom = double(c.current) * 1e-9;
            return r;
        }
    };
    // Nominal values as the commands take them; nothing when a read failed.
    std::optional<Nominals> readNominals();
    // Nominal values a row converts with: the module's, or the channel's own where the shown module's rows
    // take them (rowsUseChannelNominal); nothing when a read failed.
    std::optional<Nominals> rowNominals(int channel);
    // Whether the shown module's channel values scale with each channel's own nominal values: the family's
    // (ClassicFamily::rowsUseChannelNominal); a module of the other family of a window that lists two (the
    // 24-bit 8-channel command class) scales as in its own family's window.
    bool rowsUseChannelNominal();
    // Raw value of a set voltage or current (RowItem::CurrentTrip) typed in a row (in the unit of
    // rowUnitExponent) for a channel, or in a dialog in the display unit (channel -1: all channels);
    // nothing when refused.
    virtual std::optional<uint32_t> rowRaw(ClassicAdapter::RowItem item, double value, const Nominals &n, int channel);
    // The unit rowRaw takes a row's value in: volts, and microamperes for the currents of the 16-bit rows.
    virtual double rowUnitExponent(ClassicAdapter::RowItem item) const
    {
        return item == ClassicAdapter::RowItem::VoltageSet ? 0 : -6;
    }
    virtual std::optional<uint32_t> dialogRaw(ClassicAdapter::RowItem item, double value, const Nominals &n, int channel);
    // Writes a ramp speed typed in display units per second; when refused, the text of the refusal box and
    // the range it names.
    using RampRefusal = std::pair<QString, AllowedRange>;
    virtual std::optional<RampRefusal> applyRamp(double value, const QString &ruled, const Nominals &n);
    // The range of ramp speeds a family takes, in the unit its ramp label shows.
    AllowedRange shownRampRange(double low, double high) const;

private:
    void buildForm();
    void buildMenus();
    QWidget *buildRows(QWidget *parent);
    void syncNames();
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

    const ClassicFamily &m_family;
    std::vector<QAction *> m_actions;
    ServiceAccess m_access;
    MeasurementRecorder m_recorder;
    QColor m_statusColour = QColor(0xFF, 0xFF, 0xFF);
    // The status words as their labels show them, and each row's channel status as last shown: a latch a
    // channel newly reports that its word, as shown, lacks has the word read again until it shows it.
    std::array<uint16_t, 4> m_shownStatusWords{};
    std::array<uint16_t, 32> m_rowStatus{};
    // Per status word 1..3: the channels whose row shows a latch that the word, as shown, lacks yet.
    std::array<uint16_t, 3> m_awaitedLatches{};
    int m_selected = 0;
    int m_cursor = 1;
    bool m_hotkeys = true;
    bool m_recordingOn = false;
};

// A classic window whose slot holds modules of one command class (on the classic base or one built on it).
template <class Module, class Base = ClassicModuleWindow>
class ClassicModuleWindowOf : public ModuleWindowOf<Module, Base> {
public:
    ClassicModuleWindowOf(const ClassicFamily &family, QWidget *parent)
        : ModuleWindowOf<Module, Base>(family, parent)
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
