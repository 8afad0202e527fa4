// Window of the object-set module families: the form (rows and fields beyond the classic ones), its
// colours, activation and closing, the bus-mode frames and the units of the shown values.
#include "objectsetwindow.h"
#include "objectsetwindow_p.h"

#include "ui/cmdline.h"
#include "ui/colorscfg.h"
#include "ui/formparts.h"
#include "ui/resolution.h"

#include "platform/entry/typedtext.h"

#include "access/ccommunication.h"
#include "access/modulio.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QVBoxLayout>

namespace hvcontrol {

using namespace objectset;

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
    platform::replaceProgramTextOnType(Ramp);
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
    std::vector<RowOf> formRows;
    if (vme)
        formRows = {{"V set", &Vset, "UnitVsetLabel", "V"},        {"V meas", &Vmeas, "UnitVmeasLabel", "V"},
                {"V bound", &Vbound, "UnitVboundLabel", "V"},  {"V nominal", &Vnom, "UnitVnomLabel", "V"},
                {"I set", &ITrip, "UnitIsetLabel", "A"},       {"I meas", &Imeas, "UnitImeasLabel", "A"},
                {"I bound", &Ibound, "UnitIboundLabel", "A"},  {"I nominal", &Inom, "UnitInominalLabel", "A"},
                {"Ramp", &Grad, "UnitRampLabel", "V/sec"},     {"Status", &Status, nullptr, nullptr},
                {"", &CV, nullptr, nullptr},                   {"", &CC, nullptr, nullptr}};
    else
        formRows = {{"V set", &Vset, "UnitVsetLabel", "V"},       {"V meas", &Vmeas, "UnitVmeasLabel", "V"},
                {"V bound", &Vbound, "UnitVboundLabel", "V"}, {"I meas", &Imeas, "UnitImeasLabel", "mA"},
                {setCurrent ? "I set" : "I trip", &ITrip, "UnitItripLabel", "mA"},
                {"I bound", &Ibound, "UnitIboundLabel", "mA"}, {"Status", &Status, nullptr, nullptr}};

    const int height = Vset[0]->sizeHint().height();
    const int spacing = 3;
    grid->setVerticalSpacing(spacing);
    grid->setContentsMargins(0, 0, 0, 0);
    const int perBank = m_objFamily.classic.rowsPerBank;
    const int banks = (int(Panel.size()) + perBank - 1) / perBank;
    const int bankRows = int(formRows.size()) + 1;  // the channel captions, then the value rows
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
        for (size_t r = 0; r < formRows.size(); ++r) {
            const int row = top + 1 + int(r);
            if (*formRows[r].caption) {
                QLabel *caption = form::label(rows, {}, QLatin1String(formRows[r].caption));
                fixRow(caption);
                grid->addWidget(caption, row, 0);
            }
            if (formRows[r].unit) {
                QLabel *unit = unitLabel(formRows[r].unit, vme ? 0 : bank, formRows[r].unitText);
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
        for (const RowOf &r : formRows) {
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
        showModuleNominalFields();
    }
    m_closed = false;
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

void ObjectSetWindow::showModuleNominalFields()
{
    // A class-20 module reports no module nominal values.
    const bool nominalShown = !shownCommandObject() || shownCommandObject()->GetDeviceClass() != 20;
    for (const char *name : {"Vmax1", "Imax1"})
        if (QWidget *w = findChild<QWidget *>(QLatin1String(name)))
            w->setVisible(nominalShown);
    Vmax2->setVisible(nominalShown);
    UnitVmax3->setVisible(nominalShown);
    Imax2->setVisible(nominalShown);
    UnitCmax3->setVisible(nominalShown);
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
    // The module now shown may be of another class: its nominal fields follow it at once.
    if (m_objFamily.vme)
        showModuleNominalFields();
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
    m_busMode.send([mode] { access::THVModulIOStd::SendCommand({2, 0xE0, uint8_t(mode)}); });
}

void ObjectSetWindow::updateUnitLabels()
{
    ClassicModuleWindow::updateUnitLabels();
    if (!shownCommandObject())
        return;
    const unsigned dc = shownCommandObject()->GetDeviceClass();
    const access::CInit &table = displayResolution();
    const QString v = voltageUnitName(table.GetVoltageExponent(dc));
    const std::optional<QString> c = currentUnitName(table.GetCurrentExponent(dc));
    for (const char *name : {"UnitVboundLabel1", "UnitVboundLabel2", "UnitVnomLabel1"})
        if (QLabel *l = findChild<QLabel *>(QLatin1String(name)))
            l->setText(v);
    // The rows' ramp is a speed: the voltage unit per second.
    if (QLabel *l = findChild<QLabel *>(QStringLiteral("UnitRampLabel")))
        l->setText(v + QStringLiteral("/sec"));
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

}  // namespace hvcontrol
