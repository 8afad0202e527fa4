// 16-channel I/O-card window: the description of its family, its rows, sizing, activation and refresh.
#include "hvviset16ch.h"
#include "hvviset16ch_p.h"

#include "access/hvframes.h"

#include "ui/cmdline.h"
#include "platform/entry/typedtext.h"
#include "ui/numberentry.h"
#include "ui/resolution.h"

#include <QGridLayout>
#include <QLocale>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>

THV613xxx *HV613xxx = nullptr;

using namespace hvcontrol::iocard16;

namespace {

using hvcontrol::ClassicAdapter;
using E = hvcontrol::ClassicMenuEntry;
using hvcontrol::ClassicStatusRule;
using R = ClassicStatusRule;

// The names are more than labels: sizeByChannels widens ToolButton11, an entry without command, as
// a spacer, showCardKind disables ToolButton1 and ToolButton4 by card class, and accessChanged
// shows ToolButton3, ToolButton17 and ToolButton19 by access right. A renamed entry must be
// renamed there too.
constexpr hvcontrol::ClassicToolButton kToolBar[] = {
    {"ToolButton3", "Ramp", C::VsetRampMode, true, true},
    {"ToolButton9", "Show voltage supplies and modul temperature", C::Supplies},
    {"ToolButton1", "Kill", C::Kill},
    {"ToolButton2", "Status1 voltage limit", C::StatusWord1},
    {"ToolButton13", "Status3 software current trip", C::StatusWord3},
    {"ToolButton4", "General EMCY off", C::GeneralEmcyOff},
    {"ToolButton12", "Device information", C::DeviceInfo},
    {"MBox", "", C::None},
    {"ToolButton16", "Save mesurement", C::SaveMeasurement, true, true},
    {"ToolButton17", "Flash programming", C::Flash, true, true},
    {"ToolButton19", "Modul setup", C::ModuleSetup, true, true},
    {"ToolButton11", "", C::None},
    {"ToolButton10", "Enter a password", C::Password},
    {"ToolButton5", "Hotkeys disabled!", C::Hotkeys, false, false, false},
    {"ToolButton18", "Help", C::Help},
    {"ToolButton6", "Exit", C::Exit},
};

// One flat list gives the nesting: Sub opens a submenu that runs to the next End, while a Menu or
// Popup runs until the next Menu or Popup. Commands that stand in both the menu bar and a popup
// have two names, such as V1 and V2, so code that switches an item by name must switch both. Go by
// the command, not the name: On2 carries AllOff.
constexpr E kMenus[] = {
    {E::Menu, "Files1", "&Files"},
    {E::Item, "SaveAll", "&Save all set values to EEPROM", C::SaveAll, true},
    {E::Separator},
    {E::Item, "exit1", "&Exit", C::Exit},
    {E::Menu, "Groupinstructions1", "&Group  instructions"},
    {E::Item, "Vsetgeneral2", "Set voltage &general", C::VoltageAll},
    {E::Item, "Setcurrenttripgeneral1", "Set current &trip general", C::CurrentTripAll},
    {E::Item, "Ramp2", "&Ramp", C::Ramp},
    {E::Item, "Filter2", "1st &Filter notch frequency", C::Filter},
    {E::Separator},
    {E::Sub, "Instructionsforallchannels1", "&Instructions for all channels"},
    {E::Item, "On4", "On      (ctrl-o)", C::AllOn},
    {E::Item, "Off4", "Off      (ctrl-f)", C::AllOff},
    {E::Separator},
    {E::Item, "EmergencySet", "Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "EmergencyReset", "Emergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Statistic1", "&Statistic", C::Statistic},
    {E::Separator},
    {E::Item, "Settriggertime2", "Set trigger ti&me", C::TriggerTime, true},
    {E::Menu, "SingleInstructions1", "&Single Instructions"},
    {E::Item, "SelectChFM", "&Select channel", C::SelectChannel},
    {E::Item, "V1", "Set &voltage     V set", C::SetVoltage},
    {E::Item, "Iset10", "Set &current      I set", C::SetCurrent},
    {E::Item, "I1", "Current &trip     I trip", C::CurrentTrip},
    {E::Separator},
    {E::Item, "Vnominal1", "Vnominal", C::Vnominal, true},
    {E::Item, "Inominal1", "Inominal", C::Inominal, true},
    {E::Separator},
    {E::Item, "ChannelOn1", "&On", C::On},
    {E::Item, "ChannelOff1", "O&ff", C::Off},
    {E::Separator},
    {E::Item, "EmcySet1", "Emergenc&y set", C::EmcySet},
    {E::Item, "EmcyReset1", "E&mergency reset", C::EmcyReset},
    {E::Separator},
    {E::Item, "Downloadtobuffer2", "Download &sequence", C::DownloadSequence, true},
    {E::Menu, "Timer1", "&Timer"},
    {E::Item, "LooptimeL1", "&Record time", C::RecordTime},
    {E::Menu, "Help1", "&Help"},
    {E::Item, "helpforovraHVM1", "&ovradesk", C::Help},
    {E::Popup, "PopupMenu1"},
    {E::Item, "V2", "Set &voltage     V set", C::SetVoltage},
    {E::Item, "Iset11", "Set &current      I set", C::SetCurrent},
    {E::Item, "I2", "Current &trip     I trip", C::CurrentTrip},
    {E::Separator},
    {E::Item, "Vnominal2", "Vnominal", C::Vnominal, true},
    {E::Item, "Inominal2", "Inominal", C::Inominal, true},
    {E::Separator},
    {E::Item, "ChannelOn2", "&On", C::On},
    {E::Item, "ChannelOff2", "O&ff", C::Off},
    {E::Separator},
    {E::Item, "EmcySet2", "Emergenc&y set", C::EmcySet},
    {E::Item, "EmcyReset2", "E&mergency reset", C::EmcyReset},
    {E::Separator},
    {E::Item, "P1", "Polarity", C::Polarity},
    {E::Separator},
    {E::Item, "Downloadtobuffer1", "Download &sequence", C::DownloadSequence, true},
    {E::Popup, "PopupMenu2"},
    {E::Item, "Vsetgeneral1", "Set &voltage general", C::VoltageAll},
    {E::Item, "Ramp1", "&Ramp", C::Ramp},
    {E::Item, "Filter1", "1st &Filter notch frequency", C::Filter},
    {E::Separator},
    {E::Sub, "Instructionforallchannels1", "Instruction for &all channels"},
    {E::Item, "On3", "&On", C::AllOn},
    {E::Item, "On2", "O&ff", C::AllOff},
    {E::Separator},
    {E::Item, "EmergencySet2", "Emergency set       (ctrl-y)", C::AllEmcySet},
    {E::Item, "EmergencyReset2", "Emergency reset    (ctrl-m)", C::AllEmcyReset},
    {E::End},
    {E::Separator},
    {E::Item, "Flash", "Flash", C::Flash, true},
    {E::Separator},
    {E::Item, "Statistic2", "&Statistic", C::Statistic},
    {E::Separator},
    {E::Item, "Settriggertime1", "Set trigger time", C::TriggerTime, true},
};

// Items that the resource hides until a card of device class 4 is shown.
constexpr const char *kClass4Items[] = {"Downloadtobuffer1", "Downloadtobuffer2", "Settriggertime1", "Settriggertime2"};
// Both places of each nominal value command, menu bar and popup; accessChanged enables the four
// together.
constexpr const char *kNominalItems[] = {"Vnominal1", "Vnominal2", "Inominal1", "Inominal2"};

// The small numbers are control codes, the letter's place in the alphabet: 6 is Ctrl-F, 13 Ctrl-M,
// 15 Ctrl-O and 25 Ctrl-Y, as the menu texts say. The control forms act on all channels, while
// plain F, O, M and Y carry the commands for a single channel.
constexpr hvcontrol::ClassicKey kKeys[] = {
    {6, C::AllOff},        {13, C::AllEmcyReset},  {15, C::AllOn},      {25, C::AllEmcySet}, {'1', C::StatusWord1},
    {'3', C::StatusWord3}, {'C', C::SelectChannel}, {'F', C::Off},       {'O', C::On},        {'G', C::VoltageAll},
    {'I', C::SetCurrent},  {'M', C::EmcyReset},     {'Y', C::EmcySet},   {'P', C::CurrentTripAll},
    {'R', C::Ramp},        {'T', C::CurrentTrip},   {'V', C::SetVoltage},
};

// No current error or fast regulation error bits.
constexpr auto kStatusTable = hvcontrol::classicstatus::join(
    hvcontrol::classicstatus::kOnOff, hvcontrol::classicstatus::kRampEmergency,
    std::array<ClassicStatusRule, 2>{{
        {0x8000, 0x8000, "Voltage err", R::Red},
        {0x0001, 0x0001, "Current trip", R::Red},
    }});

// The order of the four status words is the index into ErrValue: entries 1 and 3 have no hint
// here, and the constructor hides their fields and captions. The fallback nominal values are 0,
// which refreshTick takes as no nominal value, so a row is scaled by what its own channel reports.
const hvcontrol::ClassicFamily kFamily{
    .traits = hvcontrol::moduleWindowTraits(access::ModuleWindowId::HV613xxx),
    .namePrefix = "BXJ ",
    .rowsPerBank = kRows,
    .fallbackNominalVoltage = 0,
    .fallbackNominalCurrent = 0,
    .toolBar = kToolBar,
    .menus = kMenus,
    .keys = kKeys,
    .statusWords = {{
        {"ErrV1", "ErrV", "Status&1 voltage limit", "", "", 0.0},
        {"ErrI1", "ErrI", "", "", "", 0.0},
        {"ErrT1", "ErrT", "Status&3 software currrent trip", "", "", 0.0},
        {"ErrS1", "ErrS", "", "", "", 0.0},
    }},
    .statusTable = kStatusTable,
    .hotkeyButton = "ToolButton5",
    // Every I/O card has nominal values, whatever its firmware release.
    .nominalFromRelease2 = false,
    .rowsUseChannelNominal = true,
};

// Makes one more field for a channel's panel, which owns it as its Qt parent. The field starts
// disabled even when it is editable; read-only and enabled are separate states, and showCardKind
// later changes the first one alone.
QLineEdit *rowField(QWidget *panel, const QString &name, bool editable)
{
    auto *e = new QLineEdit(panel);
    e->setObjectName(name);
    e->setReadOnly(!editable);
    e->setEnabled(false);
    platform::lookByInput(e);
    return e;
}

}  // namespace

// The window's own kind of registered service: the access layer finds the channel pair of a download.
class THV613xxx::IoCardService : public Service, public access::IoCardWindowService {
public:
    // The window goes both to the base service and to m_w, because the sequence channel is asked
    // of this class and not of the general window.
    explicit IoCardService(THV613xxx *w) : Service(w), m_w(w) {}
    uint8_t GetSequenceChannel() const override { return m_w->GetSequenceChannel(); }

private:
    // Not owned: the window creates the service in its constructor and must outlive any call to
    // it.
    THV613xxx *m_w;
};

// Builds on the rows and the module line that the base class has already made: it adds four fields
// to each panel, then lays headings, panels and units out anew so that all three agree line by
// line. Grid row 0 is left to the top of the panels, and rows 1 to 9 follow the order of the
// headings.
THV613xxx::THV613xxx(QWidget *parent)
    : hvcontrol::ClassicModuleWindowOf<THVModulIOStd>(kFamily, parent)
{
    replaceService(new IoCardService(this));
    resize(1024, 678);

    // Rows: V set, V meas, V nominal, I set, I meas, I trip, I nominal, Ramp, Status.
    for (size_t i = 0; i < Panel.size(); ++i) {
        // Object names count from 1 while the vectors count from 0: Panel[0] gets Itrip1, Vnom1,
        // Iset1, Inom1 and Grad1.
        const QString N = QString::number(i + 1);
        auto *v = static_cast<QVBoxLayout *>(Panel[i]->layout());
        ITrip[i]->setObjectName(QStringLiteral("Itrip") + N);
        ITrip[i]->setReadOnly(true);
        Vnom.push_back(rowField(Panel[i], QStringLiteral("Vnom") + N, false));
        Iset.push_back(rowField(Panel[i], QStringLiteral("Iset") + N, true));
        Inom.push_back(rowField(Panel[i], QStringLiteral("Inom") + N, false));
        Grad.push_back(rowField(Panel[i], QStringLiteral("Grad") + N, false));
        // The indexes are final positions and hold only when inserted in rising order, since each
        // counts the fields put in before it. Vnom at 3 and Iset at 4 push the later fields down,
        // which leaves 5 and 6 for the measured current and the trip, then Inom at 7 and Grad at
        // 8. These must match the grid rows of the headings and units.
        v->insertWidget(3, Vnom.back());
        v->insertWidget(4, Iset.back());
        v->insertWidget(7, Inom.back());
        v->insertWidget(8, Grad.back());
        Iset.back()->installEventFilter(this);
        // Set current is the one added field the user can type in. Text written by the program
        // gives way to typing, and refreshTick in turn leaves the user's text alone.
        platform::replaceProgramTextOnType(Iset.back());
    }
    QWidget *rows = Panel[0]->parentWidget();
    auto *grid = static_cast<QGridLayout *>(rows->layout());
    const char *headings[] = {"V set", "V meas", "V nominal", "I set", "I meas", "I trip", "I nominal", "Ramp", "Status"};
    // A label already in the heading column is reused with a new text. If the cell is empty or
    // holds something other than a label, a new one is put there, so each of the nine lines has a
    // heading.
    for (int h = 0; h < 9; ++h) {
        QLayoutItem *item = grid->itemAtPosition(1 + h, 0);
        auto *l = item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
        if (!l) {
            l = new QLabel(rows);
            grid->addWidget(l, 1 + h, 0);
        }
        l->setText(QLatin1String(headings[h]));
    }
    // Each widget moves to its place: out of the classic grid position first, so it is laid out once.
    auto place = [grid](QWidget *w, int r, int c, int rowSpan = 1) {
        grid->removeWidget(w);
        grid->addWidget(w, r, c, rowSpan, 1);
    };
    // Each panel takes a whole column and spans ten grid rows, the top one and the nine with
    // headings. Column 0 belongs to the headings and column kRows + 1 to the units.
    for (size_t i = 0; i < Panel.size(); ++i)
        place(Panel[i], 0, 1 + int(i), 10);
    // Makes a unit label in the column right of the last panel. The texts given below are start
    // values; updateUnitLabels replaces them once a command object is shown.
    auto unit = [&](const char *name, const char *text, int r) {
        auto *l = new QLabel(QString::fromUtf8(text), rows);
        l->setObjectName(QLatin1String(name));
        grid->addWidget(l, r, kRows + 1);
        return l;
    };
    place(UnitVsetLabel1, 1, kRows + 1);
    place(UnitVmeasLabel1, 2, kRows + 1);
    UnitVnomLabel1 = unit("UnitVnomLabel1", "V", 3);
    UnitIsetLabel1 = unit("UnitIsetLabel1", "\u00B5A", 4);
    place(UnitImeasLabel1, 5, kRows + 1);
    place(UnitItripLabel1, 6, kRows + 1);
    UnitInomLabel1 = unit("UnitInomLabel1", "\u00B5A", 7);
    // The row ramp's unit leaves the module line for the rows.
    for (int i = 0; i < rows->parentWidget()->layout()->count(); ++i)
        if (QLayout *sub = rows->parentWidget()->layout()->itemAt(i)->layout())
            sub->removeWidget(UnitRampLabel1);
    UnitRampLabel1->setParent(rows);
    grid->addWidget(UnitRampLabel1, 8, kRows + 1);
    UnitRampLabel1->setText(QStringLiteral("V/sec"));

    // Module line: the ramp in percent of the nominal voltage, the filter and two status words.
    RampLabel2 = new QLabel(QStringLiteral("% of Vnominal / sec"), Ramp->parentWidget());
    RampLabel2->setObjectName(QStringLiteral("RampLabel2"));
    // The ramp field may sit in any layout nested one level down, so each is asked for it; indexOf
    // gives -1 where it is absent. The new label goes directly behind the field, which needs that
    // layout to be a box layout.
    if (auto *line = Ramp->parentWidget()->layout()) {
        for (int i = 0; i < line->count(); ++i)
            if (auto *sub = line->itemAt(i)->layout(); sub && sub->indexOf(Ramp) >= 0)
                static_cast<QBoxLayout *>(sub)->insertWidget(sub->indexOf(Ramp) + 1, RampLabel2);
    }
    for (QWidget *w : {static_cast<QWidget *>(SafetyL), static_cast<QWidget *>(Vmax2), static_cast<QWidget *>(Cmax2),
                       static_cast<QWidget *>(UnitVmax3), static_cast<QWidget *>(UnitCmax3), static_cast<QWidget *>(ErrValue[1]),
                       static_cast<QWidget *>(ErrValue[3])})
        w->hide();
    // These captions are found by object name, and a name that finds no label is passed over.
    for (const char *name : {"ErrI", "ErrS", "Vmax1", "Cmax1"})
        if (auto *l = findChild<QLabel *>(QLatin1String(name)))
            l->hide();
    for (const char *name : kClass4Items)
        action(name)->setVisible(false);
}

THV613xxx::~THV613xxx() = default;

// Gives the even channel that starts the pair of the selected one, and ends at 6: channel 3 gives
// 2, channel 5 gives 4, and 6, 7 or anything higher gives 6.
unsigned char THV613xxx::GetSequenceChannel() const
{
    const int s = selectedChannel();
    return s < 6 ? static_cast<unsigned char>(s & ~1) : 6;
}

bool THV613xxx::answered() const { return GetModule()->transferState() == access::TransferDone; }

// A card may have more channels than the window has rows; those beyond kRows get no row, though
// allChannelMask still covers them.
int THV613xxx::shownRows() const { return std::min(m_channels, kRows); }

uint32_t THV613xxx::allChannelMask() const
{
    // One bit per channel from bit 0: 6 channels give 0x3F and 16 give 0xFFFF. The clamp keeps the
    // shift within the width of the type whatever count the card reported.
    const int n = std::clamp(m_channels, 0, 16);
    return n == 0 ? 0 : uint32_t((1u << n) - 1);
}

// Needs a shown command object, since the device class is taken from it; updateUnitLabels tests
// for one before it asks. The same holds for currentExponent.
double THV613xxx::voltageExponent() const
{
    return hvcontrol::displayResolution().GetVoltageExponent(shownCommandObject()->GetDeviceClass());
}

double THV613xxx::currentExponent() const
{
    return hvcontrol::displayResolution().GetCurrentExponent(shownCommandObject()->GetDeviceClass());
}

// ---- sizing, activation ----

void THV613xxx::sizeByChannels(bool form)
{
    // Each row missing from kRows takes 100 from the window's width and 90 from the tool bar's
    // spacer. With two rows missing the width is 824 and the spacer 390; from seven missing on,
    // the spacer would turn negative and stays at 0. The refresh passes false for form, so a width
    // chosen by the user is not undone at every tick.
    const int rows = shownRows();
    const int d = kRows - rows;
    if (form) {
        // The width follows the rows, whatever the bars above them would ask for; the user may widen it.
        setMinimumWidth(1024 - d * 100);
        // The minimum must be lowered first, or the old one would stop the window from shrinking.
        resize(1024 - d * 100, height());
    }
    if (auto *spacer = findChild<QWidget *>(QStringLiteral("ToolButton11")))
        spacer->setMinimumWidth(std::max(0, 570 - d * 90));
    for (size_t i = 0; i < Panel.size(); ++i)
        Panel[i]->setVisible(int(i) < rows);
}

void THV613xxx::updateUnitLabels()
{
    // The base class goes first, so the texts set below are the ones that remain.
    ClassicModuleWindow::updateUnitLabels();
    if (!shownCommandObject())
        return;
    const QString v = hvcontrol::voltageUnitName(voltageExponent());
    for (QLabel *l : {UnitVsetLabel1, UnitVmeasLabel1, UnitVnomLabel1})
        l->setText(v);
    UnitRampLabel1->setText(v + QStringLiteral("/sec"));
    // Where the exponent has no unit name, the four current labels keep the text they had.
    if (const std::optional<QString> c = hvcontrol::currentUnitName(currentExponent()))
        for (QLabel *l : {UnitIsetLabel1, UnitImeasLabel1, UnitItripLabel1, UnitInomLabel1})
            l->setText(*c);
}

void THV613xxx::activated()
{
    ClassicModuleWindow::activated();
    THVModulIOStd *m = GetModule();
    if (!m)
        return;
    const access::HVDeviceInfo info = m->GetDeviceInfo();
    // If the device information is not valid, the last known channel count stays, and with it the
    // window's size.
    if (info.state == access::kStateValid)
        m_channels = info.channels;
    sizeByChannels(true);
    showCardKind();
}

void THV613xxx::selectorSwitched(bool /*byKey*/)
{
    // A module switch by key reads no status word here: the channel names follow, and what depends on the
    // card's class follows the card now shown.
    ClassicModuleWindow::selectorSwitched(false);
    showCardKind();
}

// Fits the window to the device class of the card now shown. Class 4 gets the sequence download
// and the trigger time, loses the two tool buttons Kill and General EMCY off, and has no set
// current: its fields read "no" and take no input.
void THV613xxx::showCardKind()
{
    THVModulIOStd *m = GetModule();
    if (!m)
        return;
    const bool class4 = m->GetDeviceClass() == 4;
    for (const char *name : kClass4Items) {
        action(name)->setEnabled(class4);
        action(name)->setVisible(class4);
    }
    toolButton("ToolButton1")->setEnabled(!class4);
    toolButton("ToolButton4")->setEnabled(!class4);
    for (QLineEdit *e : Iset) {
        // Read-only doubles as the memory of the last class shown. On another class, a field that
        // is still read-only comes from class 4 and has to lose its "no"; a field that is already
        // editable is left alone, so a repeated call does not wipe what the user is typing. For
        // this reason the flag is changed after the test.
        if (class4) {
            e->setText(QStringLiteral("no"));
        } else if (e->isReadOnly()) {
            e->clear();  // the refresh shows the row's set current
            // Marks the empty field as the program's own text; refreshTick skips fields that hold
            // the user's text and would otherwise never fill it again.
            platform::takeAsProgramText(e);
        }
        e->setReadOnly(class4);
    }
}

// Follows the service rights: firmware governs flashing, setup governs ramp mode, module setup and
// saving to EEPROM, and wattages governs the nominal values. It leaves the items and buttons alone
// that showCardKind sets by card class.
void THV613xxx::accessChanged()
{
    const hvcontrol::ServiceAccess &a = serviceAccess();
    action("Flash")->setEnabled(a.firmware);
    hvcontrol::showToolButton(toolButton("ToolButton17"), a.firmware);
    hvcontrol::showToolButton(toolButton("ToolButton19"), a.setup);
    hvcontrol::showToolButton(toolButton("ToolButton3"), a.setup);
    action("SaveAll")->setEnabled(a.setup);
    for (const char *name : kNominalItems)
        action(name)->setEnabled(a.wattages);
}

platform::InputRequest THV613xxx::renameRequest(int row) const
{
    // One caption for all eight labels; the prompt names the selected channel.
    return {QStringLiteral("Input a new text for channel"), QString::number(selectedChannel()),
            ChLabel[size_t(row - 1)]->text()};
}

// ---- refresh ----

void THV613xxx::refreshTick()
{
    // Each tick reads one row and moves the cursor on, so a full pass over six rows takes six
    // ticks. The record line is built over the same pass: begun at row 1, given one group of
    // fields by each row that is read, and written at the last row if it is due.
    THVModulIOStd *m = GetModule();
    if (!m)
        return;
    ClassicAdapter *a = adapter();
    const access::HVDeviceInfo info = m->GetDeviceInfo();
    if (info.state == access::kStateValid)
        m_channels = info.channels;
    const int rows = shownRows();
    sizeByChannels(false);
    LTime->setText(QLocale().toString(QTime::currentTime(), QStringLiteral("hh:mm:ss")));

    int row = refreshCursor();
    if (row > rows)
        row = 1;  // the card reports fewer channels than before
    // The row is read by switching the module's own channel, so the channel found here is put back
    // at the end. Without that, the refresh would leave the module on the row's channel.
    const uint8_t remembered = m->GetChannel();
    double vn = 0;
    if (rows > 0 && m->SetChannel(uint8_t(row - 1))) {
        const access::HVNominal nominal = m->GetChannelNominal();
        // A failed read would leave another channel's values: the row waits for the next pass.
        const bool valid = nominal.state == access::kStateValid;
        vn = valid ? nominal.voltage : 0;
        // A failed read counts as 0 for both nominal values, which leads to the branch with empty
        // fields. The factor brings the reported current to the scale showC is given: a reported
        // 1000000 becomes 0.001.
        const double in = valid ? double(nominal.current) * 1e-9 : 0;
        recorder().countTick();
        if (row == 1)
            recorder().startLine();
        if (vn != 0 && in != 0) {
            const size_t i = size_t(row - 1);
            // Readings come as a share of full scale, so nominal / fs is the worth of one count: a
            // raw value of half of fs shows half the nominal value.
            const double fs = hvcontrol::kClassicFullScale;
            using Item = ClassicAdapter::RowItem;
            Vnom[i]->setText(showV(vn, vn));
            Inom[i]->setText(showC(in, in));
            showRowItem(Vset[i], Item::VoltageSet, vn, vn / fs);
            const ClassicAdapter::Reading vm = showRowItem(Vmeas[i], Item::VoltageMeasured, vn, vn / fs);
            const ClassicAdapter::Reading im = showRowItem(Imeas[i], Item::CurrentMeasured, in, in / fs);
            // Every row keeps its place in the pass's line: a measurement that did not come gives the text
            // shown before with the time of its failed reply.
            recorder().addRow(Vmeas[i]->text() + QLatin1Char(';') + vm.time + QLatin1Char(';') + Imeas[i]->text() +
                              QLatin1Char(';') + im.time + QLatin1Char(';'));
            // A trip value that did not come leaves the old text standing.
            if (const ClassicAdapter::Reading t = a->read(ClassicAdapter::RowItem::CurrentTrip); t.ok)
                ITrip[i]->setText(showC(in, t.raw * in / fs));
            showRowStatus(row, true);
            // Set current and row ramp only where row N's set current is channel N - 1 + 8.
            if (m_channels <= kRows) {
                // The set current of a row is the voltage set value of the channel eight higher,
                // hence GetVoltageSet with a current scale: row 3 is channel 2 and reads channel
                // 10. Class 4 cards are left out, as their fields show "no", and a field with the
                // user's text is not overwritten.
                if (m->GetDeviceClass() != 4 && !platform::holdsUserText(Iset[i]) &&
                    m->SetChannel(uint8_t(row - 1 + 8))) {
                    const access::HVValue r = m->GetVoltageSet();
                    // Back to the row's channel before the reply is judged, so a failed read also
                    // leaves the right channel for the ramp below.
                    m->SetChannel(uint8_t(row - 1));
                    if (r.state == access::kStateValid)
                        showText(Iset[i], showC(in, r.value * in / fs));
                }
                if (const std::optional<uint32_t> ramp = a->ramp())
                    Grad[i]->setText(showV(vn, *ramp * vn / fs));
            }
        } else {
            // A channel without nominal values keeps its place in the line with empty fields.
            recorder().addRow(QStringLiteral(";;;;"));
        }
        // The last row closes the line, so a written line holds a whole pass and not part of one.
        if (row == rows && recorder().lineDue(TimerHVChRefresh->interval()))
            writeRecordLine();
        m->SetChannel(remembered);
    }
    // Moves on even when the channel could not be set, so one bad row does not hold up the others.
    // With no rows at all the cursor stays at 1.
    setRefreshCursor(row < rows ? row + 1 : 1);

    // The module ramp is shown in percent of nominal voltage per second, 0.002 for each count:
    // 2500 gives 5.00. It is skipped on a tick whose row gave no nominal voltage.
    if (vn != 0)
        if (const std::optional<uint32_t> ramp = a->ramp())
            Ramp->setText(QLocale().toString(*ramp * 0.002, 'f', 2));
    // The field changes when the word was read and also stands for a known frequency; otherwise it
    // keeps its text.
    if (const std::optional<uint16_t> w = a->filter())
        if (const std::optional<uint32_t> hz = hvcontrol::filterFrequency(*w))
            Filter->setText(QString::number(*hz));
    const unsigned address = a->address();
    // The address is shown with at least two digits: 7 gives "BXJ 07" and 12 gives "BXJ 12".
    StatusLabel3->setText(QStringLiteral("BXJ ") + (address < 10 ? QStringLiteral("0") : QString()) +
                          QString::number(address));
}
