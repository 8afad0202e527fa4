// 16-channel I/O-card window: the description of its family, its rows, refresh and commands.
#include "hvviset16ch.h"

#include "sequencefile.h"

#include "access/hvframes.h"

#include "ui/cmdline.h"
#include "ui/numberentry.h"
#include "ui/ports.h"
#include "ui/resolution.h"
#include "ui/statusword.h"

#include "platform/prompt/prompt.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLocale>
#include <QTime>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

THV613xxx *HV613xxx = nullptr;

namespace {

using hvcontrol::ClassicAdapter;
using hvcontrol::ClassicCmd;
using C = ClassicCmd;
using E = hvcontrol::ClassicMenuEntry;
using hvcontrol::ClassicStatusRule;
using R = ClassicStatusRule;
namespace access = hvcontrol::access;

constexpr int kRows = 8;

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
constexpr const char *kNominalItems[] = {"Vnominal1", "Vnominal2", "Inominal1", "Inominal2"};

constexpr hvcontrol::ClassicKey kKeys[] = {
    {6, C::AllOff},        {13, C::AllEmcyReset},  {15, C::AllOn},      {25, C::AllEmcySet}, {'1', C::StatusWord1},
    {'3', C::StatusWord3}, {'C', C::SelectChannel}, {'F', C::Off},       {'O', C::On},        {'G', C::VoltageAll},
    {'I', C::SetCurrent},  {'M', C::EmcyReset},     {'Y', C::EmcySet},   {'P', C::CurrentTripAll},
    {'R', C::Ramp},        {'T', C::CurrentTrip},   {'V', C::SetVoltage},
};

// Bits: 0x0400 on, 0x0800 ramp, 0x1000 emergency, 0x8000 voltage error, 0x0001 current trip.
constexpr ClassicStatusRule kStatusTable[] = {
    {0xFF00, 0x0000, "Off", R::StatusColour},
    {0x0400, 0x0400, "On", R::Lime},
    {0x0800, 0x0800, "Ramp", R::LimeIfOn},
    {0x1000, 0x1000, "Emergency", R::StatusColour},
    {0x8000, 0x8000, "Voltage err", R::Red},
    {0x0001, 0x0001, "Current trip", R::Red},
};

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
};

QLineEdit *rowField(QWidget *panel, const QString &name, bool editable)
{
    auto *e = new QLineEdit(panel);
    e->setObjectName(name);
    e->setReadOnly(!editable);
    e->setEnabled(false);
    return e;
}

void pauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Whether the nominal-value frame carries the value being set exactly: a two-digit voltage mantissa, a
// current mantissa of at most 255 over a power of ten of whole nanoamperes. The value a command leaves
// alone goes back as the card reported it and is not checked.
bool voltageCarriedExactly(uint16_t volts)
{
    uint8_t b[2];
    return access::THVChannelIOStd::encodeNominalVoltage(volts, b) && access::nominalVoltage(b[0], b[1]) == volts;
}

bool currentCarriedExactly(uint64_t nanoamperes)
{
    uint8_t b[2];
    return access::THVChannelIOStd::encodeNominalCurrent(nanoamperes, b) &&
           access::nominalCurrentNa(b[0], b[1]) == nanoamperes;
}

}  // namespace

// The window's own kind of registered service: the access layer finds the channel pair of a download.
class THV613xxx::IoCardService : public Service, public access::IoCardWindowService {
public:
    explicit IoCardService(THV613xxx *w) : Service(w), m_w(w) {}
    uint8_t GetSequenceChannel() const override { return m_w->GetSequenceChannel(); }

private:
    THV613xxx *m_w;
};

THV613xxx::THV613xxx(QWidget *parent)
    : hvcontrol::ClassicModuleWindowOf<THVModulIOStd>(kFamily, parent)
{
    replaceService(new IoCardService(this));
    resize(1024, 678);

    // Rows: V set, V meas, V nominal, I set, I meas, I trip, I nominal, Ramp, Status.
    for (size_t i = 0; i < Panel.size(); ++i) {
        const QString N = QString::number(i + 1);
        auto *v = static_cast<QVBoxLayout *>(Panel[i]->layout());
        ITrip[i]->setObjectName(QStringLiteral("Itrip") + N);
        ITrip[i]->setReadOnly(true);
        Vnom.push_back(rowField(Panel[i], QStringLiteral("Vnom") + N, false));
        Iset.push_back(rowField(Panel[i], QStringLiteral("Iset") + N, true));
        Inom.push_back(rowField(Panel[i], QStringLiteral("Inom") + N, false));
        Grad.push_back(rowField(Panel[i], QStringLiteral("Grad") + N, false));
        v->insertWidget(3, Vnom.back());
        v->insertWidget(4, Iset.back());
        v->insertWidget(7, Inom.back());
        v->insertWidget(8, Grad.back());
        Iset.back()->installEventFilter(this);
    }
    QWidget *rows = Panel[0]->parentWidget();
    auto *grid = static_cast<QGridLayout *>(rows->layout());
    const char *headings[] = {"V set", "V meas", "V nominal", "I set", "I meas", "I trip", "I nominal", "Ramp", "Status"};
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
    for (size_t i = 0; i < Panel.size(); ++i)
        place(Panel[i], 0, 1 + int(i), 10);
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
    if (auto *line = Ramp->parentWidget()->layout()) {
        for (int i = 0; i < line->count(); ++i)
            if (auto *sub = line->itemAt(i)->layout(); sub && sub->indexOf(Ramp) >= 0)
                static_cast<QBoxLayout *>(sub)->insertWidget(sub->indexOf(Ramp) + 1, RampLabel2);
    }
    for (QWidget *w : {static_cast<QWidget *>(SafetyL), static_cast<QWidget *>(Vmax2), static_cast<QWidget *>(Cmax2),
                       static_cast<QWidget *>(UnitVmax3), static_cast<QWidget *>(UnitCmax3), static_cast<QWidget *>(ErrValue[1]),
                       static_cast<QWidget *>(ErrValue[3])})
        w->hide();
    for (const char *name : {"ErrI", "ErrS", "Vmax1", "Cmax1"})
        if (auto *l = findChild<QLabel *>(QLatin1String(name)))
            l->hide();
    for (const char *name : kClass4Items)
        action(name)->setVisible(false);
}

THV613xxx::~THV613xxx() = default;

unsigned char THV613xxx::GetSequenceChannel() const
{
    const int s = selectedChannel();
    return s < 6 ? static_cast<unsigned char>(s & ~1) : 6;
}

bool THV613xxx::answered() const { return GetModule()->transferState() == access::TransferDone; }

int THV613xxx::shownRows() const { return std::min(m_channels, kRows); }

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
    const int rows = shownRows();
    const int d = kRows - rows;
    if (form) {
        // The width follows the rows, whatever the bars above them would ask for; the user may widen it.
        setMinimumWidth(1024 - d * 100);
        resize(1024 - d * 100, height());
    }
    if (auto *spacer = findChild<QWidget *>(QStringLiteral("ToolButton11")))
        spacer->setMinimumWidth(std::max(0, 570 - d * 90));
    for (size_t i = 0; i < Panel.size(); ++i)
        Panel[i]->setVisible(int(i) < rows);
}

void THV613xxx::showUnitLabels()
{
    const QString v = hvcontrol::voltageUnitName(voltageExponent());
    for (QLabel *l : {UnitVsetLabel1, UnitVmeasLabel1, UnitVnomLabel1})
        l->setText(v);
    UnitRampLabel1->setText(v + QStringLiteral("/sec"));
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
    if (info.state == access::kStateValid)
        m_channels = info.channels;
    sizeByChannels(true);
    showUnitLabels();
    if (m->GetDeviceClass() == 4) {
        for (const char *name : kClass4Items) {
            action(name)->setEnabled(true);
            action(name)->setVisible(true);
        }
        toolButton("ToolButton1")->setEnabled(false);
        toolButton("ToolButton4")->setEnabled(false);
        for (QLineEdit *e : Iset)
            e->setText(QStringLiteral("no"));
    }
}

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
    const uint8_t remembered = m->GetChannel();
    double vn = 0;
    if (rows > 0 && m->SetChannel(uint8_t(row - 1))) {
        const access::HVNominal nominal = m->GetChannelNominal();
        // A failed read would leave another channel's values: the row waits for the next pass.
        const bool valid = nominal.state == access::kStateValid;
        vn = valid ? nominal.voltage : 0;
        const double in = valid ? double(nominal.current) * 1e-9 : 0;
        recorder().countTick();
        if (row == 1)
            recorder().startLine();
        if (vn != 0 && in != 0) {
            const size_t i = size_t(row - 1);
            const bool raw = hvcontrol::calibrationWordGiven();
            const double fs = hvcontrol::kClassicFullScale;
            Vnom[i]->setText(showV(vn, vn));
            Inom[i]->setText(showC(in, in));
            if (hotkeyMode() || !Vset[i]->isModified())
                if (const ClassicAdapter::Reading r = a->read(ClassicAdapter::RowItem::VoltageSet); r.ok)
                    Vset[i]->setText(showV(vn, r.raw * vn / fs));
            const ClassicAdapter::Reading vm = a->read(ClassicAdapter::RowItem::VoltageMeasured);
            if (vm.ok)
                Vmeas[i]->setText(raw ? QString::number(vm.raw) : showV(vn, vm.raw * vn / fs));
            const ClassicAdapter::Reading im = a->read(ClassicAdapter::RowItem::CurrentMeasured);
            if (im.ok)
                Imeas[i]->setText(raw ? QString::number(im.raw) : showC(in, im.raw * in / fs));
            // A row whose measurements did not come is left out of the pass's line.
            if (vm.ok && im.ok)
                recorder().addRow(Vmeas[i]->text() + QLatin1Char(';') + vm.time + QLatin1Char(';') + Imeas[i]->text() +
                                  QLatin1Char(';') + im.time + QLatin1Char(';'));
            if (const ClassicAdapter::Reading t = a->read(ClassicAdapter::RowItem::CurrentTrip); t.ok)
                ITrip[i]->setText(showC(in, t.raw * in / fs));
            if (const ClassicAdapter::Reading st = a->read(ClassicAdapter::RowItem::Status); st.ok)
                showStatus(row, uint16_t(st.raw), true);
            // Set current and row ramp only where row N's set current is channel N - 1 + 8.
            if (m_channels <= kRows) {
                if (m->GetDeviceClass() != 4 && (hotkeyMode() || !Iset[i]->isModified()) &&
                    m->SetChannel(uint8_t(row - 1 + 8))) {
                    const access::HVValue r = m->GetVoltageSet();
                    m->SetChannel(uint8_t(row - 1));
                    if (r.state == access::kStateValid)
                        Iset[i]->setText(showC(in, r.value * in / fs));
                }
                if (const std::optional<uint32_t> ramp = a->ramp())
                    Grad[i]->setText(showV(vn, *ramp * vn / fs));
            }
        }
        // The pass's line holds the rows that came; a channel without nominal values (or whose
        // measurements did not come) is left out, it does not hold back the others.
        if (row == rows && recorder().lineDue(TimerHVChRefresh->interval()))
            writeRecordLine();
        m->SetChannel(remembered);
    }
    setRefreshCursor(row < rows ? row + 1 : 1);

    if (vn != 0)
        if (const std::optional<uint32_t> ramp = a->ramp())
            Ramp->setText(QLocale().toString(*ramp * 0.002, 'f', 2));
    if (const std::optional<uint16_t> w = a->filter())
        if (const std::optional<uint32_t> hz = hvcontrol::filterFrequency(*w))
            Filter->setText(QString::number(*hz));
    const unsigned address = a->address();
    StatusLabel3->setText(QStringLiteral("BXJ ") + (address < 10 ? QStringLiteral("0") : QString()) +
                          QString::number(address));
}

// ---- commands ----

template <class F>
bool THV613xxx::onChannel(int ch, F f)
{
    THVModulIOStd *m = GetModule();
    const uint8_t remembered = m->GetChannel();
    if (ch < 0 || !m->SetChannel(uint8_t(ch)))
        return false;  // a refused channel: nothing may go to the channel left selected
    f();
    m->SetChannel(remembered);
    return true;
}

std::optional<access::HVNominal> THV613xxx::channelNominal(int ch)
{
    access::HVNominal n;
    if (!onChannel(ch, [&] { n = GetModule()->GetChannelNominal(); }) || n.state != access::kStateValid)
        return std::nullopt;
    return n;
}

bool THV613xxx::familyCommand(ClassicCmd cmd)
{
    switch (cmd) {
    case C::SelectChannel: selectChannelDialog(); return true;
    default: break;
    }
    if (!GetModule())
        return false;
    switch (cmd) {
    case C::SetVoltage:
    case C::SetCurrent:
    case C::CurrentTrip: channelValueDialog(cmd); return true;
    case C::VoltageAll: allChannelsVoltage(); return true;
    case C::CurrentTripAll: allChannelsCurrentTrip(); return true;
    case C::Ramp: rampDialog(); return true;
    case C::Filter: filterDialog(); return true;
    case C::StatusWord1: statusWord(1); return true;
    case C::StatusWord3: statusWord(3); return true;
    case C::Kill: kill(); return true;
    case C::GeneralEmcyOff: generalEmcyOff(); return true;
    case C::VsetRampMode: rampMode(); return true;
    case C::Supplies: supplies(); return true;
    case C::DeviceInfo: deviceInformation(); return true;
    case C::Vnominal: nominalVoltage(); return true;
    case C::Inominal: nominalCurrent(); return true;
    case C::DownloadSequence: downloadSequence(); return true;
    case C::TriggerTime: triggerTime(); return true;
    case C::Polarity:
        if (hvcontrol::PolaritySwitchPort *p = hvcontrol::port<hvcontrol::PolaritySwitchPort>()) {
            p->SetChannel(uint8_t(selectedChannel()));
            p->ShowForModule(GetModule());
        }
        return true;
    default: return false;
    }
}

void THV613xxx::channelValueDialog(ClassicCmd cmd)
{
    const int s = selectedChannel();
    const size_t row = size_t(s);
    const std::optional<access::HVNominal> n = channelNominal(s);
    if (!n)
        return;  // the nominal values did not come: nothing is converted against stale ones
    QString caption, proposed;
    switch (cmd) {
    case C::SetVoltage: caption = QStringLiteral("Input a set voltage"); proposed = Vset[row]->text(); break;
    case C::SetCurrent: caption = QStringLiteral("Input a set current"); proposed = Iset[row]->text(); break;
    default: caption = QStringLiteral("Input a threshold for software current trip "); proposed = ITrip[row]->text(); break;
    }
    // Cancel writes nothing: the proposed text is a display-rounded value, not the set one.
    const std::optional<QString> answer =
        platform::prompt().input({caption, QStringLiteral("for channel ") + QString::number(s), proposed});
    if (!answer)
        return;
    QString ruled;
    const std::optional<double> value = hvcontrol::typedNumber(*answer, &ruled);
    if (!value)
        return;
    const std::optional<uint16_t> raw =
        cmd == C::SetVoltage ? hvcontrol::dialogVoltageRaw(*value, voltageExponent(), n->voltage, false)
                             : hvcontrol::dialogCurrentTripRaw(*value, currentExponent(), n->current);
    if (!raw) {
        hvcontrol::rejectValue(ruled);
        return;
    }
    access::HVValue v;
    v.value = *raw;
    access::copyTime(v.time, "00:00:00.000");
    THVModulIOStd *m = GetModule();
    if (cmd == C::SetVoltage)
        onChannel(s, [&] { m->SetVoltage(v); });
    else if (cmd == C::SetCurrent)
        onChannel(s + 8, [&] { m->SetVoltage(v); });  // row s's set current is channel s + 8's set value
    else
        onChannel(s, [&] { m->SetCurrentTrip(v); });
}

void THV613xxx::allChannelsVoltage()
{
    THVModulIOStd *m = GetModule();
    const int s = selectedChannel();
    const std::optional<access::HVNominal> n = channelNominal(s);
    if (!n)
        return;
    // OK/Cancel dialogs: Cancel is refused with the proposed text.
    const auto entry = askNumber(
        {QStringLiteral("Input the set voltage in % for all channels "), modulePrompt(adapter()), Vset[size_t(s)]->text()}, true);
    if (!entry)
        return;
    const double vn = n->voltage;
    if (vn == 0) {
        hvcontrol::rejectValue(entry->second);  // no nominal voltage: no raw value can be formed
        return;
    }
    // Clamped, never refused: below 0 is 0, above the nominal voltage is the nominal voltage.
    float f = float(entry->first * std::pow(10.0, voltageExponent()));
    if (entry->first < 0)
        f = 0;
    f = f + 0.001f;
    if (f > float(vn))
        f = float(vn);
    m->SetVoltageAll(uint16_t(std::trunc(double(f) * hvcontrol::kClassicFullScale / vn)));
}

void THV613xxx::allChannelsCurrentTrip()
{
    THVModulIOStd *m = GetModule();
    const int s = selectedChannel();
    const std::optional<access::HVNominal> n = channelNominal(s);
    if (!n)
        return;
    const auto entry = askNumber({QStringLiteral("Input a threshold of software current trip in %"), modulePrompt(adapter()),
                                  ITrip[size_t(s)]->text()},
                                 true);
    if (!entry)
        return;
    // Converted as the single-channel trip: a bias of 10^e * 0.001 added to a value in the display unit
    // would be a whole milliampere in an ampere display.
    const std::optional<uint16_t> raw = hvcontrol::dialogCurrentTripRaw(entry->first, currentExponent(), n->current);
    if (!raw) {
        hvcontrol::rejectValue(entry->second);
        return;
    }
    m->SetCurrentAll(*raw);
}

void THV613xxx::rampDialog()
{
    THVModulIOStd *m = GetModule();
    const access::HVNominal n = m->GetNominalValues();
    if (n.state != access::kStateValid)
        return;
    const std::optional<QString> answer =
        platform::prompt().input({QStringLiteral("Input the ramp speed "), modulePrompt(adapter()), Ramp->text()});
    if (!answer || answer->isEmpty())
        return;  // Cancel and an empty answer write nothing
    QString ruled;
    const std::optional<double> typed = hvcontrol::typedNumber(*answer, &ruled);
    if (!typed)
        return;
    const double r = *typed;
    if (r < 0.03999 || r > 10.0) {
        // The refusal names the entered whole number as a voltage step of the module.
        const hvcontrol::Conversion whole =
            hvcontrol::parseInteger(ruled, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
        if (!whole.ok()) {
            hvcontrol::showConversionError(whole);
            return;
        }
        hvcontrol::rejectValue(QString::number(qint64(std::trunc(*whole.value * n.voltage * 0.00002 + 0.05))));
        return;
    }
    m->SetRampSpeed(uint16_t(std::trunc((r + 0.005) * 500)));
}

void THV613xxx::filterDialog()
{
    THVModulIOStd *m = GetModule();
    std::optional<QString> answer;
    do {
        answer = platform::prompt().input(
            {QStringLiteral("Input the first filter notch frequency "), modulePrompt(adapter()), Filter->text()});
        if (!answer)
            return;  // Cancel writes nothing
    } while (answer->contains(QLatin1Char(',')) || answer->contains(QLatin1Char('.')));
    const hvcontrol::Conversion c =
        hvcontrol::parseInteger(*answer, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    if (!c.ok()) {
        hvcontrol::showConversionError(c);
        return;
    }
    if (const std::optional<uint16_t> w = hvcontrol::filterWord(qint64(*c.value)))
        m->SetFilter(*w);
}

void THV613xxx::selectChannelDialog()
{
    const int previous = selectedChannel();
    const std::optional<QString> answer = platform::prompt().input(
        {QStringLiteral("Select a new channel of modul"), ChLabel[size_t(previous)]->text(), QString::number(previous)});
    const qint64 channel = answer ? hvcontrol::leadingInteger(*answer) : previous;
    // Every class stays within the eight rows; the cards that report their count also below it. Checked
    // before any narrowing: 256 is not channel 0.
    qint64 limit = kRows;
    THVModulIOStd *m = GetModule();
    if (m && m->GetDeviceClass() != 254) {
        const access::HVDeviceInfo info = m->GetDeviceInfo();
        limit = info.state == access::kStateValid ? std::min<qint64>(limit, info.channels) : 0;
    }
    if (channel < 0 || channel >= limit) {
        platform::messageBox(QStringLiteral("Wrong channel has been selected!"), QStringLiteral("Warning"), platform::Ok,
                             platform::PromptIcon::Error);
        SelectChannel(previous);
        return;
    }
    SelectChannel(int(channel));
}

void THV613xxx::statusWord(int n)
{
    StatusLabel1->clear();
    const std::optional<uint16_t> w = adapter()->statusWord(n);
    if (!w)
        return;
    QLabel *value = ErrValue[size_t(n - 1)];
    value->setText(hvcontrol::statusWordCaption(*w));
    value->setToolTip(hvcontrol::statusWordHint(*w));
    QPalette p = StatusLabel1->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    StatusLabel1->setPalette(p);
    StatusLabel1->clear();
}

void THV613xxx::kill()
{
    THVModulIOStd *m = GetModule();
    const uint8_t first = m->GetGeneralStatus();
    if (!answered())
        return;
    const uint8_t status = m->GetGeneralStatus();
    if (!answered())
        return;
    m->SetGeneralControl((first & 0x40) ? uint8_t(status & ~0x40) : uint8_t(status | 0x40));
}

namespace {
void showEmcyOff(QToolButton *b, bool set)
{
    b->setToolTip(set ? QStringLiteral("General EMCY off is set!") : QStringLiteral("General EMCY off is not set!"));
    b->setProperty("image", set ? 18 : 17);
}
}  // namespace

void THV613xxx::generalEmcyOff()
{
    THVModulIOStd *m = GetModule();
    const bool on = m->GetGeneralEmcyOff();
    if (!answered())
        return;
    m->SetGeneralEmcyOff(!on);
    showEmcyOff(toolButton("ToolButton4"), !on);
}

void THV613xxx::rampMode()
{
    THVModulIOStd *m = GetModule();
    const bool on = m->GetVsetRampMode();
    if (!answered())
        return;
    m->SetVsetRampMode(!on);
}

void THV613xxx::hover(QToolButton *b)
{
    THVModulIOStd *m = GetModule();
    if (!m || !b->isEnabled())
        return;
    if (b->objectName() == QLatin1String("ToolButton1")) {
        const uint8_t status = m->GetGeneralStatus();
        if (answered())
            b->setToolTip((status & 0x40) ? QStringLiteral("Kill enable!") : QStringLiteral("Kill disable!"));
    } else if (b->objectName() == QLatin1String("ToolButton4")) {
        const bool on = m->GetGeneralEmcyOff();
        if (answered())
            showEmcyOff(b, on);
    } else if (b->objectName() == QLatin1String("ToolButton3")) {
        const bool on = m->GetVsetRampMode();
        if (answered())
            b->setToolTip(on ? QStringLiteral("Change of Vset without ramp!") : QStringLiteral("Change of Vset with ramp!"));
    }
}

bool THV613xxx::eventFilter(QObject *watched, QEvent *event)
{
    // The hints that tell the card's state are read once as the mouse enters the button.
    if (event->type() == QEvent::Enter)
        if (auto *b = qobject_cast<QToolButton *>(watched))
            hover(b);
    return ClassicModuleWindow::eventFilter(watched, event);
}

void THV613xxx::supplies()
{
    THVModulIOStd *m = GetModule();
    const access::HVNominal n = m->GetNominalValues();
    if (n.state != access::kStateValid)
        return;
    if (hvcontrol::SuppliesPort *p = hvcontrol::port<hvcontrol::SuppliesPort>()) {
        p->SetModule(n.voltage, m->GetDeviceClass());
        p->dialog()->show();
    }
}

void THV613xxx::deviceInformation()
{
    THVModulIOStd *m = GetModule();
    const access::HVDeviceInfo info = m->GetDeviceInfo();
    if (info.state != access::kStateValid)
        return;  // no answer: nothing stale is shown as the card's
    const QString text = QStringLiteral("Device: ") + QString::fromLatin1(info.serial) +
                         QStringLiteral("    Firmware release: ") + QString::fromLatin1(info.release) +
                         QStringLiteral("    Channel number: ") + QString::number(info.channels) +
                         QStringLiteral("    ZXR: ") + QString::number((m->GetIdentifier() >> 3) & 0x3F);
    platform::messageBox(text, QStringLiteral("Device information of HV module"), platform::Ok);
}

// ---- nominal values, sequence, trigger time ----

void THV613xxx::writeChannelNominal(int ch, const std::function<void(THVModulIOStd *)> &write)
{
    THVModulIOStd *m = GetModule();
    // Everything is converted and checked before the bracket opens; once it is open it is closed.
    THVModulIOStd::SendCommand({1, 0xC8});
    pauseMs(20);
    onChannel(ch, [&] { write(m); });
    pauseMs(20);
    THVModulIOStd::SendCommand({1, 0xC4});
    pauseMs(20);
}

void THV613xxx::nominalVoltage()
{
    const bool wasRunning = pauseRefresh();
    const int s = selectedChannel();
    if (const std::optional<access::HVNominal> n = channelNominal(s)) {
        const double e = voltageExponent();
        const double scale = std::pow(10.0, e);
        const std::optional<QString> answer = platform::prompt().input(
            {QStringLiteral("Input a new Vnominal"), QStringLiteral("for channel ") + QString::number(s),
             QString::number(qint64(std::trunc(n->voltage / scale)))});
        if (answer && !answer->isEmpty()) {
            QString ruled = hvcontrol::applySeparatorRule(*answer, hvcontrol::localeDecimalSeparator());
            const hvcontrol::Conversion c = hvcontrol::parseInteger(ruled, std::numeric_limits<qint64>::min(),
                                                                    std::numeric_limits<qint64>::max());
            if (!c.ok()) {
                hvcontrol::showConversionError(c);
            } else {
                const double v = std::trunc(*c.value * scale);
                const uint16_t volts = v >= 100 && v <= 30000 ? uint16_t(v) : 0;
                if (volts == 0 || !voltageCarriedExactly(volts))
                    hvcontrol::rejectValue(*answer);
                else
                    writeChannelNominal(s, [&](THVModulIOStd *m) { m->SetChannelNominalVoltage(volts, *n); });
            }
        }
    }
    resumeRefresh(wasRunning);
}

void THV613xxx::nominalCurrent()
{
    const bool wasRunning = pauseRefresh();
    const int s = selectedChannel();
    if (const std::optional<access::HVNominal> n = channelNominal(s)) {
        const double amperes = double(n->current) * 1e-9;
        const std::optional<QString> answer =
            platform::prompt().input({QStringLiteral("Input a set Inominal"), QStringLiteral("for channel ") + QString::number(s),
                                      showC(amperes, amperes)});
        if (answer && !answer->isEmpty()) {
            const std::optional<double> value = hvcontrol::typedNumber(*answer);
            if (!value) {
                // the conversion's message was shown
            } else if (*value < 0.0000001) {
                hvcontrol::rejectValue(*answer);
            } else {
                // Whole nanoamperes only: the text of the value in the platform's general form must be an
                // integer (a fraction of a nanoampere is refused before any frame goes out).
                const QString nanoText =
                    hvcontrol::generalFloatText(*value * 1e9 * std::pow(10.0, currentExponent()), QLatin1Char('.'));
                const hvcontrol::Conversion whole = hvcontrol::parseInteger(nanoText, 1, std::numeric_limits<qint64>::max());
                if (!whole.ok()) {
                    hvcontrol::showConversionError(whole);
                } else if (const uint64_t nano = uint64_t(*whole.value); !currentCarriedExactly(nano)) {
                    hvcontrol::rejectValue(*answer);
                } else {
                    writeChannelNominal(s, [&](THVModulIOStd *m) { m->SetChannelNominalCurrent(nano, *n); });
                }
            }
        }
    }
    resumeRefresh(wasRunning);
}

void THV613xxx::downloadSequence()
{
    THVModulIOStd *m = GetModule();
    platform::FileRequest request;
    request.mode = platform::FileMode::Open;
    request.directory = QDir::current().filePath(QStringLiteral("Data"));
    request.filter = QStringLiteral("text (*.txt);;all (*.*)");
    const std::optional<QString> path = platform::prompt().file(request);
    if (path) {
        QString fault;
        hvcontrol::SequenceFile file;
        QFile f(*path);
        if (!f.open(QIODevice::ReadOnly)) {
            fault = QStringLiteral("The sequence file %1 cannot be read: %2").arg(*path, f.errorString());
        } else {
            // One byte more than the limit tells a file that is too large.
            const QByteArray bytes = f.read(qint64(hvcontrol::kSequenceFileLimit));
            if (f.error() != QFileDevice::NoError)
                fault = QStringLiteral("The sequence file %1 cannot be read: %2").arg(*path, f.errorString());
            else
                file = hvcontrol::parseSequenceFile(std::string_view(bytes.constData(), size_t(bytes.size())));
            if (fault.isEmpty() && !file.ok())
                fault = QString::fromStdString(file.error);
        }
        if (!fault.isEmpty())
            platform::messageBox(fault + QStringLiteral("\nNo entry was sent."), QStringLiteral("Download sequence"),
                                 platform::Ok, platform::PromptIcon::Error);
        else
            for (const access::SequenceStep &step : file.steps)
                m->DownloadToBuffer(step);
    }
    // Also after Cancel or a faulty file the card is told that the download ended.
    m->FinishDownload(true);
}

void THV613xxx::triggerTime()
{
    THVModulIOStd *m = GetModule();
    const uint16_t t = m->GetTriggerTime();
    if (!answered())
        return;
    const std::optional<QString> answer = platform::prompt().input(
        {QStringLiteral("Input the trigger time[\u00B5s] - 4 \u00B5s"), modulePrompt(adapter()), QString::number(uint32_t(t) * 4)});
    if (!answer || answer->isEmpty())
        return;
    const QString ruled = hvcontrol::applySeparatorRule(*answer, hvcontrol::localeDecimalSeparator());
    const hvcontrol::Conversion c =
        hvcontrol::parseInteger(ruled, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    if (!c.ok()) {
        hvcontrol::showConversionError(c);
        return;
    }
    const qint64 n = qint64(*c.value);
    if (n < 4 || n > 65535) {
        hvcontrol::rejectValue(QString::number(n));
        return;
    }
    m->SetTriggerTime(uint16_t(n / 4));
}

// ---- row entry ----

void THV613xxx::ApplySetCurrent(const QString &text)
{
    THVModulIOStd *m = GetModule();
    if (!m)
        return;
    const int s = selectedChannel();
    const access::HVNominal n = m->GetNominalValues();
    if (n.state != access::kStateValid)
        return;
    QString ruled;
    const std::optional<double> value = hvcontrol::typedNumber(text, &ruled);
    if (!value) {
        Iset[size_t(s)]->setProperty("conversionFailed", true);
        return;
    }
    const std::optional<uint16_t> raw = hvcontrol::rowCurrentTripRaw(*value, n.current);
    if (!raw) {
        hvcontrol::rejectValue(ruled);
        return;
    }
    access::HVValue v;
    v.value = *raw;
    access::copyTime(v.time, "00:00:00.000");
    onChannel(s, [&] { m->SetCurrent(v); });
}
