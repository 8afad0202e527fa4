// Window of the object-set module families.
#include "objectsetwindow.h"

#include "ui/cmdline.h"
#include "ui/colorscfg.h"
#include "ui/formparts.h"
#include "ui/numberentry.h"
#include "ui/resolution.h"

#include "access/ccommunication.h"
#include "access/cancom.h"
#include "access/modulio.h"
#include "access/services.h"
#include "platform/prompt/prompt.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QGridLayout>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QThread>
#include <QTime>
#include <QVBoxLayout>
#include <bit>
#include <cmath>

namespace hvcontrol {


namespace {

const QColor kGreen(0x00, 0xFF, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);

constexpr uint16_t kControlOn = 0x0008;
constexpr uint16_t kControlEmergency = 0x0020;
constexpr uint16_t kSaveBit = 0x8000;

float asFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

access::HVValue24 floatRecord(double value)
{
    access::HVValue24 r;
    r.value = std::bit_cast<uint32_t>(float(value));
    access::copyTime(r.time, "00:00:00.000");
    return r;
}

bool valid(uint16_t state) { return state == access::kStateValid; }

QString timeText(const char *t) { return QString::fromLatin1(t); }

}  // namespace

// ---- adapter ----

ClassicAdapter::Reading ObjectSetAdapter::read(RowItem item)
{
    access::HVValue24 v;
    switch (item) {
    case RowItem::VoltageSet: v = m->GetVoltageSet(); break;
    case RowItem::VoltageMeasured: v = m->GetVoltageMeasured(); break;
    case RowItem::CurrentMeasured: v = m->GetCurrentMeasured(); break;
    case RowItem::CurrentTrip: v = m->GetCurrentSet(); break;
    case RowItem::Status: {
        const access::HVValue s = m->GetChannelStatus();
        return {s.value, valid(s.state), timeText(s.time)};
    }
    }
    return {v.value, valid(v.state), timeText(v.time)};
}

void ObjectSetAdapter::write(RowItem item, uint32_t raw)
{
    access::HVValue24 r = floatRecord(asFloat(raw));
    if (item == RowItem::VoltageSet)
        m->SetVoltage(r);
    else if (item == RowItem::CurrentTrip)
        m->SetCurrent(r);
}

std::optional<uint16_t> ObjectSetAdapter::readMask(Mask mask)
{
    if (mask != Mask::On)
        return std::nullopt;  // the module reads back its on mask only
    const uint16_t v = m->GetChannelOnMask();
    return answered() ? std::optional(v) : std::nullopt;
}

void ObjectSetAdapter::writeMask(Mask mask, uint16_t value)
{
    if (mask == Mask::On)
        m->SetChannelOnMask(value);
    else if (mask == Mask::Emergency)
        m->SetEmergencyMask(value);
}

void ObjectSetAdapter::writeAll(RowItem item, uint32_t raw)
{
    access::HVValue24 r = floatRecord(asFloat(raw));
    if (item == RowItem::VoltageSet)
        m->SetVoltageAll(r);
    else if (item == RowItem::CurrentTrip)
        m->SetCurrentAll(r);
}

std::optional<uint32_t> ObjectSetAdapter::ramp()
{
    const access::HVValue24 r = m->GetRampSpeed();
    return valid(r.state) ? std::optional(r.value) : std::nullopt;
}

void ObjectSetAdapter::setRamp(uint32_t raw) { m->SetRampSpeed(floatRecord(asFloat(raw))); }

std::optional<uint16_t> ObjectSetAdapter::filter()
{
    const uint16_t v = m->GetFilter();
    return answered() ? std::optional(v) : std::nullopt;
}

std::optional<bool> ObjectSetAdapter::saveBit()
{
    const uint16_t w = m->GetModuleControl();
    return answered() ? std::optional<bool>((w & kSaveBit) != 0) : std::nullopt;
}

void ObjectSetAdapter::setSaveBit(bool on)
{
    const uint16_t w = m->cachedControlWord();
    m->SetModuleControl(on ? uint16_t(w | kSaveBit) : uint16_t(w & ~kSaveBit));
}

ClassicAdapter::Reading ObjectSetAdapter::temperature()
{
    const access::HVValue24 t = m->GetSupplyValue6();
    return {t.value, valid(t.state), timeText(t.time)};
}

std::optional<uint16_t> ObjectSetAdapter::statusWord(int n)
{
    uint16_t v = 0;
    switch (n) {
    case 1: v = m->GetVoltageLimitStatus(); break;
    case 2: v = m->GetCurrentLimitStatus(); break;
    case 3: v = m->GetCurrentTripStatus(); break;
    default: v = m_inhibitWord ? m->GetInhibitStatus() : m->GetFastErrorStatus(); break;
    }
    return answered() ? std::optional(v) : std::nullopt;
}

void ObjectSetAdapter::resetStatusWord(int n, uint16_t bits)
{
    switch (n) {
    case 1: m->SetVoltageLimitStatus(bits); break;
    case 2: m->SetCurrentLimitStatus(bits); break;
    case 3: m->SetCurrentTripStatus(bits); break;
    default:
        if (m_inhibitWord)
            m->SetInhibitStatus(bits);
        else
            m->SetFastErrorStatus(bits);
        break;
    }
}

std::optional<bool> ObjectSetAdapter::adjustment()
{
    m->GetModuleControl();
    const bool on = m->GetAdjustment() != 0;
    return answered() ? std::optional(on) : std::nullopt;
}

std::optional<bool> ObjectSetAdapter::pwmCalibration()
{
    const bool on = m->GetPwmCalibration();
    return answered() ? std::optional(on) : std::nullopt;
}

// ---- form ----

ObjectSetWindow::ObjectSetWindow(const ObjectSetFamily &family, QWidget *parent)
    : ModuleWindowOf<access::THVMod24f, ClassicModuleWindow>(family.classic, parent), m_objFamily(family)
{
    addRowFields();
    readObjectColours();
    // Hidden until an access code shows them.
    for (const char *name : {"SaveAll", "Downloadtobuffer1"})
        if (QAction *a = action(name))
            a->setVisible(false);
    SelectChannel(0);
}

// Without CFG/Colors.cfg, or without a Status entry in it, the status colour is the family's preset.
void ObjectSetWindow::readObjectColours()
{
    bool opened = false;
    const ColumnColours colours = readColumnColours(&opened);
    if (!opened || !colours[size_t(ColourStatus)])
        setStatusColour(m_objFamily.presetStatusColour);
}

ObjectSetWindow::~ObjectSetWindow() = default;

ClassicAdapter *ObjectSetWindow::adapter()
{
    access::THVMod24f *m = GetModule();
    if (!m)
        return nullptr;
    if (!m_adapter || m_adapter->object() != m)
        m_adapter = std::make_unique<ObjectSetAdapter>(m, m_objFamily.vme);
    return m_adapter.get();
}

std::span<char[12]> ObjectSetWindow::nameCells()
{
    access::THVMod24f *m = GetModule();
    if (!m)
        return {};
    static_assert(sizeof(m->ChannelName[0]) == 12 && sizeof(m->ChannelName) == 12 * 16);
    auto *cells = reinterpret_cast<char(*)[12]>(m->ChannelName.data());
    return std::span<char[12]>(cells, size_t(traits().channelCount));
}

void ObjectSetWindow::addRowFields()
{
    const bool vme = m_objFamily.vme;
    for (size_t i = 0; i < Panel.size(); ++i) {
        const QString N = QString::number(i + 1);
        QWidget *panel = Panel[i];
        ITrip[i]->setObjectName(QLatin1String(m_objFamily.currentField) + N);
        auto add = [&](std::vector<QLineEdit *> &list, const char *name) {
            QLineEdit *e = form::field(panel, QLatin1String(name) + N, true);
            list.push_back(e);
            return e;
        };
        add(Vbound, "Vbound");
        add(Ibound, "Ibound");
        if (vme) {
            add(Vnom, "Vnom");
            add(Inom, "Inom");
            add(Grad, "Grad");
            add(CV, "CV")->setText(QStringLiteral("CV"));
            add(CC, "CC")->setText(QStringLiteral("CC"));
            panel->hide();  // shown as the refresh first reaches an existing channel
        }
        panel->setEnabled(false);
    }
    layOutRows();
    // The module line: nominal current in place of the classic maximum, a free ramp entry, no filter.
    QLabel *vCaption = findChild<QLabel *>(QStringLiteral("Vmax1"));
    QLabel *iCaption = findChild<QLabel *>(QStringLiteral("Cmax1"));
    if (iCaption)
        iCaption->setObjectName(QStringLiteral("Imax1"));
    // The 16-channel form names the module's nominal values as such; the VME form keeps "V max"/"I max".
    if (!vme && vCaption && iCaption) {
        vCaption->setText(QStringLiteral("V nominal"));
        iCaption->setText(QStringLiteral("I nominal"));
    }
    Cmax2->setObjectName(QStringLiteral("Imax2"));
    UnitCmax3->setObjectName(QStringLiteral("UnitImax3"));
    UnitCmax3->setText(QStringLiteral("mA"));
    Imax2 = Cmax2;
    Filter->hide();
    Ramp->setReadOnly(false);
    Ramp->installEventFilter(this);
}

// One grid holds, per bank, the row captions (column 0), the channel panels (one column each, spanning
// the bank's rows) and the unit labels (last column). Every row of a panel, its caption and its unit
// share one height and one spacing, so that a caption stands beside its fields whatever the font.
void ObjectSetWindow::layOutRows()
{
    const bool vme = m_objFamily.vme;
    QWidget *rows = Panel[0]->parentWidget();
    auto *grid = static_cast<QGridLayout *>(rows->layout());
    // Unit labels carry their bank's number; the ramp unit of the VME rows has none.
    auto unitLabel = [&](const char *base, int bank, const char *text) -> QLabel * {
        const bool numbered = QLatin1String(base) != QLatin1String("UnitRampLabel");
        const QString name = QLatin1String(base) + (numbered ? QString::number(bank + 1) : QString());
        if (auto *l = rows->findChild<QLabel *>(name, Qt::FindDirectChildrenOnly))
            return l;
        return form::label(rows, name, QString::fromUtf8(text));
    };
    // The VME form numbers its one set of unit labels; the set current takes the trip's unit label.
    if (vme) {
        UnitVsetLabel1->setObjectName(QStringLiteral("UnitVsetLabel1"));
        UnitVmeasLabel1->setObjectName(QStringLiteral("UnitVmeasLabel1"));
        UnitImeasLabel1->setObjectName(QStringLiteral("UnitImeasLabel1"));
        UnitItripLabel1->setObjectName(QStringLiteral("UnitIsetLabel1"));
    }
    // The classic form's row captions give way to the object-set rows.
    for (int i = grid->count() - 1; i >= 0; --i) {
        QWidget *w = grid->itemAt(i)->widget();
        if (w && w->objectName().isEmpty() && qobject_cast<QLabel *>(w))
            delete w;
    }
    for (QWidget *w : rows->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        grid->removeWidget(w);

    struct RowOf {
        const char *caption;  // empty: the fields carry their own text
        std::vector<QLineEdit *> *fields;
        const char *unit;     // unit label (its name without the bank number), or none
        const char *unitText;
    };
    const char *current = m_objFamily.currentField;
    const bool setCurrent = QLatin1String(current) == QLatin1String("Iset");
    std::vector<RowOf> spec;
    if (vme)
        spec = {{"V set", &Vset, "UnitVsetLabel", "V"},        {"V meas", &Vmeas, "UnitVmeasLabel", "V"},
                {"V bound", &Vbound, "UnitVboundLabel", "V"},  {"V nominal", &Vnom, "UnitVnomLabel", "V"},
                {"I set", &ITrip, "UnitIsetLabel", "A"},       {"I meas", &Imeas, "UnitImeasLabel", "A"},
                {"I bound", &Ibound, "UnitIboundLabel", "A"},  {"I nominal", &Inom, "UnitInominalLabel", "A"},
                {"Ramp", &Grad, "UnitRampLabel", "V/sec"},     {"Status", &Status, nullptr, nullptr},
                {"", &CV, nullptr, nullptr},                   {"", &CC, nullptr, nullptr}};
    else
        spec = {{"V set", &Vset, "UnitVsetLabel", "V"},       {"V meas", &Vmeas, "UnitVmeasLabel", "V"},
                {"V bound", &Vbound, "UnitVboundLabel", "V"}, {"I meas", &Imeas, "UnitImeasLabel", "mA"},
                {setCurrent ? "I set" : "I trip", &ITrip, "UnitItripLabel", "mA"},
                {"I bound", &Ibound, "UnitIboundLabel", "mA"}, {"Status", &Status, nullptr, nullptr}};

    const int height = Vset[0]->sizeHint().height();
    const int spacing = 3;
    grid->setVerticalSpacing(spacing);
    grid->setContentsMargins(0, 0, 0, 0);
    const int perBank = m_objFamily.classic.rowsPerBank;
    const int banks = (int(Panel.size()) + perBank - 1) / perBank;
    const int bankRows = int(spec.size()) + 1;  // the channel captions, then the value rows
    const int unitColumn = perBank + 1;
    auto fixRow = [height](QWidget *w) {
        w->setFixedHeight(height);
        if (auto *l = qobject_cast<QLabel *>(w))
            l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    };
    for (int bank = 0; bank < banks; ++bank) {
        const int top = bank * (bankRows + 1);  // one free row between the banks
        for (int r = 0; r < bankRows; ++r)
            grid->setRowMinimumHeight(top + r, height);
        for (size_t r = 0; r < spec.size(); ++r) {
            const int row = top + 1 + int(r);
            if (*spec[r].caption) {
                QLabel *caption = form::label(rows, {}, QLatin1String(spec[r].caption));
                fixRow(caption);
                grid->addWidget(caption, row, 0);
            }
            if (spec[r].unit) {
                QLabel *unit = unitLabel(spec[r].unit, vme ? 0 : bank, spec[r].unitText);
                fixRow(unit);
                grid->addWidget(unit, row, unitColumn);
            }
        }
    }
    for (size_t i = 0; i < Panel.size(); ++i) {
        QWidget *panel = Panel[i];
        auto *v = static_cast<QVBoxLayout *>(panel->layout());
        while (v->count() > 0)
            delete v->takeAt(0);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(spacing);
        fixRow(ChLabel[i]);
        v->addWidget(ChLabel[i]);
        for (const RowOf &r : spec) {
            QLineEdit *e = (*r.fields)[i];
            fixRow(e);
            v->addWidget(e);
        }
        const int bank = int(i) / perBank;
        grid->addWidget(panel, bank * (bankRows + 1), 1 + int(i) % perBank, bankRows, 1);
    }
    // Extra height goes below the banks, never between the rows.
    grid->setRowStretch(banks * (bankRows + 1), 1);
}

QString ObjectSetWindow::fmt(char kind, double nominal, double value) const
{
    const unsigned dc = shownCommandObject() ? shownCommandObject()->GetDeviceClass() : 0;
    return displayResolution().FormatValue(kind, nominal, value, dc);
}

int ObjectSetWindow::moduleChannels(bool *answered)
{
    access::THVMod24f *m = GetModule();
    if (!m)
        return 0;
    const access::HVDeviceInfo info = m->GetDeviceInfo();
    if (answered)
        *answered = valid(info.state);
    return info.channels;
}

// ---- activation ----

void ObjectSetWindow::activated()
{
    ClassicModuleWindow::activated();
    if (m_objFamily.vme) {
        if (m_closed)
            SelectChannel(0);
        // The USB-CANmodul library (its version text holds an "s") answers slower.
        const char *version = access::Communication && access::Communication->GetDLLVer
                                  ? access::Communication->GetDLLVer()
                                  : nullptr;
        m_vmeInterval = version && QString::fromLatin1(version).contains(QLatin1Char('s')) ? 120 : 60;
        TimerHVChRefresh->setInterval(m_vmeInterval);
        const bool nominalShown = !shownCommandObject() || shownCommandObject()->GetDeviceClass() != 20;
        for (const char *name : {"Vmax1", "Imax1"})
            if (QWidget *w = findChild<QWidget *>(QLatin1String(name)))
                w->setVisible(nominalShown);
        Vmax2->setVisible(nominalShown);
        UnitVmax3->setVisible(nominalShown);
        Imax2->setVisible(nominalShown);
        UnitCmax3->setVisible(nominalShown);
    }
    m_closed = false;
    updateObjectUnits();
    if (!m_objFamily.vme) {
        int mode = 0;
        if (pwmCalibrationWordGiven()) {
            mode = 1;  // the base's activation has shown ToolButton20
        } else if (finalCalibrationWordGiven()) {
            mode = 3;
        }
        sendBusMode(mode);
    }
}

platform::InputRequest ObjectSetWindow::renameRequest(int row) const
{
    const QString text = ChLabel[size_t(row - 1)]->text();
    // VME window: one caption for all rows, the prompt is the row's channel number.
    if (m_objFamily.vme)
        return {QStringLiteral("Input a new text for channel"), QString::number(row - 1), text};
    return {row <= 2 ? QStringLiteral("Input a new text for channel") : QStringLiteral("Input a new text for channel "),
            text, text};
}

bool ObjectSetWindow::pwmButtonShown() const { return !m_objFamily.vme && pwmCalibrationWordGiven(); }

void ObjectSetWindow::selectorSwitched(bool byKey)
{
    ClassicModuleWindow::selectorSwitched(false);  // the channel captions
    if (!byKey)
        return;
    // In PWM calibration the 16-channel window leaves word 4 alone.
    const int words = !m_objFamily.vme && pwmCalibrationWordGiven() ? 3 : 4;
    for (int n = 1; n <= words; ++n)
        ShowGroupStatus(n);
}

void ObjectSetWindow::deactivated()
{
    // The VME window keeps its pace while another window is active.
    if (m_objFamily.vme)
        TimerHVChRefresh->setInterval(m_vmeInterval);
    if (ChannelStatusControlPort *p = port<ChannelStatusControlPort>())
        p->SetChannel(uint8_t(selectedChannel()));
}

void ObjectSetWindow::closeEvent(QCloseEvent *event)
{
    ModuleWindowOf::closeEvent(event);
    if (!event->isAccepted())
        return;
    m_closed = true;
    if (!m_objFamily.vme)
        sendBusMode(0);
}

void ObjectSetWindow::sendBusMode(int mode)
{
    m_busMode = mode;
    access::THVModulIOStd::SendCommand({2, 0xE0, uint8_t(mode)});
}

void ObjectSetWindow::updateObjectUnits()
{
    if (!shownCommandObject())
        return;
    const unsigned dc = shownCommandObject()->GetDeviceClass();
    const access::CInit &table = displayResolution();
    const QString v = voltageUnitName(table.GetVoltageExponent(dc));
    const std::optional<QString> c = currentUnitName(table.GetCurrentExponent(dc));
    for (const char *name : {"UnitVboundLabel1", "UnitVboundLabel2", "UnitVnomLabel1", "UnitRampLabel"})
        if (QLabel *l = findChild<QLabel *>(QLatin1String(name)))
            l->setText(v);
    UnitRampLabel1->setText(QStringLiteral("% of Vnominal / sec"));
    if (!c)
        return;  // an exponent without a unit name leaves the current units as they are
    for (QLabel *l : {UnitImeasLabel1, UnitImeasLabel2, UnitItripLabel1, UnitItripLabel2, UnitCmax3})
        if (l)
            l->setText(*c);
    for (const char *name : {"UnitIboundLabel1", "UnitIboundLabel2", "UnitInominalLabel1", "UnitIsetLabel1"})
        if (QLabel *l = findChild<QLabel *>(QLatin1String(name)))
            l->setText(*c);
}

// ---- refresh ----

void ObjectSetWindow::showChannelStatus(int c, uint16_t status, uint16_t control)
{
    QLineEdit *f = Status[size_t(c)];
    QString text;
    std::optional<QColor> colour;
    if (control & kControlOn) {
        text = QStringLiteral("On");
        if (status & kControlOn)
            colour = kGreen;  // else the field keeps its colour until the channel reports on
    } else {
        text = QStringLiteral("Off");
        colour = statusColour();
    }
    for (const ObjectStatusRule &r : m_objFamily.statusRules)
        if ((status & r.mask) == r.mask && (status & r.clear) == 0) {
            text = QString::fromUtf8(r.text);
            if (r.red)
                colour = kRed;
        }
    showText(f, text);
    if (colour)
        setFieldBackground(f, *colour);
    if (m_objFamily.vme) {
        setFieldBackground(CC[size_t(c)], (status & 0x0040) ? kYellow : kWhite);
        setFieldBackground(CV[size_t(c)], (status & 0x0080) ? kYellow : kWhite);
    }
}

void ObjectSetWindow::refreshTick()
{
    // No module (a flash-all worker took it): nothing is read.
    access::THVMod24f *m = GetModule();
    if (!m)
        return;
    const bool vme = m_objFamily.vme;
    const bool hot = hotkeyMode();
    const int rows = int(Panel.size());
    const access::HVDeviceInfo info = m->GetDeviceInfo();
    // A module that reports no channel keeps the cycle on channel 0.
    const int count = std::min(rows, int(info.channels));
    MeasurementRecorder &rec = recorder();
    rec.countTick();

    const int c = m_refreshChannel < count ? m_refreshChannel : 0;
    const size_t i = size_t(c);
    const uint8_t remembered = m->GetChannel();
    m->SetChannel(uint8_t(c));
    Panel[i]->setVisible(true);
    Panel[i]->setEnabled(true);

    m->GetChannelNominalVoltage();
    const access::HVChannelNominal nom = m->GetChannelNominalCurrent();
    const double vnom = nom.voltage, inom = nom.current;
    if (vme && valid(nom.state)) {
        showText(Vnom[i], fmt('V', std::fabs(vnom), vnom));
        showText(Inom[i], fmt('C', inom, inom));
    }
    auto editable = [&](QLineEdit *e) { return hot || !e->isModified(); };

    if (editable(Vset[i])) {
        const access::HVValue24 r = m->GetVoltageSet();
        if (valid(r.state) && (vme || editable(Vset[i])))
            showText(Vset[i], fmt('V', std::fabs(vnom), asFloat(r.value)));
    }
    const access::HVValue24 vm = m->GetVoltageMeasured();
    if (valid(vm.state))
        showText(Vmeas[i], fmt('V', std::fabs(vnom), asFloat(vm.value)));
    // Each cycle assembles its own line from channel 0 on.
    if (c == 0)
        rec.startLine();
    QString piece = Vmeas[i]->text() + QLatin1Char(';') + timeText(vm.time) + QLatin1Char(';');

    if (!vme || editable(Vset[i])) {
        const access::HVValue24 b = m->GetVoltageBounds();
        if (valid(b.state) && editable(Vset[i]))
            showText(Vbound[i], fmt('V', std::fabs(vnom), asFloat(b.value)));
    }
    if (editable(ITrip[i])) {
        const access::HVValue24 t = m->GetCurrentSet();
        if (valid(t.state) && (vme || editable(ITrip[i])))
            showText(ITrip[i], fmt('C', inom, asFloat(t.value)));
    }
    const access::HVValue24 im = m->GetCurrentMeasured();
    if (valid(im.state))
        showText(Imeas[i], fmt('C', inom, asFloat(im.value)));
    piece += Imeas[i]->text() + QLatin1Char(';') + timeText(im.time) + QLatin1Char(';');
    rec.addRow(piece);

    // A line is written once per cycle, over the channels actually read.
    if (c == count - 1 && rec.rowsInLine() == count && rec.lineDue(TimerHVChRefresh->interval())) {
        const access::HVValue24 t = m->GetSupplyValue6();
        const double celsius = asFloat(t.value);
        const double rounded = celsius == 0 ? 0 : QString::number(celsius, 'g', 4).toDouble();
        rec.writeLine(QLocale().toString(rounded, 'f', 2) + QLatin1Char(';') + timeText(t.time) + QLatin1Char(';'));
    }

    if (editable(Vset[i])) {
        const access::HVValue24 b = m->GetCurrentBounds();
        if (valid(b.state) && editable(Vset[i]))
            showText(Ibound[i], fmt('C', std::fabs(inom), asFloat(b.value)));
    }
    if (vme) {
        const access::HVValue24 r = m->GetRampSpeed();
        if (valid(r.state))
            showText(Grad[i], fmt('V', std::fabs(vnom), std::fabs(vnom) * asFloat(r.value) * 0.01));
    }

    const access::HVValue status = m->GetChannelStatus();
    const access::HVValue control = m->GetChannelControl();
    if (!vme && !pwmCalibrationWordGiven() && !finalCalibrationWordGiven())
        m->GetChannelEventStatus();  // keeps the module's event bits moving; the window shows none
    if (valid(status.state))
        showChannelStatus(c, status.value, control.value);

    m_refreshChannel = c + 1 >= count ? 0 : c + 1;
    m->SetChannel(remembered);

    if (editable(Ramp)) {
        const access::HVValue24 r = m->GetRampSpeed();
        if (valid(r.state))
            showText(Ramp, fmt('R', std::fabs(vnom), asFloat(r.value)));
    }
    if (!vme || m->GetDeviceClass() != 20) {
        const access::HVNominal n = m->GetNominalValues();
        if (valid(n.state)) {
            showText(Vmax2, fmt('V', n.voltage, n.voltage));
            const double amps = double(n.current) * 1e-9;
            if (vme)
                showText(Imax2, fmt('C', amps, amps));
            else
                showText(Imax2, QString::number(amps / std::pow(10.0, displayResolution().GetCurrentExponent(
                                                                       m->GetDeviceClass())),
                                                 'g', 15));
        }
    }
    showText(StatusLabel3, MBox->currentText());
    const uint16_t general = m->GetGeneralStatus();
    if (m->transferState() == access::TransferDone)
        showText(SafetyL, (general & 0x0400) ? QStringLiteral("Safety loop is closed")
                                             : QStringLiteral("Safety loop is open"));
    const bool kill = m->GetKillEnable() != 0;
    if (m->transferState() == access::TransferDone)
        showKill(kill);
    showText(LTime, QLocale().toString(QTime::currentTime(), QStringLiteral("hh:mm:ss")));
    if (!vme)
        QThread::yieldCurrentThread();
}

void ObjectSetWindow::showKill(bool enabled)
{
    if (QToolButton *b = toolButton(m_objFamily.killButton))
        b->setProperty("imageIndex", enabled ? m_objFamily.killImageOn : m_objFamily.killImageOff);
}

// ---- keys and fields ----

bool ObjectSetWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The ramp field takes the key rule of the row fields.
    if (watched == Ramp && event->type() == QEvent::KeyPress)
        return entryFieldKey(Ramp, static_cast<QKeyEvent *>(event), [this](const QString &text) {
            ApplyRampSpeed(text);
            const bool failed = Ramp->property("conversionFailed").toBool();
            Ramp->setProperty("conversionFailed", false);
            return !failed;
        });
    return ClassicModuleWindow::eventFilter(watched, event);
}

void ObjectSetWindow::setHotkeyMode(bool on)
{
    ClassicModuleWindow::setHotkeyMode(on);
    Ramp->setEnabled(!on);
}

void ObjectSetWindow::applyRowEntry(bool voltage, const QString &text, int channel)
{
    if (voltage)
        ApplySetVoltage(text, channel);
    else
        ApplySetCurrent(text, channel);
}

namespace {
double exponentScale(double e) { return std::pow(10.0, e); }
}  // namespace

void ObjectSetWindow::ApplySetVoltage(const QString &text, int channel) { applySetValue(true, text, channel); }
void ObjectSetWindow::ApplySetCurrent(const QString &text, int channel) { applySetValue(false, text, channel); }

// Typed into a set field: the number in the unit the window shows, sent scaled by the class exponent. A
// value beyond the channel's nominal value is refused like a dialog's, and nothing goes out while the
// nominal value cannot be read.
void ObjectSetWindow::applySetValue(bool voltage, const QString &text, int channel)
{
    access::THVMod24f *m = GetModule();
    if (!m)
        return;
    QString ruled;
    const std::optional<double> v = dialogNumber(text, &ruled);
    if (!v) {
        (voltage ? Vset : ITrip)[size_t(channel)]->setProperty("conversionFailed", true);
        return;
    }
    const access::CInit &table = displayResolution();
    const unsigned dc = m->GetDeviceClass();
    const double value = *v * exponentScale(voltage ? table.GetVoltageExponent(dc) : table.GetCurrentExponent(dc));
    onChannel(adapter(), channel, [&] {
        const access::HVChannelNominal nom = voltage ? m->GetChannelNominalVoltage() : m->GetChannelNominalCurrent();
        if (!valid(nom.state))
            return;
        const double limit = std::fabs(double(voltage ? nom.voltage : nom.current));
        if (std::fabs(value) > limit * (1 + 1e-6)) {
            rejectValue(ruled);
            return;
        }
        if (voltage)
            m->SetVoltage(floatRecord(value));
        else
            m->SetCurrent(floatRecord(value));
    });
}

void ObjectSetWindow::ApplyRampSpeed(const QString &text)
{
    access::THVMod24f *m = GetModule();
    if (!m)
        return;
    QString ruled;
    const std::optional<double> v = dialogNumber(text, &ruled);
    if (!v) {
        Ramp->setProperty("conversionFailed", true);
        return;
    }
    // The dialog's range holds for the field too: 0 to 100 % of the nominal voltage per second.
    if (*v < 0 || *v > 100) {
        rejectValue(ruled);
        return;
    }
    m->SetRampSpeed(floatRecord(*v));
}

// ---- commands ----

bool ObjectSetWindow::familyCommand(ClassicCmd cmd)
{
    using C = ClassicCmd;
    if (cmd == C::SaveMeasurement && !m_objFamily.vme) {
        openRecordFile();
        return true;
    }
    // Without a module the common path runs, which addresses nothing.
    if (!GetModule())
        return false;
    switch (cmd) {
    case C::SetVoltage: valueDialog(true, false); return true;
    case C::CurrentTrip: valueDialog(false, false); return true;
    case C::VoltageAll: valueDialog(true, true); return true;
    case C::CurrentTripAll: valueDialog(false, true); return true;
    case C::Ramp: rampDialog(); return true;
    case C::On: switchChannel(kControlOn, true, true); return true;
    case C::Off: switchChannel(kControlOn, false, true); return true;
    case C::EmcySet: switchChannel(kControlEmergency, true, false); return true;
    case C::EmcyReset: switchChannel(kControlEmergency, false, false); return true;
    case C::VoltageBound: Vbounds2Click(); return true;
    case C::CurrentBound: Ibounds2Click(); return true;
    case C::Kill: killToggle(); return true;
    case C::SaveAll: saveAll(); return true;
    case C::Pwm: pwmCalibration(); return true;
    case C::DeviceInfo: deviceInformation(); return true;
    case C::Flash: firmware(); return true;
    case C::Supplies: supplies(); return true;
    case C::HardwareLimits:
        if (HardwareLimitsPort *p = port<HardwareLimitsPort>()) {
            p->SetModuleKind(GetModule()->GetDeviceClass());
            p->SetChannel(uint8_t(selectedChannel()));
            p->dialog()->exec();
        }
        return true;
    case C::AdcRate:
        if (AdcRatePort *p = port<AdcRatePort>()) {
            p->SetModule(GetModule());
            p->dialog()->exec();
        }
        return true;
    case C::BoundChooser:
        if (BoundsChooserPort *p = port<BoundsChooserPort>()) {
            p->SetDeviceClass(GetModule()->GetDeviceClass());
            p->dialog()->exec();
        }
        return true;
    case C::SetGroup: groupDialog(port<SetGroupPort>()); return true;
    case C::StatusGroup: groupDialog(port<StatusGroupPort>()); return true;
    case C::MonitoringGroup: groupDialog(port<MonitoringGroupPort>()); return true;
    case C::TripGroup: groupDialog(port<TripGroupPort>()); return true;
    case C::ChannelStatusControl: statusControl(port<ChannelStatusControlPort>(), true); return true;
    case C::ModuleStatusControl: statusControl(port<ModuleStatusControlPort>(), false); return true;
    case C::Filter: return true;  // no notch filter on these modules
    default: return false;
    }
}

// The 16-channel window appends to an existing file chosen with the open dialog; only the "text" filter
// opens it.
void ObjectSetWindow::openRecordFile()
{
    platform::FileRequest request;
    request.mode = platform::FileMode::Open;
    request.directory = QDir::current().filePath(QStringLiteral("Data"));
    request.filter = QStringLiteral("text (*.txt);;all (*.*)");
    const std::optional<platform::FileChoice> choice = platform::prompt().fileChoice(request);
    if (!choice || choice->filterIndex != 0 || !QFileInfo::exists(choice->path))
        return;
    recorder().chooseFile(choice->path);
}

void ObjectSetWindow::groupDialog(GroupDialogPort *p)
{
    if (!p)
        return;
    p->Init(GetModule());
    p->dialog()->show();
}

void ObjectSetWindow::statusControl(StatusControlPort *p, bool channel)
{
    if (!p)
        return;
    p->SetOpener(traits().id);
    if (channel)
        static_cast<ChannelStatusControlPort *>(p)->SetChannel(uint8_t(selectedChannel()));
    p->dialog()->show();
}

void ObjectSetWindow::switchChannel(uint16_t bit, bool set, bool restoreChannel)
{
    access::THVMod24f *m = GetModule();
    const uint8_t remembered = m->GetChannel();
    m->SetChannel(uint8_t(selectedChannel()));
    access::HVValue word = m->GetChannelControl();
    // A control word that could not be read is not written: a stale word would switch the channel's
    // other bits back.
    if (valid(word.state)) {
        word.value = set ? uint16_t(word.value | bit) : uint16_t(word.value & ~bit);
        access::copyTime(word.time, "00:00:00.000");
        m->SetChannelControl(word);
    }
    if (restoreChannel)
        m->SetChannel(remembered);
}

void ObjectSetWindow::valueDialog(bool voltage, bool allChannels)
{
    access::THVMod24f *m = GetModule();
    const unsigned dc = m->GetDeviceClass();
    const double ev = displayResolution().GetVoltageExponent(dc);
    const double ei = displayResolution().GetCurrentExponent(dc);
    const int s = selectedChannel();
    const bool vme = m_objFamily.vme;
    const QString captionAll = voltage ? QStringLiteral("Input the set voltage for all channels ")
                                       : QStringLiteral("Input the set current for all channels ");
    if (allChannels) {
        const QString proposed = !voltage && vme ? ITrip[size_t(s)]->text() : QString();
        const std::optional<std::pair<double, QString>> entry = askNumber(
            {captionAll, QStringLiteral("of module ") + QString::number(adapter()->address()), proposed}, true);
        if (!entry)
            return;
        const auto &[v, ruled] = *entry;
        const double value = v * exponentScale(voltage ? ev : ei);
        if (vme && voltage) {
            const access::HVNominal n = m->GetNominalValues();
            if (!valid(n.state))
                return;  // no check against a nominal value that was never read
            if (value > std::fabs(double(n.voltage))) {
                rejectValue(ruled);
                return;
            }
        } else {
            bool answered = false;
            const int count = moduleChannels(&answered);
            if (!answered)
                return;
            for (int c = 0; c < count; ++c) {
                access::HVChannelNominal nom;
                onChannel(adapter(), c, [&] {
                    nom = voltage ? m->GetChannelNominalVoltage() : m->GetChannelNominalCurrent();
                });
                if (!valid(nom.state))
                    return;
                const bool over = voltage ? value > std::fabs(double(nom.voltage))
                                          : value > double(nom.current) + (vme ? 0.0 : 5e-10);
                if (over) {
                    platform::messageBox(ruled, QStringLiteral("Input value don't match!"), platform::Ok);
                    return;
                }
            }
        }
        adapter()->writeAll(voltage ? ClassicAdapter::RowItem::VoltageSet : ClassicAdapter::RowItem::CurrentTrip,
                            std::bit_cast<uint32_t>(float(value)));
        return;
    }
    const QString proposed = (voltage ? Vset : ITrip)[size_t(s)]->text();
    const QString caption = voltage ? QStringLiteral("Input a set voltage") : QStringLiteral("Input a set current");
    // Cancel sends nothing.
    const std::optional<std::pair<double, QString>> entry =
        askNumber({caption, QStringLiteral("for channel ") + QString::number(s), proposed}, false);
    if (!entry)
        return;
    const auto &[v, ruled] = *entry;
    access::HVChannelNominal nom;
    onChannel(adapter(), s, [&] { nom = voltage ? m->GetChannelNominalVoltage() : m->GetChannelNominalCurrent(); });
    if (!valid(nom.state))
        return;  // no check against a stale nominal value
    bool accepted = false;
    if (voltage) {
        accepted = v >= 0 && v * exponentScale(ev) <= std::fabs(double(nom.voltage));
    } else {
        const double limit = QString::asprintf("%1.3f", double(nom.current) * exponentScale(std::fabs(ei))).toDouble();
        accepted = v >= 0 && v <= limit;
    }
    if (!accepted) {
        // The shown text is the program's own formatting, always with a decimal point.
        const Conversion shown = parseFloat(proposed, QLatin1Char('.'));
        accepted = shown.ok() && v < *shown.value;
    }
    if (!accepted) {
        rejectValue(ruled);
        return;
    }
    const double value = v * exponentScale(voltage ? ev : ei);
    onChannel(adapter(), s, [&] {
        if (voltage)
            m->SetVoltage(floatRecord(value));
        else
            m->SetCurrent(floatRecord(value));
    });
}

void ObjectSetWindow::rampDialog()
{
    access::THVMod24f *m = GetModule();
    const std::optional<std::pair<double, QString>> entry =
        askNumber({QStringLiteral("Input a ramp speed in % of V nominal per second"),
                   QStringLiteral("for channel ") + QString::number(selectedChannel()), Ramp->text()},
                  false);
    if (!entry)
        return;  // Cancel sends nothing
    const auto &[v, ruled] = *entry;
    if (v < 0 || v > 100) {
        rejectValue(ruled);
        return;
    }
    m->SetRampSpeed(floatRecord(v));
}

void ObjectSetWindow::Vbounds2Click() { boundDialog(true); }
void ObjectSetWindow::Ibounds2Click() { boundDialog(false); }

void ObjectSetWindow::boundDialog(bool voltage)
{
    access::THVMod24f *m = GetModule();
    if (!m)
        return;
    const int s = selectedChannel();
    const bool inRows = s < int(Panel.size());
    const QString old = inRows ? (voltage ? Vbound : Ibound)[size_t(s)]->text() : QString();
    const std::optional<std::pair<double, QString>> entry = askNumber(
        {voltage ? QStringLiteral("Input a bound for the voltage") : QStringLiteral("Input a bound for the current"),
         QStringLiteral("for channel ") + QString::number(s), old},
        false);
    if (!entry)
        return;  // Cancel sends nothing
    const auto &[v, ruled] = *entry;
    const unsigned dc = m->GetDeviceClass();
    onChannel(adapter(), s, [&, v = v, ruled = ruled] {
        const access::HVChannelNominal nom = voltage ? m->GetChannelNominalVoltage() : m->GetChannelNominalCurrent();
        if (!valid(nom.state))
            return;  // no check against a stale nominal value
        // The current bound's limit is the channel's nominal current in the unit the window shows.
        const double e = voltage ? displayResolution().GetVoltageExponent(dc)
                                 : displayResolution().GetCurrentExponent(dc);
        bool accepted = voltage ? v >= 0 && v * exponentScale(e) <= std::fabs(double(nom.voltage))
                                : v >= 0 && v <= QString::asprintf("%1.3f", double(nom.current) / exponentScale(e)).toDouble();
        if (!accepted) {
            const Conversion shown = parseFloat(old, QLatin1Char('.'));
            if (!shown.ok() && !old.isEmpty()) {
                showConversionError(shown);
                return;
            }
            accepted = shown.ok() && v < *shown.value;
        }
        if (!accepted) {
            rejectValue(ruled);
            return;
        }
        if (voltage)
            m->SetVoltageBounds(floatRecord(v * exponentScale(e)));
        else
            m->SetCurrentBounds(floatRecord(v * exponentScale(e)));
    });
}

void ObjectSetWindow::killToggle()
{
    access::THVMod24f *m = GetModule();
    m->GetModuleControl();
    const bool enabled = m->GetKillEnable() != 0;
    if (m->transferState() != access::TransferDone)
        return;  // the control word is unknown: nothing is switched
    m->SetKillEnable(!enabled);
    showKill(!enabled);
}

void ObjectSetWindow::hoverToolButton(QToolButton *b)
{
    access::THVMod24f *m = GetModule();
    if (!m || b != toolButton(m_objFamily.killButton))
        return;
    const bool enabled = m->GetKillEnable() != 0;
    if (m->transferState() != access::TransferDone)
        return;
    b->setToolTip(enabled ? QStringLiteral("Kill enable!") : QStringLiteral("Kill disable!"));
    showKill(enabled);
}

void ObjectSetWindow::saveAll()
{
    access::THVMod24f *m = GetModule();
    const uint16_t word = m->GetModuleControl();
    if (m->transferState() != access::TransferDone || (word & kSaveBit))
        return;
    access::THVModulIOStd::SendCommand({1, 0xC8});
    m->SetModuleControl(uint16_t(word | kSaveBit));
    saveProgress();
}

void ObjectSetWindow::pwmCalibration()
{
    access::THVMod24f *m = GetModule();
    QToolButton *b = toolButton("ToolButton20");
    const bool on = m->GetPwmCalibration();
    if (m->transferState() != access::TransferDone)
        return;
    if (on) {
        m->SetPwmCalibration(0);
        if (b)
            b->setToolTip(QStringLiteral("Calibration PWM false"));
        return;
    }
    bool confirmed = false;
    for (int attempt = 0; attempt < 10 && !confirmed; ++attempt) {
        m->SetPwmCalibration(1);
        QThread::msleep(100);
        confirmed = m->GetPwmCalibration() && m->transferState() == access::TransferDone;
    }
    // A module that never reported on is not shown as calibrating.
    if (b)
        b->setToolTip(confirmed ? QStringLiteral("Calibration PWM true") : QStringLiteral("Calibration PWM false"));
}

void ObjectSetWindow::deviceInformation()
{
    access::THVMod24f *m = GetModule();
    const access::HVDeviceInfo info = m->GetDeviceInfo();
    const QString address = QString::number(adapter()->address());
    QString tag = QStringLiteral("    ZXT: ");
    bool onlyAddress = false;
    if (m_objFamily.vme) {
        const unsigned dc = m->GetDeviceClass();
        if (dc == 20)
            tag = QStringLiteral("    KQF ");
        else if (dc != 24 && dc != 25)
            onlyAddress = true;
    }
    const QString text = onlyAddress ? address
                                     : QStringLiteral("Device: ") + QString::fromLatin1(info.serial) +
                                           QStringLiteral("    Firmware release: ") + QString::fromLatin1(info.release) +
                                           QStringLiteral("    Channel number: ") + QString::number(info.channels) +
                                           tag + address;
    platform::messageBox(text, QStringLiteral("Device information of HV module"), platform::Ok);
}

void ObjectSetWindow::firmware()
{
    access::THVMod24f *m = GetModule();
    ObjectFirmwarePort *p = port<ObjectFirmwarePort>();
    if (!p)
        return;
    const bool refreshWasRunning = pauseRefresh();
    access::MainWindowService *main = access::Services::mainWindow();
    access::LogOnService *logOn = access::logOnService();
    const bool logOnRan = logOn && logOn->LogOnTimer().isEnabled();
    if (logOn)
        logOn->LogOnTimer().setEnabled(false);
    if (main)
        main->GesStatTimer().setEnabled(false);
    p->SetNoModuleList(0);
    p->SetCanId(uint16_t(m->GetIdentifier() & ~1u));
    p->SetModuleList(moduleList());
    // While the loader works, no other traffic of the module list reaches the bus.
    if (m_objFamily.vme && moduleList())
        moduleList()->Busy = 1;
    p->dialog()->exec();
    if (m_objFamily.vme && moduleList())
        moduleList()->Busy = 0;
    if (main)
        main->GesStatTimer().setEnabled(true);
    if (logOn && logOnRan)
        logOn->LogOnTimer().setEnabled(true);
    resumeRefresh(refreshWasRunning);
}

void ObjectSetWindow::supplies()
{
    access::THVMod24f *m = GetModule();
    const access::HVChannelNominal nom = m->GetChannelNominalVoltage();
    if (!valid(nom.state))
        return;
    if (SuppliesPort *p = port<SuppliesPort>()) {
        p->SetModule(uint16_t(std::clamp(std::trunc(double(nom.voltage)), 0.0, 65535.0)), m->GetDeviceClass());
        p->dialog()->show();
    }
}

int ObjectSetWindow::selectableChannels()
{
    bool answered = false;
    const int n = moduleChannels(&answered);
    return answered ? n : 0;  // a channel count never read accepts no channel
}

unsigned ObjectSetWindow::statusMaskChannels(int n)
{
    if (n == 4)
        return 16;
    bool answered = false;
    const int count = moduleChannels(&answered);
    return unsigned(answered ? std::clamp(count, 0, 16) : traits().channelCount);
}

void ObjectSetWindow::accessChanged()
{
    ClassicModuleWindow::accessChanged();
    if (QAction *flash = action("Flash1"))
        flash->setEnabled(serviceAccess().firmware);
    if (QAction *save = action("SaveAll"))
        save->setVisible(serviceAccess().setup);
}

}  // namespace hvcontrol
