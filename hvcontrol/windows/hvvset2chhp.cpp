// Two-channel high-precision NIM module window.
#include "hvvset2chhp.h"

#include "access/hvframes.h"
#include "platform/prompt/prompt.h"
#include "ui/channelnames.h"
#include "ui/entryrules.h"
#include "ui/formparts.h"
#include "ui/help.h"
#include "ui/numberentry.h"
#include "ui/ports.h"
#include "ui/resolution.h"
#include "access/requestpass.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTime>
#include <QVBoxLayout>
#include <cmath>

// Runs the window of a two-channel high-precision module. Buttons and menu entries arrive as
// commands in run(), keys in formKey(), and both end in the same click handlers. A timer tick
// reads one channel into its column, while the commands act on m_selected, which is independent of
// the channel being refreshed. Both share the module's single channel setting, so a command
// switches the channel itself through withChannel. After a transfer answered() tells whether the
// result may be used; a failed read generally leaves the shown value alone. Typed values are
// checked and scaled to whole numbers before they are sent.
THV736xxx *HV736xxx = nullptr;

using namespace hvcontrol;
using hvcontrol::access::HVNominal;
using hvcontrol::access::HVValueExp;

namespace {

using C = ClassicCmd;
using E = ClassicMenuEntry;

// buildForm looks the buttons up by these object names and uses ToolButton5 at once without a null
// check, so a rename here must be repeated there. Spacer and None rows fall to the default branch
// of run().
constexpr ClassicToolButton kToolBar[] = {
    {"ToolButton5", "Adjustment", C::Adjustment, true, true},
    {"ToolButton10", "Device information", C::DeviceInfo},
    {"MBox", "", C::None},
    {"ToolButton2", "Module setup", C::ModuleSetup, true, true},
    {"ToolButton12", "Save mesurement", C::SaveMeasurement, true, true},
    {"ToolButton1", "", C::Spacer},
    {"ToolButton9", "Enter a password", C::Password},
    {"ToolButton7", "Help", C::Help},
    {"ToolButton6", "Exit", C::Exit},
};

// Ramp and ExtendedRamp are both listed in the menu and in PopupMenu1, and showRampKind() shows
// one pair and hides the other. It finds them by object name, so those four names must stay as
// they are or change in both places.
constexpr E kMenus[] = {
    {E::Menu, "File1", "&Files"},
    {E::Item, "Saveaprofile1", "&Save all set values to EEPROM", C::None, true},
    {E::Separator, "N15"},
    {E::Item, "exit1", "&Exit", C::Exit},
    {E::Menu, "GroupInstr1", "&Group  instructions"},
    {E::Item, "LAMStatus2", "&LAM status", C::LamStatus},
    {E::Menu, "SingleInstr1", "&Single instructions"},
    {E::Item, "SelectChFM", "Select &channel", C::SelectChannel},
    {E::Item, "Vset17", "&Vset", C::SetVoltage},
    {E::Item, "Currenttrip1", "Current &trip", C::CurrentTrip},
    {E::Item, "Startvoltagechange2", "&Start voltage change", C::StartVoltageChange},
    {E::Item, "Ramp2", "&Ramp", C::Ramp},
    {E::Item, "Extendedramp1", "&Extended ramp", C::ExtendedRamp},
    {E::Menu, "Time1", "&Timer"},
    {E::Item, "LooptimeL1", "&Record time", C::RecordTime},
    {E::Menu, "Help1", "&Help"},
    {E::Item, "helpforovraHVM1", "&ovradesk", C::Help},
    {E::Popup, "PopupMenu1"},
    {E::Item, "Edit1", "&Vset", C::SetVoltage},
    {E::Item, "I1", "Current &trip", C::CurrentTrip},
    {E::Item, "Startvoltagechange1", "&Start voltage change", C::StartVoltageChange},
    {E::Item, "RampSp1", "&Ramp", C::Ramp},
    {E::Item, "Extendedramp2", "&Extended ramp", C::ExtendedRamp},
    {E::Popup, "PopupMenu2"},
    {E::Item, "LAMStatus1", "LAM status", C::LamStatus},
    {E::Separator, "N3"},
    {E::Item, "Statistic1", "&Statistic", C::Statistic},
};

// The largest number 24 bits can hold, 16777215. setChannelValue refuses a scaled value above it.
constexpr uint32_t kMax24 = 0xFFFFFF;

// Looks at the state of the module's latest transfer, so it must be asked directly after the call
// it is meant for; another read in between would replace the state.
bool answered(const THVNIM2HP *m) { return m->transferState() == hvcontrol::access::TransferDone; }

// Decimals of the voltage fields by the voltages' exponent; nothing: the general number format.
std::optional<int> voltageDecimals(int e)
{
    // An exponent of -2 means steps of 0.01, hence two decimals. An exponent outside -3 to -1, 0
    // included, leaves the choice to the general format.
    if (e >= -3 && e <= -1)
        return -e;
    return std::nullopt;
}

// Decimals of the current fields (milliamperes) by the magnitude of the currents' exponent (amperes).
std::optional<int> currentDecimals(int e)
{
    // The exponent counts in amperes but the field shows milliamperes, which takes three places
    // away: -7 is a step of 0.0001 mA and gives four decimals.
    const int magnitude = std::abs(e);
    if (magnitude >= 7 && magnitude <= 10)
        return magnitude - 3;
    return std::nullopt;
}

QString numberText(double value, std::optional<int> decimals)
{
    const QChar sep = localeDecimalSeparator();
    if (!decimals)
        return generalFloatText(value, sep);
    // QString::number writes a point whatever the locale, so the separator is exchanged
    // afterwards: 1.5 with two decimals becomes 1.50, or 1,50 where the locale uses a comma.
    QString t = QString::number(value, 'f', *decimals);
    if (sep != QLatin1Char('.'))
        t.replace(QLatin1Char('.'), sep);
    return t;
}

// A typed decimal value times a power of ten, truncated toward zero. The product of a decimal fraction
// and its scale can fall a hair below the whole number it stands for (2.3 x 100 = 229.99999999999997);
// a relative allowance far below the module's resolution keeps such a value on its whole number.
double scaledTruncated(double value, double scale)
{
    const double product = value * scale;
    // For 2.3 x 100 the allowance is about 2.3e-10, enough to lift the product past 230 before the
    // cut, while 229.9 still becomes 229. Both callers have refused negative values by this point,
    // so the addition moves a value only away from zero.
    return std::trunc(product + std::abs(product) * 1e-12);
}

QString channelPrompt(int channel)
{
    return channel == 1 ? QStringLiteral("for channel A") : QStringLiteral("for channel B");
}

}  // namespace

THV736xxx::THV736xxx(QWidget *parent)
    : hvcontrol::ModuleWindowOf<THVNIM2HP>(hvcontrol::moduleWindowTraits(hvcontrol::access::ModuleWindowId::HV736xxx), parent)
{
    buildForm();
}

// The order matters. The tool bar comes first because the button members are looked up in it, the
// columns must exist before filters and popups are attached to them, and m_actions must be filled
// before showRampKind() searches it. Selecting channel A comes last, as it marks the finished
// columns.
void THV736xxx::buildForm()
{
    resize(875, 628);
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    addToolBar(ToolBar);
    m_buttons = buildClassicToolBar(ToolBar, kToolBar, MBox, [this](ClassicCmd c) { run(c); });
    ToolButton5 = toolButton("ToolButton5");
    ToolButton10 = toolButton("ToolButton10");
    ToolButton2 = toolButton("ToolButton2");
    ToolButton12 = toolButton("ToolButton12");
    ToolButton9 = toolButton("ToolButton9");
    ToolButton7 = toolButton("ToolButton7");
    ToolButton6 = toolButton("ToolButton6");
    ToolButton5->installEventFilter(this);  // the hint tells the module's adjustment state
    MBox->setEnabled(false);
    MBox->setFixedWidth(65);
    MBox->setToolTip(QStringLiteral("Module"));

    // These labels already exist when the form is built. They are taken from their present parent
    // here and get a new one from the layouts below; until then no widget owns them, so none may
    // be left out of a layout.
    for (QLabel *l : {StatusLabel1, StatusLabel3, SafetyL, GroupStatusLabel})
        l->setParent(nullptr);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    columns = buildTwoChannelColumns(central);
    layout->addWidget(columns.body);
    // The filter lets this window see presses on panels and captions, which have no click signal
    // of their own. The custom policy makes Qt emit customContextMenuRequested, which the
    // connections further down need to open a popup.
    for (int ch = 1; ch <= 2; ++ch) {
        columns[ch].Panel->installEventFilter(this);
        columns[ch].ChLabel->installEventFilter(this);
        columns[ch].Panel->setContextMenuPolicy(Qt::CustomContextMenu);
        columns[ch].ChLabel->setContextMenuPolicy(Qt::CustomContextMenu);
    }

    auto *bottom = new QWidget(central);
    bottom->setObjectName(QStringLiteral("Panel17"));
    bottom->setFixedHeight(41);
    auto *bottomLayout = new QHBoxLayout(bottom);
    auto label = [bottom](const char *name) {
        auto *l = new QLabel(bottom);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    StatusLabel1->setText(QString());
    StatusLabel2 = label("StatusLabel2");
    StatusLabel4 = label("StatusLabel4");
    LTime = label("LTime");
    bottomLayout->addWidget(StatusLabel1, 1);
    bottomLayout->addWidget(StatusLabel2);
    bottomLayout->addWidget(StatusLabel3);
    bottomLayout->addWidget(StatusLabel4);
    bottomLayout->addWidget(LTime);
    StatusLabel3->clear();
    layout->addWidget(bottom);
    layout->addWidget(SafetyL);
    layout->addWidget(GroupStatusLabel);
    // Both labels remain in the layout so that they have an owner, but a hidden widget takes up no
    // room in it.
    SafetyL->hide();
    GroupStatusLabel->hide();
    setCentralWidget(central);

    m_actions = buildClassicMenus(this, kMenus, [this](ClassicCmd c) { run(c); }, PopupMenu1, PopupMenu2);
    if (QMenu *single = menuBar()->findChild<QMenu *>(QStringLiteral("SingleInstr1")))
        single->setToolTip(QStringLiteral("SingleFM"));
    if (QMenu *help = menuBar()->findChild<QMenu *>(QStringLiteral("Help1")))
        help->setToolTip(QStringLiteral("HelpFM"));
    if (QAction *a = action("Vset17"))
        a->setToolTip(QStringLiteral("VsetFM"));
    if (QAction *a = action("helpforovraHVM1"))
        a->setToolTip(QStringLiteral("ovraHVM"));
    // Which ramp the module knows is learned only from a refresh, so the form starts with the
    // plain one.
    showRampKind(false);

    // A right click on a channel's panel or caption opens the channel menu; the free area and
    // Panel3 get the module menu instead. The lambda maps the point through the widget that sent
    // it, because the signal gives the position in that widget's own coordinates.
    for (int ch = 1; ch <= 2; ++ch)
        for (QWidget *w : {static_cast<QWidget *>(columns[ch].Panel), static_cast<QWidget *>(columns[ch].ChLabel)})
            connect(w, &QWidget::customContextMenuRequested, this,
                    [this, w](const QPoint &p) { PopupMenu1->popup(w->mapToGlobal(p)); });
    central->setContextMenuPolicy(Qt::CustomContextMenu);
    columns.Panel3->setContextMenuPolicy(Qt::CustomContextMenu);
    for (QWidget *w : {central, columns.Panel3})
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint &p) { PopupMenu2->popup(w->mapToGlobal(p)); });

    selectChannel(1);
}

QAction *THV736xxx::action(const char *name) const { return findNamed(m_actions, name); }

QToolButton *THV736xxx::toolButton(const char *name) const { return findNamed(m_buttons, name); }

// Single entry point for button and menu commands. The CommandPass is a local object, so it lasts
// until the handler returns, including the time an input box of that handler is open. Commands
// without a case here do nothing.
void THV736xxx::run(ClassicCmd cmd)
{
    const hvcontrol::CommandPass pass(this);
    switch (cmd) {
    case C::Adjustment: ToolButton5Click(); break;
    case C::DeviceInfo: ToolButton10Click(); break;
    case C::ModuleSetup: ToolButton2Click(); break;
    case C::SaveMeasurement: ToolButton12Click(); break;
    case C::Password: ToolButton9Click(); break;
    case C::Help: helpforovraHVM1Click(); break;
    case C::Exit: exit1Click(); break;
    case C::LamStatus: L1Click(); break;
    case C::SelectChannel: C1Click(); break;
    case C::SetVoltage: V1Click(); break;
    case C::CurrentTrip: I1Click(); break;
    case C::StartVoltageChange: S1Click(); break;
    case C::Ramp: R1Click(); break;
    case C::ExtendedRamp: ER1Click(); break;
    case C::RecordTime: LooptimeL1Click(); break;
    case C::Statistic: Statistic1Click(); break;
    default: break;
    }
}

unsigned THV736xxx::address() const
{
    const THVNIM2HP *m = GetModule();
    // Bits 3 to 8 of the identifier hold the address: 0x2A8 shifted by three is 85, and the mask
    // leaves 21. Without a module the answer is 0, which a real address can also be.
    return m ? (m->GetIdentifier() >> 3) & 0x3F : 0;
}

// ---- selection, activation, names ----

void THV736xxx::selectChannel(int channel)
{
    // Only the window's choice and its marking change here; the module is switched to the channel
    // later, when a command runs.
    m_selected = channel;
    markSelectedChannel(columns, channel);
}

void THV736xxx::syncNames()
{
    THVNIM2HP *m = GetModule();
    if (!m)
        return;
    // The span covers exactly two names of 12 characters, channel A at index 0. The columns count
    // from 1, hence the shifted index when the result is shown.
    const QStringList shown = syncChannelNames(std::span<char[12]>(m->ChannelNames, 2),
                                               {columns[1].ChLabel->text(), columns[2].ChLabel->text()});
    columns[1].ChLabel->setText(shown[0]);
    columns[2].ChLabel->setText(shown[1]);
}

void THV736xxx::activated()
{
    // Cursor and record start afresh before the module is looked at, so a window that is opened
    // again does not continue a half-finished round.
    m_cursor.restart();
    m_record.restart();
    selectChannel(1);
    if (THVNIM2HP *m = GetModule()) {
        // Device class 11 gets the first title; any other class gets the second.
        setWindowTitle(m->GetDeviceClass() == 11 ? QStringLiteral("Control of ovra WXK high precision supplies")
                                                 : QStringLiteral("Control of ovra YXD high precision supplies"));
        syncNames();
        updateModuleText();
    }
}

void THV736xxx::moduleChanged()
{
    // Restarting the record keeps readings of the previous module out of the rows of the new one.
    // The captions follow because the names are kept per module.
    m_record.restart();
    syncNames();
}

void THV736xxx::selectorSwitched(bool /*byKey*/)
{
    m_record.restart();
    syncNames();
}

void THV736xxx::renameChannel(int channel)
{
    THVNIM2HP *m = GetModule();
    // Renaming needs the setup access that ToolButton9Click can grant; without it the call ends
    // before any question is asked.
    if (!m_access.setup || !m)
        return;
    QLabel *l = columns[channel].ChLabel;
    const std::optional<QString> answer = platform::prompt().input(
        {QStringLiteral("Input a new text for channel"), QString::number(m_selected), l->text(), false, true});
    if (!answer)
        return;  // Cancel renames nothing
    l->setText(*answer);
    storeChannelName(m->ChannelNames[channel - 1], *answer);
}

void THV736xxx::C1Click()
{
    markSelectedChannel(columns, 0);  // both captions grey while the box is open
    // m_selected still holds the old channel here, since the line above changed only the marking,
    // so the box can start from it.
    selectChannel(askTwoChannelSelection(m_selected));
}

// ---- refresh ----

void THV736xxx::showRampKind(bool extended)
{
    // Disabling goes along with hiding, and formKey() relies on both to decide which ramp dialog
    // the R key opens.
    for (const char *name : {"Extendedramp1", "Extendedramp2"})
        if (QAction *a = action(name))
            a->setVisible(extended), a->setEnabled(extended);
    for (const char *name : {"RampSp1", "Ramp2"})
        if (QAction *a = action(name))
            a->setVisible(!extended), a->setEnabled(!extended);
}

// Each tick serves one channel, so a two-channel module needs two ticks for a full picture. The
// fields are read one after another, and each is written only if its own read succeeded; one
// failure does not stop the rest.
void THV736xxx::refreshTick()
{
    THVNIM2HP *m = GetModule();
    if (!m)
        return;
    const int count = m->GetDeviceInfo().channels;
    LTime->setText(QLocale().toString(QTime::currentTime(), QLocale::LongFormat));
    columns[2].Panel->setVisible(count == 2);
    const int ch = m_cursor.advance(count, [m] { return int(m->GetDeviceInfo().channels); });
    // The reads that follow name no channel and go to the one set here. This is also why a command
    // may not count on the channel it used last.
    m->SetChannel(uint8_t(ch));
    TwoChannelColumn &c = columns[ch];

    // A failed read leaves the record of whichever channel was read last: that channel's row keeps its values.
    const HVNominal nominal = m->GetChannelNominal();

    // Measured voltage; a failed read leaves the field and the exponent as they were.
    const HVValueExp vmeas = m->GetVoltageMeasured();
    // With value 123456 and exponent -2 the field shows 1234.56. The exponent is kept per channel,
    // because the format and the set voltage below need it even when a later read fails.
    if (answered(m)) {
        m_voltageExponent[size_t(ch)] = int8_t(vmeas.exponent);
        c.Vmeas->setText(numberText(vmeas.value * std::pow(10.0, m_voltageExponent[size_t(ch)]),
                                    voltageDecimals(m_voltageExponent[size_t(ch)])));
    }
    const std::optional<int> vformat = voltageDecimals(m_voltageExponent[size_t(ch)]);
    // The record takes the texts of the fields, not the raw values, so after a failed read it
    // repeats the reading shown before.
    m_record.startPart(ch);
    m_record.addReading(c.Vmeas->text(), QString::fromLatin1(vmeas.time));

    // Measured current, in milliamperes.
    const HVValueExp imeas = m->GetCurrentMeasured();
    const bool currentOk = answered(m);
    // Taken as a signed byte, 0xF9 is -7 and gives four decimals. The same format serves the trip
    // and the nominal current further down.
    const std::optional<int> iformat = currentDecimals(int8_t(imeas.exponent));
    if (currentOk)
        c.Imeas->setText(numberText(imeas.value * std::pow(10.0, int8_t(imeas.exponent)) * 1000.0, iformat));
    m_record.addReading(c.Imeas->text(), QString::fromLatin1(imeas.time));

    // Current trip: its scale follows the nominal current.
    const HVNominal tripNominal = m->GetChannelNominal();
    // One count of the trip is 0.0001 mA from a nominal current of 1000 upwards and 0.00001 mA
    // below it: 15000 counts show as 1.5 mA or 0.15 mA. setChannelValue uses the inverse factors
    // 10000 and 100000, and the two places must change together.
    const double factor = tripNominal.current >= 1000 ? 0.0001 : 0.00001;
    const HVValueExp trip = m->GetCurrentTrip();
    if (answered(m))
        c.ITrip->setText(numberText(trip.value * factor, iformat));

    // Ramp: the extended ramp when the module answers it, else the plain one.
    const uint16_t extended = m->GetExtendedRampSpeed();
    // 0xFFFF stands for no extended ramp. Other values count tenths, so 125 is shown as 12.5.
    if (extended != 0xFFFF) {
        c.Grad->setText(numberText(extended * 0.1, 1));
        showRampKind(true);
    } else {
        const uint8_t ramp = m->GetRampSpeed();
        if (answered(m))
            c.Grad->setText(QString::number(ramp));
        showRampKind(false);
    }
    // This uses the nominal record read at the start of the tick, and only if it is marked valid.
    // The current is in microamperes, so 2000 becomes 2 mA.
    if (nominal.state == access::kStateValid) {
        c.Umax->setText(QString::number(nominal.voltage));
        c.Imax->setText(numberText(double(nominal.current) * 0.001, iformat));
    }

    // Status: low byte channel A, high byte channel B.
    const uint16_t status = m->GetGeneralStatus();
    // A status of 0x1204 gives 0x04 to channel A and 0x12 to channel B.
    if (answered(m))
        showTwoChannelStatus(c.Status, c.Vset, uint8_t(ch == 1 ? status : status >> 8));

    // Set voltage, scaled with the exponent of the measured voltage.
    const HVValueExp again = m->GetVoltageMeasured();
    if (answered(m))
        m_voltageExponent[size_t(ch)] = int8_t(again.exponent);
    const HVValueExp vset = m->GetVoltageSet();
    if (answered(m))
        c.Vset->setText(numberText(vset.value * std::pow(10.0, m_voltageExponent[size_t(ch)]), vformat));

    // A record row is complete only once the last channel has been read: on every tick with one
    // channel, on the tick of channel B with two.
    if (m_record.recording()) {
        if (m->GetDeviceInfo().channels == 1)
            m_record.commit(true);
        else if (m->GetDeviceInfo().channels == 2 && ch == 2)
            m_record.commit(false);
    }
}

void THV736xxx::L1Click()
{
    THVNIM2HP *m = GetModule();
    if (!m)
        return;
    // The word is read only on request, not by the refresh. If the read fails the indicators keep
    // their last state.
    const uint16_t word = m->GetLamStatus();
    if (answered(m))
        showLamStatus(columns.LAMStat1, columns.LAMStat2, columns.LAMStatGr, word);
}

// ---- channel commands ----

std::optional<HVNominal> THV736xxx::selectedNominal()
{
    // Callers must have checked for a module, as the pointer is used here without a test. An empty
    // result means the read failed, and setChannelValue then stops before asking for a value it
    // could not check.
    THVNIM2HP *m = GetModule();
    std::optional<HVNominal> nominal;
    access::withChannel(*m, uint8_t(m_selected), [&] {
        const HVNominal n = m->GetChannelNominal();
        if (answered(m))
            nominal = n;
    });
    return nominal;
}

void THV736xxx::setChannelValue(bool voltage)
{
    THVNIM2HP *m = GetModule();
    if (!m || m_selected < 1)
        return;
    // Working on a copy keeps prompt, limit check and transfer on one channel, even if m_selected
    // changes while the entry box is open.
    const int ch = m_selected;
    const std::optional<HVNominal> nominal = selectedNominal();
    if (!nominal)
        return;
    const QString shown = (voltage ? columns[ch].Vset : columns[ch].ITrip)->text();
    const auto entry = hvcontrol::askNumber({voltage ? QStringLiteral("Input a setvoltage")
                                                     : QStringLiteral("Input a threshold for software current trip "),
                                             channelPrompt(ch), shown});
    if (!entry)
        return;
    // Plain copies rather than structured bindings: the lambdas below capture them.
    const double v = entry->first;
    const QString text = entry->second;
    // Volts against the nominal voltage; milliamperes typed, as microamperes against the nominal current.
    // Nothing outside 0 .. nominal is sent, whatever the field shows (a value shown above nominal is no
    // licence to go on above it).
    const bool aboveNominal = voltage ? v > nominal->voltage : v * 1000.0 > double(nominal->current);
    // With a nominal current of 2000 microamperes the range offered is 0 to 2 mA; a typed 2.5
    // counts as 2500 in the check above and is refused.
    const AllowedRange range = voltage ? AllowedRange{0, double(nominal->voltage), QStringLiteral("V")}
                                       : AllowedRange{0, double(nominal->current) / 1000, QStringLiteral("mA")};
    if (v < 0 || aboveNominal) {
        rejectValue(text, range);
        return;
    }
    // The scale is read again inside the channel switch and not taken from the refresh, because
    // the exponent on record may be older than the entry. For the voltage an exponent of -2 gives
    // a scale of 100, so 2.3 V goes out as 230.
    access::withChannel(*m, uint8_t(ch), [&] {
        double scale = 0;
        if (voltage) {
            const HVValueExp measured = m->GetVoltageMeasured();
            if (!answered(m))
                return;  // no exponent to scale with; the failure was reported
            scale = std::pow(10.0, std::abs(int(int8_t(measured.exponent))));
        } else {
            const HVNominal n = m->GetChannelNominal();
            if (!answered(m))
                return;
            scale = n.current >= 1000 ? 10000.0 : 100000.0;
        }
        const double raw = scaledTruncated(v, scale);
        const HVValueExp out = access::valueRecord<HVValueExp>(raw <= kMax24 ? uint32_t(raw) : kMax24 + 1);
        const bool sent = raw <= kMax24 && (voltage ? m->SetVoltage(out) : m->SetCurrentTrip(out));
        // A refusal by the set call ends here as well. The limit shown is the 24-bit maximum in
        // the user's unit, for instance 1677.7215 mA at a scale of 10000.
        if (!sent)
            rejectValue(text, {0, double(kMax24) / scale, range.unit});  // beyond the module's 24 bits: never cut
    });
}

void THV736xxx::S1Click()
{
    THVNIM2HP *m = GetModule();
    if (!m || m_selected < 1)
        return;
    // Entering a set voltage does not call this; the change of voltage is started by its own
    // command.
    access::withChannel(*m, uint8_t(m_selected), [m] { m->StartVoltageChange(); });
}

void THV736xxx::R1Click()
{
    THVNIM2HP *m = GetModule();
    if (!m || m_selected < 1)
        return;
    const auto entry = hvcontrol::askNumber({QStringLiteral("Input the ramp speed "),
                                             QStringLiteral("of modul ") + QString::number(address()),
                                             columns[m_selected].Grad->text()});
    if (!entry)
        return;
    // Plain copies rather than structured bindings: the lambdas below capture them.
    const double v = entry->first;
    const QString text = entry->second;
    if (v < 2 || v > 255) {
        rejectValue(text, {2, 255, QStringLiteral("V / s")});
        return;
    }
    // A ramp speed is a whole number: a fraction is a conversion error, before any channel switch.
    const Conversion whole = parseInteger(text, 2, 255);
    // A typed 12.5 passes the range check above but fails here, so the user sees a conversion
    // error and not a range. The upper limit of 255 is also what makes the cast to uint8_t below
    // lossless.
    if (!whole.ok()) {
        showConversionError(whole);
        return;
    }
    access::withChannel(*m, uint8_t(m_selected), [&] { m->SetRampSpeed(uint8_t(*whole.value)); });
}

void THV736xxx::ER1Click()
{
    THVNIM2HP *m = GetModule();
    if (!m || m_selected < 1)
        return;
    const auto entry = hvcontrol::askNumber({QStringLiteral("Input the extended ramp speed "),
                                             QStringLiteral("of modul ") + QString::number(address()),
                                             columns[m_selected].Grad->text()});
    if (!entry)
        return;
    // Plain copies rather than structured bindings: the lambdas below capture them.
    const double v = entry->first;
    const QString text = entry->second;
    // The lower limit lies a hair under the 0.1 named in the message, so that rounding cannot turn
    // away a typed 0.1.
    if (v < 0.09999999999 || v > 2500) {
        rejectValue(text, {0.1, 2500, QStringLiteral("V / s")});
        return;
    }
    // The speed is sent in tenths, the unit refreshTick reads back: 12.34 becomes 123. The highest
    // entry, 2500, gives 25000, which fits 16 bits and stays clear of the 0xFFFF that means no
    // extended ramp.
    access::withChannel(*m, uint8_t(m_selected), [&] { m->SetExtendedRampSpeed(uint16_t(scaledTruncated(v, 10.0))); });
}

bool THV736xxx::formKey(QKeyEvent *event)
{
    const QString text = event->text().toUpper();
    // Keys that produce no text or more than one character are left to the caller. Upper-casing
    // before the switch lets small letters work too.
    if (text.size() != 1)
        return false;
    switch (text.at(0).unicode()) {
    case 'C': C1Click(); return true;
    case 'R': {
        const QAction *ramp = action("RampSp1");
        if (ramp && ramp->isVisible() && ramp->isEnabled())
            R1Click();
        else
            ER1Click();
        return true;
    }
    case 'S': S1Click(); return true;
    case 'T': I1Click(); return true;
    case 'V': V1Click(); return true;
    default: return false;
    }
}

bool THV736xxx::eventFilter(QObject *watched, QEvent *event)
{
    // A panel reacts to any mouse button, a caption only to the left one. The event is handed on
    // to the base filter in every case, so handling it here does not by itself swallow it.
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == columns[1].Panel)
            Panel1MouseDown();
        else if (watched == columns[2].Panel)
            Panel2MouseDown();
        else if (watched == columns[1].ChLabel && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            ChLabel01Click();
        else if (watched == columns[2].ChLabel && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            ChLabel02Click();
    } else if (event->type() == QEvent::Enter && watched == ToolButton5) {
        // Enter arrives once each time the pointer comes onto the button, so the module is asked
        // once per visit and not for every movement.
        ToolButton5MouseMove();
    }
    return ModuleWindowOf<THVNIM2HP>::eventFilter(watched, event);
}

// ---- module commands and tools ----

void THV736xxx::ToolButton5Click()
{
    THVNIM2HP *m = GetModule();
    if (!m)
        return;
    // The new state is the opposite of the one just read. If that read fails nothing is written,
    // since there is no known state to reverse.
    const uint8_t on = m->GetAdjustment();
    if (!answered(m))
        return;
    m->SetAdjustment(on == 0);
}

void THV736xxx::ToolButton5MouseMove()
{
    THVNIM2HP *m = GetModule();
    if (!m)
        return;
    // The hint is renewed only from an answered read; otherwise the previous text stays.
    const uint8_t on = m->GetAdjustment();
    if (answered(m))
        ToolButton5->setToolTip(on ? QStringLiteral("Adjustment is true!") : QStringLiteral("Adjustment is false!"));
}

void THV736xxx::ToolButton10Click()
{
    THVNIM2HP *m = GetModule();
    if (!m)
        return;
    const access::HVDeviceInfo info = m->GetDeviceInfo();
    if (!answered(m))
        return;
    platform::messageBox(QStringLiteral("Device: ") + QString::fromLatin1(info.serial) +
                             QStringLiteral("    Firmware release: ") + QString::fromLatin1(info.release) +
                             QStringLiteral("    Channel number: ") + QString::number(info.channels) +
                             QStringLiteral("    WXK: ") + QString::number(address()),
                         QStringLiteral("Device information of HV module"), platform::Ok);
}

void THV736xxx::ToolButton9Click()
{
    // The granted rights live in m_access and decide here which of the two service buttons show.
    // renameChannel() checks the setup right again by itself.
    if (!enterServiceAccess(m_access, true))
        return;  // Cancel changes nothing
    showToolButton(ToolButton5, m_access.adjustment);
    showToolButton(ToolButton2, m_access.setup);
}

void THV736xxx::ToolButton2Click()
{
    // The setup dialog comes through a port that may be absent, in which case the button does
    // nothing. The device class is passed on before the dialog is shown so that it opens for the
    // right kind of module.
    THVNIM2HP *m = GetModule();
    NimSetupPort *setup = port<NimSetupPort>();
    if (!m || !setup)
        return;
    setup->SetModuleKind(m->GetDeviceClass());
    setup->dialog()->show();
}

void THV736xxx::Statistic1Click()
{
    // Works as a toggle, and the save button is visible only while recording is on.
    const bool on = !m_record.recording();
    m_record.setRecording(on);
    showToolButton(ToolButton12, on);
}

void THV736xxx::ToolButton12Click() { m_record.saveWithDialog(); }

void THV736xxx::LooptimeL1Click()
{
    // An empty answer keeps the present interval.
    if (const std::optional<uint32_t> ms = askRecordInterval(m_recordInterval))
        m_recordInterval = *ms;
}

void THV736xxx::helpforovraHVM1Click() { openProgramHelp(); }
