// Two-channel standard module window.
#include "hvvset2chstd.h"

#include "ui/channelnames.h"
#include "ui/entryrules.h"
#include "ui/formparts.h"
#include "ui/help.h"
#include "ui/numberentry.h"
#include "ui/ports.h"
#include "ui/resolution.h"
#include "platform/entry/typedtext.h"
#include "platform/prompt/prompt.h"
#include "access/requestpass.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QTime>
#include <QVBoxLayout>
#include <cmath>

// Builds the window of a two-channel module, reads one channel per refresh tick into that
// channel's column, and writes set voltage, current trip and ramp speed back. Toolbar, menus and
// hotkeys all end in run(), while keys typed in an entry field go through fieldKey() to
// applyValue(). Two channel numbers live side by side: the cursor's, which the ticks move, and
// m_selected, which the user moves. Commands therefore pass their target to onChannel() or
// nominalOf() instead of relying on the channel the last tick left addressed.
THV720xxx *HV720xxx = nullptr;

using hvcontrol::ClassicCmd;
namespace hva = hvcontrol::access;

namespace {

using C = ClassicCmd;
using E = hvcontrol::ClassicMenuEntry;

// The names are lookup keys as well as object names: toolButton() is called with "ToolButton2",
// "ToolButton3" and "ToolButton12", so renaming one of these rows also means changing those calls.
constexpr hvcontrol::ClassicToolButton kToolBar[] = {
    {"ToolButton10", "Device information", C::DeviceInfo},
    {"MBox", "", C::None},
    {"ToolButton2", "Module setup", C::ModuleSetup, true, true},
    {"ToolButton12", "Save mesurement", C::SaveMeasurement, false, true},
    {"ToolButton1", "", C::Spacer},
    {"ToolButton9", "Enter a password", C::Password},
    {"ToolButton3", "", C::Hotkeys, false, false, false},
    {"ToolButton7", "Help", C::Help},
    {"ToolButton6", "Exit", C::Exit},
};

// The list is flat: the rows after a Menu or Popup row belong to it until the next such row, so
// the order decides where an item appears. Items that repeat a command in a popup carry their own
// object name, because action() finds an action by name alone.
constexpr E kMenus[] = {
    {E::Menu, "File1", "&Files"},
    {E::Item, "Saveaprofile1", "&Save all set values to EEPROM", C::None, true},
    {E::Separator, "N15"},
    {E::Item, "exit1", "&Exit", C::Exit},
    {E::Menu, "Groupinstructions1", "&Group  instructions"},
    {E::Item, "LAMstatus2", "&LAM status", C::LamStatus},
    {E::Menu, "SingleInstructions1", "&Single instructions"},
    {E::Item, "SelectChFM", "Select &channel", C::SelectChannel},
    {E::Item, "Vset17", "&Vset", C::SetVoltage},
    {E::Item, "Currenttrip1", "Current &trip", C::CurrentTrip},
    {E::Item, "Startvoltagechange2", "&Start voltage change", C::StartVoltageChange},
    {E::Item, "Ramp2", "&Ramp", C::Ramp},
    {E::Menu, "Timer1", "&Timer"},
    {E::Item, "LooptimeL1", "&Record time", C::RecordTime},
    {E::Menu, "Help1", "&Help"},
    {E::Item, "helpforovraHVM1", "&ovradesk", C::Help},
    {E::Popup, "PopupMenu1"},
    {E::Item, "Edit1", "&Vset", C::SetVoltage},
    {E::Item, "I1", "Current &trip", C::CurrentTrip},
    {E::Item, "Startvoltagechange3", "&Start voltage change", C::StartVoltageChange},
    {E::Item, "RampSp1", "&Ramp", C::Ramp},
    {E::Popup, "PopupMenu2"},
    {E::Item, "LAMstatus3", "&LAM status", C::LamStatus},
    {E::Separator, "N1"},
    {E::Item, "N9", "&Statistic", C::Statistic},
};

// Keys are stored in upper case because formKey() upper-cases the typed text before it compares.
constexpr struct {
    char key;
    ClassicCmd cmd;
} kKeys[] = {{'C', C::SelectChannel}, {'R', C::Ramp}, {'S', C::StartVoltageChange}, {'T', C::CurrentTrip}, {'V', C::SetVoltage}};

// Largest current trip the module's 16-bit item carries, in microamperes.
constexpr double kMaxTripMicroamps = 65535;

// Judges the latest transfer only, so it has to be asked directly after the read in question,
// before another call to the module. It serves the reads that return a bare integer and carry no
// state of their own.
bool answered(const THVNIM2Std *m) { return m->transferState() == hva::TransferDone; }

// Milliamperes with four decimals and the user's separator.
QString milliamps(double value)
{
    // QString::number writes a point whatever the locale, so the replacement meets exactly one
    // character: 1.5 becomes "1.5000", or "1,5000" where the separator is a comma.
    QString t = QString::number(value, 'f', 4);
    return t.replace(QLatin1Char('.'), hvcontrol::localeDecimalSeparator());
}

QString channelPrompt(int channel)
{
    return channel == 1 ? QStringLiteral("for channel A") : QStringLiteral("for channel B");
}

// Microamperes of a trip typed in milliamperes: the product written with 15 significant digits, so that a
// decimal fraction whose binary product falls a hair below its whole number (1.005 x 1000 =
// 1004.9999999999999) stays on it.
QString tripMicroampsText(double milliamps) { return QString::number(milliamps * 1000, 'g', 15); }

// A whole number within the module's 16 bits, or nothing (the conversion error was shown).
std::optional<uint16_t> wholeNumber(const QString &text)
{
    // The bounds given to the parser are those of uint16_t, which is why the cast below cannot
    // lose bits.
    const hvcontrol::Conversion c = hvcontrol::parseInteger(text, 0, 65535);
    if (!c.ok()) {
        hvcontrol::showConversionError(c);
        return std::nullopt;
    }
    return uint16_t(*c.value);
}

}  // namespace

// The form has to exist before the hotkey mode is set, since setHotkeyMode() works on the entry
// fields, MBox and a toolbar button that buildForm() creates.
THV720xxx::THV720xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVNIM2Std>(hvcontrol::moduleWindowTraits(hva::ModuleWindowId::HV720xxx), parent)
{
    buildForm();
    setHotkeyMode(true);
}

QToolButton *THV720xxx::toolButton(const char *name) const { return hvcontrol::findNamed(toolButtons, name); }

QAction *THV720xxx::action(const char *name) const { return hvcontrol::findNamed(m_actions, name); }

// ---- form ----

void THV720xxx::buildForm()
{
    resize(870, 614);
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    addToolBar(ToolBar);
    // Each button hands its command to run(), the same entry point the menus and hotkeys use, so a
    // command behaves alike wherever it was started.
    toolButtons = hvcontrol::buildClassicToolBar(ToolBar, kToolBar, MBox, [this](ClassicCmd cmd) { run(cmd); });
    MBox->setEnabled(false);

    // The base's labels move into this form.
    for (QLabel *l : {StatusLabel1, StatusLabel3, SafetyL, GroupStatusLabel})
        l->setParent(nullptr);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    columns = hvcontrol::buildTwoChannelColumns(central);
    layout->addWidget(columns.body);

    auto *bottom = new QWidget(central);
    bottom->setObjectName(QStringLiteral("Panel17"));
    auto *bottomLayout = new QHBoxLayout(bottom);
    auto label = [bottom](const char *name) {
        auto *l = new QLabel(bottom);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    StatusLabel2 = label("StatusLabel2");
    StatusLabel4 = label("StatusLabel4");
    LTime = label("LTime");
    StatusLabel1->setText(QString());
    bottomLayout->addWidget(StatusLabel1, 1);
    bottomLayout->addWidget(StatusLabel2);
    bottomLayout->addWidget(StatusLabel3);
    bottomLayout->addWidget(StatusLabel4);
    bottomLayout->addWidget(LTime);
    layout->addWidget(bottom);
    // The safety loop and the group statuses are no part of this window.
    SafetyL->setParent(bottom);
    SafetyL->hide();
    GroupStatusLabel->setParent(bottom);
    GroupStatusLabel->hide();
    // QMainWindow deletes a central widget that is replaced, together with its children. The four
    // base labels were taken from their former parent above and placed in the new bottom row, so
    // they outlive such a replacement.
    setCentralWidget(central);

    m_actions = hvcontrol::buildClassicMenus(this, kMenus, [this](ClassicCmd cmd) { run(cmd); }, PopupMenu1, PopupMenu2);
    central->setContextMenuPolicy(Qt::CustomContextMenu);
    // The requested position is in the widget's own coordinates, while popup() needs screen
    // coordinates, hence mapToGlobal.
    connect(central, &QWidget::customContextMenuRequested, this,
            [this, central](const QPoint &p) { PopupMenu2->popup(central->mapToGlobal(p)); });
    columns.Panel3->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(columns.Panel3, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenu2->popup(columns.Panel3->mapToGlobal(p)); });

    // The columns are indexed by channel number, 1 for A and 2 for B. The filters installed here
    // are what bring clicks, focus changes and keys of these widgets to eventFilter(); a widget
    // left out would neither select its channel nor have its keys handled there.
    for (int ch = 1; ch <= 2; ++ch) {
        hvcontrol::TwoChannelColumn &c = columns[ch];
        for (QWidget *w : {c.Panel, static_cast<QWidget *>(c.ChLabel), static_cast<QWidget *>(c.Vset),
                           static_cast<QWidget *>(c.ITrip)})
            w->installEventFilter(this);
        platform::replaceProgramTextOnType(c.Vset);
        platform::replaceProgramTextOnType(c.ITrip);
        // Channel B's fields open the channel popup too (disabled fields get no events of their own).
        if (ch == 2)
            for (QLineEdit *f : {c.Vmeas, c.Imeas, c.Status, c.Umax, c.Imax, c.Grad})
                f->installEventFilter(this);
    }
}

// ---- selection, names, hotkeys ----

void THV720xxx::SelectChannel(int channel)
{
    // Other numbers leave both the selection and its marking as they were, so a call from here
    // never sets m_selected to anything but 1 or 2.
    if (channel != 1 && channel != 2)
        return;
    m_selected = channel;
    hvcontrol::markSelectedChannel(columns, channel);
}

// Hands over the module's two 12-byte name fields together with the label texts now shown, and
// puts the resulting texts back on the labels. The result list counts from 0 and the columns from
// 1; the loop also stops early if fewer than two names come back.
void THV720xxx::syncNames()
{
    THVNIM2Std *m = GetModule();
    if (!m)
        return;
    const QStringList shown = hvcontrol::syncChannelNames(std::span<char[12]>(m->ChannelNames, 2),
                                                          {columns[1].ChLabel->text(), columns[2].ChLabel->text()});
    for (int ch = 1; ch <= 2 && ch <= shown.size(); ++ch)
        columns[ch].ChLabel->setText(shown[ch - 1]);
}

// Each activation starts afresh with channel A selected and the refresh cursor restarted, whatever
// was selected when the window was left.
void THV720xxx::activated()
{
    m_cursor.restart();
    // A line begun before the window was left is not continued.
    m_record.restart();
    SelectChannel(1);
    syncNames();
    if (GetModule()) {
        // Brings the list's current index into line with the text it shows. A text that is not in
        // the list gives -1 and leaves the index alone.
        const int i = MBox->findText(MBox->currentText());
        if (i >= 0)
            MBox->setCurrentIndex(i);
    }
}

// Both steps keep two modules apart: a record line must not join readings of the old module to
// those of the new one, and a half-typed value must not be sent to the wrong device.
void THV720xxx::moduleChanged()
{
    m_record.restart();
    // A value typed for the module shown before is not one for this module.
    const std::array<QLineEdit *, 4> fields = {columns[1].Vset, columns[1].ITrip, columns[2].Vset, columns[2].ITrip};
    hvcontrol::dropTypedTexts({fields});
}

void THV720xxx::selectorSwitched(bool byKey)
{
    // A name picked from the list takes over the channel names; Enter or an arrow key switches only.
    if (!byKey)
        syncNames();
}

// Keeps the mode in m_hotkeys, which run() inverts to toggle it, and shows the hint returned by
// switchHotkeys() on the toolbar button if that button is found.
void THV720xxx::setHotkeyMode(bool on)
{
    m_hotkeys = on;
    const std::array<QLineEdit *, 4> fields = {columns[1].Vset, columns[1].ITrip, columns[2].Vset, columns[2].ITrip};
    const QString hint = hvcontrol::switchHotkeys(on, {fields}, MBox, this);
    if (QToolButton *b = toolButton("ToolButton3")) {
        b->setProperty("hint", hint);
        b->setAccessibleName(hint);
    }
}

bool THV720xxx::formKey(QKeyEvent *event)
{
    // Keys without text, such as arrows, give an empty string and are left to others, as is any
    // text longer than one character. A typed "v" becomes "V" and starts the set voltage command.
    const QString text = event->text().toUpper();
    if (text.size() != 1)
        return false;
    for (const auto &k : kKeys)
        if (text.at(0) == QLatin1Char(k.key)) {
            run(k.cmd);
            return true;
        }
    return false;
}

// The field and its channel are fixed by the caller, so the value goes to the channel whose field
// was typed in, even if m_selected names the other one.
bool THV720xxx::fieldKey(QLineEdit *f, int channel, bool voltage, QKeyEvent *event)
{
    return hvcontrol::entryFieldKey(f, event, [&](const QString &text) {
        return voltage ? ApplySetVoltage(text, channel) : ApplyCurrentTrip(text, channel);
    });
}

// One filter serves both columns: the loop compares the watched widget with each column's widgets
// to find the channel. Events not consumed here go on to the base class, so selecting a channel by
// click or focus does not stop the field from receiving the event.
bool THV720xxx::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    for (int ch = 1; ch <= 2; ++ch) {
        hvcontrol::TwoChannelColumn &c = columns[ch];
        const bool entry = watched == c.Vset || watched == c.ITrip;
        // Keys in an entry field are settled before the mouse and menu cases, and the result of
        // fieldKey() decides whether the field itself still sees the key.
        if (type == QEvent::KeyPress && entry)
            return fieldKey(static_cast<QLineEdit *>(watched), ch, watched == c.Vset, static_cast<QKeyEvent *>(event));
        // One right click opens one menu: the column's panel, its label, channel B's fields and what passes the
        // event on to the panel (channel A's fields that take no input) open the channel popup, and the event
        // ends there (climbing on, it would open the form's popup over it; channel B's entries open no edit
        // menu). The menu opens from the context-menu event alone, never from the press as well.
        if (type == QEvent::ContextMenu && PopupMenu1 &&
            (watched == c.Panel || (ch == 2 && watched->parent() == c.Panel))) {
            // The channel is selected before the menu opens because the popup's commands act on
            // m_selected.
            SelectChannel(ch);
            PopupMenu1->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
        if (type == QEvent::FocusIn && entry)
            SelectChannel(ch);
        if (type == QEvent::MouseButtonPress) {
            auto *me = static_cast<QMouseEvent *>(event);
            if (watched == c.Panel || entry)
                SelectChannel(ch);
            // A click beside the entries (a field that takes no input passes it to the panel) selects the
            // channel but readies no entry: the digits typed then reach no module.
            if (watched == c.Panel)
                hvcontrol::leaveNoEntryReady(c.Panel);
            if (watched == c.ChLabel && me->button() == Qt::LeftButton)
                renameChannel(ch);
        }
    }
    return hvcontrol::ModuleWindowOf<THVNIM2Std>::eventFilter(watched, event);
}

// ---- refresh ----

void THV720xxx::refreshTick()
{
    // Without a module the tick does nothing, and the fields and the clock keep their last
    // contents.
    THVNIM2Std *m = GetModule();
    if (!m)
        return;
    const int n = m->GetDeviceInfo().channels;
    LTime->setText(QTime::currentTime().toString(QLocale().timeFormat(QLocale::LongFormat)));
    columns[2].Panel->setVisible(n == 2);
    columns.LAMStat2->setVisible(n == 2);
    // The cursor picks the one channel this tick reads. The callback lets it ask the module for
    // the channel count again instead of relying only on n.
    const int channel = m_cursor.advance(n, [m] { return int(m->GetDeviceInfo().channels); });
    refreshChannel(m, channel);
    // A record line is closed once its last channel has been read: on every tick with one channel,
    // but only after channel 2 with two, so that the line holds both channels' readings. The count
    // is asked again here, after the channel was refreshed.
    if (m_record.recording()) {
        if (m->GetDeviceInfo().channels == 1)
            m_record.commit(true);
        else if (m->GetDeviceInfo().channels == 2 && channel == 2)
            m_record.commit(false);
    }
    StatusLabel3->setText(shownModuleName());
}

void THV720xxx::refreshChannel(THVNIM2Std *m, int channel)
{
    hvcontrol::TwoChannelColumn &c = columns[channel];
    // All reads below go to the channel set here, so this must come first. The module object is
    // left on this channel when the tick ends.
    m->SetChannel(uint8_t(channel));
    const hva::HVNominal nominal = m->GetChannelNominal();
    const bool nominalOk = nominal.state == hva::kStateValid;

    m_record.startPart(channel);
    const hva::HVValue vmeas = m->GetVoltageMeasured();
    // A failed read leaves the field alone. The recorder below takes the field's text, so in that
    // case it gets the value shown before, together with the time of this read.
    if (vmeas.state == hva::kStateValid)
        c.Vmeas->setText(QString::number(vmeas.value));
    m_record.addReading(c.Vmeas->text(), QString::fromLatin1(vmeas.time));
    const hva::HVValue imeas = m->GetCurrentMeasured();
    // The module counts microamperes and the field shows milliamperes: a reading of 1500 appears
    // as 1.5000.
    if (imeas.state == hva::kStateValid)
        c.Imeas->setText(milliamps(imeas.value * 0.001));
    m_record.addReading(c.Imeas->text(), QString::fromLatin1(imeas.time));

    // While the user is typing, the trip is neither read nor shown, so a tick cannot overwrite an
    // unfinished entry. The set voltage at the end of this method follows the same rule.
    if (!platform::holdsUserText(c.ITrip)) {
        const hva::HVValue trip = m->GetCurrentTrip();
        if (trip.state == hva::kStateValid)
            hvcontrol::showModuleText(c.ITrip, milliamps(trip.value * 0.001));
    }
    // Shows values already read at the top of this method and causes no transfer itself, so an
    // invalid nominal read leaves the former limits on screen.
    auto showNominal = [&] {
        if (!nominalOk)
            return;
        c.Umax->setText(QString::number(nominal.voltage));
        c.Imax->setText(milliamps(double(nominal.current) * 0.001));
    };
    auto showRamp = [&] {
        const uint8_t ramp = m->GetRampSpeed();
        if (answered(m))
            c.Grad->setText(QString::number(ramp));
    };
    // The two branches differ only in order. Only showRamp() talks to the module, so the transfers
    // are the same for both channels.
    if (channel == 1) {
        showRamp();
        showNominal();
    } else {
        showNominal();
        showRamp();
    }

    // One word carries the status of both channels, channel A in the low byte and B in the high
    // byte: 0x1234 gives 0x34 for A and 0x12 for B.
    const uint16_t word = m->GetGeneralStatus();
    // A failed read would read as word 0 ("On, ..."): the fields keep what they showed.
    if (answered(m))
        hvcontrol::showTwoChannelStatus(c.Status, c.Vset, uint8_t(channel == 1 ? word : word >> 8));

    if (!platform::holdsUserText(c.Vset)) {
        const hva::HVValue vset = m->GetVoltageSet();
        if (vset.state == hva::kStateValid)
            hvcontrol::showModuleText(c.Vset, QString::number(vset.value));
    }
}

// ---- commands ----

void THV720xxx::run(ClassicCmd cmd)
{
    const hvcontrol::CommandPass pass(this);
    switch (cmd) {
    case C::Exit: close(); return;
    case C::Help: hvcontrol::openProgramHelp(); return;
    case C::Password: passwordEntry(); return;
    case C::Hotkeys: setHotkeyMode(!m_hotkeys); return;
    case C::Statistic: toggleRecording(); return;
    case C::RecordTime: recordTimeDialog(); return;
    case C::SaveMeasurement: m_record.saveWithDialog(); return;
    case C::SelectChannel: selectChannelDialog(); return;
    default: break;
    }
    if (!GetModule())
        return;
    switch (cmd) {
    case C::SetVoltage: valueDialog(true); break;
    case C::CurrentTrip: valueDialog(false); break;
    case C::Ramp: rampDialog(); break;
    case C::StartVoltageChange: startVoltageChange(); break;
    case C::LamStatus: lamStatus(); break;
    case C::DeviceInfo: deviceInformation(); break;
    case C::ModuleSetup: moduleSetup(); break;
    default: break;
    }
}

// Reads the limits of the given channel rather than of the one the ticks have reached. An invalid
// answer gives an empty result, and callers then write nothing, because there is no range to check
// against.
std::optional<hva::HVNominal> THV720xxx::nominalOf(THVNIM2Std *m, int channel)
{
    std::optional<hva::HVNominal> nominal;
    hva::withChannel(*m, uint8_t(channel), [&] {
        const hva::HVNominal n = m->GetChannelNominal();
        if (n.state == hva::kStateValid)
            nominal = n;
    });
    return nominal;
}

template <class F>
void THV720xxx::onChannel(THVNIM2Std *m, int channel, F send)
{
    hva::withChannel(*m, uint8_t(channel), send);
}

namespace {

// Whether a typed value fits the channel: volts within the nominal voltage; milliamperes whose
// microamperes are within the nominal current and the module's 16-bit item.
bool inRange(bool voltage, double v, const hva::HVNominal &n)
{
    // The comparison with 0 also refuses a value that is not a number, since such a comparison is
    // false.
    if (voltage)
        return v >= 0 && v <= n.voltage;
    // With a nominal current of 2000 microamperes, 2.5 mA becomes 2500 and is refused. Both upper
    // limits apply, so the smaller one decides.
    const double microamps = v * 1000;
    return v >= 0 && microamps <= double(n.current) && microamps <= kMaxTripMicroamps;
}

// The range inRange() takes, as the refusal names it: volts, or milliamperes.
hvcontrol::AllowedRange rangeOf(bool voltage, const hva::HVNominal &n)
{
    if (voltage)
        return {0, double(n.voltage), QStringLiteral("V")};
    // The smaller limit is turned back into milliamperes: a nominal current of 100000 microamperes
    // is cut to 65535 and shown as 65.535 mA.
    return {0, std::min(double(n.current), kMaxTripMicroamps) / 1000, QStringLiteral("mA")};
}

}  // namespace

// Expects a value already checked against the range; nothing is checked here. The unit of raw is
// volts for the voltage and microamperes for the trip. A null time leaves the time of the new
// value untouched.
void THV720xxx::writeValue(THVNIM2Std *m, bool voltage, uint16_t raw, int channel, const char *time)
{
    hva::HVValue value;
    value.value = raw;
    if (time)
        hva::copyTime(value.time, time);
    onChannel(m, channel, [&] {
        if (voltage)
            m->SetVoltage(value);
        else
            m->SetCurrentTrip(value);
    });
}

void THV720xxx::valueDialog(bool voltage)
{
    THVNIM2Std *m = GetModule();
    const int channel = m_selected;
    // The range is that of the channel written, whichever channel the last tick read.
    const std::optional<hva::HVNominal> nominal = nominalOf(m, channel);
    if (!nominal)
        return;
    const hvcontrol::TwoChannelColumn &c = columns[channel == 1 ? 1 : 2];
    // Cancel writes nothing.
    const auto entry = hvcontrol::askNumber(
        {voltage ? QStringLiteral("Input a setvoltage") : QStringLiteral("Input a threshold for software current trip "),
         channelPrompt(channel), voltage ? c.Vset->text() : c.ITrip->text()});
    if (!entry)
        return;
    const double v = entry->first;
    // The range is checked before the cast to 16 bits that follows, so a negative or too large
    // number is never converted. The dialog then truncates: 150.9 V is written as 150, and 1.0057
    // mA, which is 1005.7 microamperes, as 1005.
    if (!inRange(voltage, v, *nominal)) {
        hvcontrol::rejectValue(entry->second, rangeOf(voltage, *nominal));
        return;
    }
    // Whole volts or microamperes, truncated; microamperes as the field takes them.
    writeValue(m, voltage, uint16_t(std::trunc(voltage ? v : tripMicroampsText(v).toDouble())), channel, nullptr);
}

void THV720xxx::rampDialog()
{
    THVNIM2Std *m = GetModule();
    const int channel = m_selected;
    // Takes six bits of the identifier, starting at bit 3: 0x1A8 shifted right by three is 0x35,
    // shown as 53.
    const unsigned address = (m->GetIdentifier() >> 3) & 0x3F;
    const auto entry =
        hvcontrol::askNumber({QStringLiteral("Input the ramp speed "), QStringLiteral("of modul ") + QString::number(address),
                              columns[channel == 1 ? 1 : 2].Grad->text()});
    if (!entry)
        return;
    // The upper limit of 255 makes the later cast to uint8_t lossless. A fraction such as 2.5
    // passes this test but is stopped by wholeNumber() below.
    if (entry->first < 2 || entry->first > 255) {
        hvcontrol::rejectValue(entry->second, {2, 255, QStringLiteral("V / s")});
        return;
    }
    const std::optional<uint16_t> speed = wholeNumber(entry->second);
    if (!speed)
        return;
    onChannel(m, channel, [&] { m->SetRampSpeed(uint8_t(*speed)); });
}

void THV720xxx::startVoltageChange()
{
    THVNIM2Std *m = GetModule();
    onChannel(m, m_selected, [m] { m->StartVoltageChange(); });
}

bool THV720xxx::ApplySetVoltage(const QString &text, int channel) { return applyValue(true, text, channel); }

bool THV720xxx::ApplyCurrentTrip(const QString &text, int channel) { return applyValue(false, text, channel); }

// Returns false only when the text gives no number or no whole number of volts or microamperes. A
// missing module, unreadable device data or limits, and a value out of range return true although
// nothing is written.
bool THV720xxx::applyValue(bool voltage, const QString &text, int channel)
{
    THVNIM2Std *m = GetModule();
    if (!m)
        return true;
    // A one-channel module is written on its only channel, without a switch.
    const hva::HVDeviceInfo info = m->GetDeviceInfo();
    // The channel count is used only from a valid answer, because it decides which channel is
    // written.
    if (info.state != hva::kStateValid)
        return true;
    const int target = info.channels > 1 ? channel : m->GetChannel();
    const std::optional<hva::HVNominal> nominal = nominalOf(m, target);
    if (!nominal)
        return true;
    QString ruled;
    const std::optional<double> v = hvcontrol::typedNumber(text, &ruled);
    if (!v)
        return false;
    if (!inRange(voltage, *v, *nominal)) {
        hvcontrol::rejectValue(ruled, rangeOf(voltage, *nominal));
        return true;
    }
    // The fields take whole volts, and milliamperes that come to whole microamperes (15 significant
    // digits), only.
    const std::optional<uint16_t> raw = wholeNumber(voltage ? ruled : tripMicroampsText(*v));
    if (!raw)
        return false;
    writeValue(m, voltage, *raw, target, hva::kZeroTime);
    return true;
}

void THV720xxx::selectChannelDialog()
{
    const int previous = m_selected;
    // Channel 0 stands for neither column, so none is marked while the question is open.
    // m_selected changes only once 1 or 2 is chosen.
    hvcontrol::markSelectedChannel(columns, 0);
    const int chosen = hvcontrol::askTwoChannelSelection(previous);
    if (chosen == 1 || chosen == 2)
        SelectChannel(chosen);
}

void THV720xxx::lamStatus()
{
    // A single word holds the LAM status shown in all three fields. It is read only on command,
    // not by the refresh tick.
    const uint16_t word = GetModule()->GetLamStatus();
    hvcontrol::showLamStatus(columns.LAMStat1, columns.LAMStat2, columns.LAMStatGr, word);
}

void THV720xxx::deviceInformation()
{
    THVNIM2Std *m = GetModule();
    const hva::HVDeviceInfo info = m->GetDeviceInfo();
    const unsigned address = (m->GetIdentifier() >> 3) & 0x3F;
    const QString text = QStringLiteral("Device: ") + QString::fromLatin1(info.serial) +
                         QStringLiteral("    Firmware release: ") + QString::fromLatin1(info.release) +
                         QStringLiteral("    Channel number: ") + QString::number(info.channels) +
                         QStringLiteral("    WXK: ") + QString::number(address);
    platform::messageBox(text, QStringLiteral("Device information of HV module"), platform::Ok);
}

void THV720xxx::moduleSetup()
{
    // Without a registered setup port the command does nothing. The module's device class is
    // passed on before the dialog is shown.
    if (hvcontrol::NimSetupPort *p = hvcontrol::port<hvcontrol::NimSetupPort>()) {
        p->SetModuleKind(GetModule()->GetDeviceClass());
        p->dialog()->show();  // non-modal
    }
}

void THV720xxx::passwordEntry()
{
    // Cancel enters the empty text, which locks.
    hvcontrol::enterServiceAccess(m_access, false);
    // The setup button follows m_access.setup, so entering a text that locks also hides it again.
    // The same flag decides whether renameChannel() may act.
    hvcontrol::showToolButton(toolButton("ToolButton2"), m_access.setup);
}

void THV720xxx::toggleRecording()
{
    // The recorder's own state is the only record of whether recording is on; the save button is
    // shown or hidden to match it.
    const bool on = !m_record.recording();
    m_record.setRecording(on);
    hvcontrol::showToolButton(toolButton("ToolButton12"), on);
}

void THV720xxx::recordTimeDialog()
{
    // Cancelling gives no value and keeps the former interval.
    if (const std::optional<uint32_t> ms = hvcontrol::askRecordInterval(m_recordInterval))
        m_recordInterval = *ms;
}

void THV720xxx::renameChannel(int channel)
{
    // A click on a channel label reaches this method at any time, so the access check stands here
    // and not at the caller.
    if (!m_access.setup)
        return;
    QLabel *l = columns[channel].ChLabel;
    const std::optional<QString> answer = platform::prompt().input(
        {QStringLiteral("Input a new text for channel"), QString::number(m_selected), l->text(), false, true});
    if (!answer)
        return;  // Cancel renames nothing
    // The label changes even when no module is present. With a module, the name is also stored in
    // its name field, which counts from 0 while channels count from 1.
    l->setText(*answer);
    if (THVNIM2Std *m = GetModule())
        hvcontrol::storeChannelName(m->ChannelNames[channel - 1], *answer);
}
