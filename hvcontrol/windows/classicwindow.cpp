// Window of the classic module families: the form built from the family's description, its life cycle
// (activation, module change), the channel selection and the channel names.
#include "classicwindow.h"
#include "classicwindow_p.h"

#include "ui/channelnames.h"
#include "ui/cmdline.h"
#include "ui/colorscfg.h"
#include "ui/formparts.h"
#include "ui/resolution.h"

#include "platform/entry/typedtext.h"
#include "platform/prompt/prompt.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace hvcontrol {

namespace {

const QColor kGrey(0x80, 0x80, 0x80);

QLabel *label(QWidget *parent, const QString &name, const QString &text)
{
    auto *l = new QLabel(text, parent);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}


QLineEdit *field(QWidget *parent, const QString &name, bool readOnly)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(readOnly);
    e->setEnabled(false);
    platform::lookByInput(e);
    return e;
}

}  // namespace

ClassicModuleWindow::ClassicModuleWindow(const ClassicFamily &family, QWidget *parent)
    : ModuleWindow(family.traits, parent), m_family(family)
{
    buildForm();
    readColours();
}

ClassicModuleWindow::~ClassicModuleWindow() = default;

// Refreshed texts: a field whose text did not change is not touched (and not repainted), nor one that holds
// the user's own text; a field that shows the module's value loses its not-applied mark.
void ClassicModuleWindow::showText(QLineEdit *w, const QString &text) { showModuleText(w, text); }
void ClassicModuleWindow::showText(QLabel *w, const QString &text)
{
    if (w->text() != text)
        w->setText(text);
}

QToolButton *ClassicModuleWindow::toolButton(const char *name) const { return findNamed(toolButtons, name); }

QAction *ClassicModuleWindow::action(const char *name) const { return findNamed(m_actions, name); }

// ---- form ----

void ClassicModuleWindow::buildForm()
{
    const int n = traits().channelCount;
    resize(1022, 768);

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    addToolBar(ToolBar);
    toolButtons = buildClassicToolBar(ToolBar, m_family.toolBar, MBox, [this](ClassicCmd cmd) { run(cmd); });
    // Mouse moves over the adjustment and PWM buttons read the module.
    for (QToolButton *b : toolButtons)
        b->installEventFilter(this);
    MBox->setEnabled(false);

    // The base's labels move into this form.
    for (QLabel *l : {StatusLabel1, StatusLabel3, SafetyL, GroupStatusLabel})
        l->setParent(nullptr);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(buildRows(central));

    // Module line.
    auto *moduleLine = new QHBoxLayout;
    Ramp = field(central, QStringLiteral("Ramp"), true);
    Filter = field(central, QStringLiteral("Filter"), true);
    UnitRampLabel1 = label(central, QStringLiteral("UnitRampLabel1"), QStringLiteral("V/sec"));
    SafetyL->setText(QStringLiteral("Safety loop is open"));
    Vmax2 = label(central, QStringLiteral("Vmax2"), QStringLiteral("-------"));
    UnitVmax3 = label(central, QStringLiteral("UnitVmax3"), QStringLiteral("V"));
    Cmax2 = label(central, QStringLiteral("Cmax2"), QStringLiteral("--------"));
    UnitCmax3 = label(central, QStringLiteral("UnitCmax3"), QStringLiteral("\u00B5A"));
    moduleLine->addWidget(label(central, {}, QStringLiteral("Ramp")));
    moduleLine->addWidget(Ramp);
    moduleLine->addWidget(UnitRampLabel1);
    FilterLabel1 = label(central, QStringLiteral("FilterLabel1"), QStringLiteral("1st Filter notch frequency"));
    FilterLabel2 = label(central, QStringLiteral("FilterLabel2"), QStringLiteral("Hz"));
    moduleLine->addWidget(FilterLabel1);
    moduleLine->addWidget(Filter);
    moduleLine->addWidget(FilterLabel2);
    moduleLine->addWidget(SafetyL);
    moduleLine->addWidget(label(central, QStringLiteral("Vmax1"), QStringLiteral("V max")));
    moduleLine->addWidget(Vmax2);
    moduleLine->addWidget(UnitVmax3);
    moduleLine->addWidget(label(central, QStringLiteral("Cmax1"), QStringLiteral("I max")));
    moduleLine->addWidget(Cmax2);
    moduleLine->addWidget(UnitCmax3);
    layout->addLayout(moduleLine);

    // Status-word line.
    auto *words = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        const ClassicStatusWord &w = m_family.statusWords[size_t(i)];
        if (!w.valueLabel)
            continue;
        auto *caption = label(central, QLatin1String(w.buttonLabel), QString::fromUtf8(w.buttonCaption));
        ErrValue[size_t(i)] = label(central, QLatin1String(w.valueLabel), QStringLiteral("0x0000"));
        ErrValue[size_t(i)]->setToolTip(QStringLiteral("0000 0000 0000 0000"));
        // The "&" of the caption marks its accelerator: with a buddy the label underlines the letter.
        caption->setBuddy(ErrValue[size_t(i)]);
        words->addWidget(caption);
        words->addWidget(ErrValue[size_t(i)]);
    }
    layout->addLayout(words);
    layout->addWidget(GroupStatusLabel);
    GroupStatusLabel->hide();

    auto *bottom = new QWidget(central);
    bottom->setObjectName(QStringLiteral("Panel17"));
    auto *bottomLayout = new QHBoxLayout(bottom);
    LTime = label(bottom, QStringLiteral("LTime"), QString());
    StatusLabel1->setText(QString());
    bottomLayout->addWidget(StatusLabel1, 1);
    bottomLayout->addWidget(StatusLabel3);
    bottomLayout->addWidget(LTime);
    layout->addWidget(bottom);
    setCentralWidget(central);
    // A click on the module line's displays readies no entry either.
    central->installEventFilter(this);
    central->setContextMenuPolicy(Qt::CustomContextMenu);

    buildMenus();
    if (PopupMenu2)
        connect(central, &QWidget::customContextMenuRequested, this,
                [this, central](const QPoint &p) { PopupMenu2->popup(central->mapToGlobal(p)); });
    (void)n;
}

QWidget *ClassicModuleWindow::buildRows(QWidget *parent)
{
    const int n = traits().channelCount;
    auto *rows = new QWidget(parent);
    auto *grid = new QGridLayout(rows);
    // The rows with nominal values carry the set current (Iset) or the trip threshold (Itrip) in their
    // current entry row.
    const bool nominalRows = m_family.rowLayout != ClassicRowLayout::CurrentTrip;
    const bool setCurrent = m_family.rowLayout == ClassicRowLayout::SetCurrent;
    const std::vector<const char *> headings =
        nominalRows ? std::vector<const char *>{"V set", "V meas", "V nominal", setCurrent ? "I set" : "I trip",
                                                "I meas", "I nominal", "Ramp", "Status"}
                    : std::vector<const char *>{"V set", "V meas", "I meas", "I trip", "Status"};
    const int rowsPerPanel = int(headings.size());
    const int banks = (n + m_family.rowsPerBank - 1) / m_family.rowsPerBank;
    // A family of one bank has no second set of unit labels.
    UnitVsetLabel1 = UnitVsetLabel2 = UnitVmeasLabel1 = UnitVmeasLabel2 = nullptr;
    UnitImeasLabel1 = UnitImeasLabel2 = UnitItripLabel1 = UnitItripLabel2 = nullptr;
    for (int bank = 0; bank < banks; ++bank) {
        const int top = bank * (rowsPerPanel + 2);
        for (int h = 0; h < rowsPerPanel; ++h)
            grid->addWidget(label(rows, {}, QLatin1String(headings[size_t(h)])), top + 1 + h, 0);
        // One bank: the unit labels carry no bank number.
        const QString k = banks > 1 ? QString::number(bank + 1) : QString();
        const int unitColumn = m_family.rowsPerBank + 1;
        auto unit = [&](const char *base, const QString &text, int r) {
            QLabel *l = label(rows, QLatin1String(base) + k, text);
            grid->addWidget(l, top + r, unitColumn);
            return l;
        };
        const QString c = QString::fromUtf8(m_family.currentUnit);
        QLabel *uv = unit("UnitVsetLabel", QStringLiteral("V"), 1);
        QLabel *um = unit("UnitVmeasLabel", QStringLiteral("V"), 2);
        QLabel *ui = nullptr, *ut = nullptr;
        if (nominalRows) {
            UnitVnomLabel = unit("UnitVnomLabel", QStringLiteral("V"), 3);
            ut = unit(setCurrent ? "UnitIsetLabel" : "UnitItripLabel", c, 4);
            ui = unit("UnitImeasLabel", c, 5);
            UnitInominalLabel = unit(setCurrent ? "UnitInominalLabel" : "UnitInomLabel", c, 6);
            UnitGradLabel = unit("UnitRampLabel", QStringLiteral("V/sec"), 7);
        } else {
            ui = unit("UnitImeasLabel", c, 3);
            ut = unit("UnitItripLabel", c, 4);
        }
        if (bank == 0) {
            UnitVsetLabel1 = uv; UnitVmeasLabel1 = um; UnitImeasLabel1 = ui; UnitItripLabel1 = ut;
        } else {
            UnitVsetLabel2 = uv; UnitVmeasLabel2 = um; UnitImeasLabel2 = ui; UnitItripLabel2 = ut;
        }
    }
    for (int i = 0; i < n; ++i) {
        const QString N = QString::number(i + 1);
        auto *panel = new QWidget(rows);
        panel->setObjectName(QStringLiteral("Panel") + N);
        panel->setFixedWidth(105);
        auto *v = new QVBoxLayout(panel);
        v->setContentsMargins(1, 1, 1, 1);
        auto *chLabel = label(panel, QStringLiteral("ChLabel%1").arg(i + 1, 2, 10, QLatin1Char('0')),
                              QStringLiteral("Channel %1").arg(i));
        setTextColour(chLabel, i == 0 ? Qt::black : kGrey);
        chLabel->installEventFilter(this);
        Vset.push_back(field(panel, QStringLiteral("Vset") + N, false));
        Vmeas.push_back(field(panel, QStringLiteral("Vmeas") + N, true));
        Imeas.push_back(field(panel, QStringLiteral("Imeas") + N, true));
        const QString currentField = setCurrent ? QStringLiteral("Iset") : nominalRows ? QStringLiteral("Itrip") : QStringLiteral("ITrip");
        ITrip.push_back(field(panel, currentField + N, false));
        Status.push_back(field(panel, QStringLiteral("Status") + N, true));
        v->addWidget(chLabel);
        if (nominalRows) {
            Vnom.push_back(field(panel, QStringLiteral("Vnom") + N, true));
            Inom.push_back(field(panel, QStringLiteral("Inom") + N, true));
            Grad.push_back(field(panel, QStringLiteral("Grad") + N, true));
            for (QLineEdit *e : {Vset.back(), Vmeas.back(), Vnom.back(), ITrip.back(), Imeas.back(), Inom.back(),
                                 Grad.back(), Status.back()})
                v->addWidget(e);
        } else {
            for (QLineEdit *e : {Vset.back(), Vmeas.back(), Imeas.back(), ITrip.back(), Status.back()})
                v->addWidget(e);
        }
        for (QObject *o : {static_cast<QObject *>(panel), static_cast<QObject *>(Vset.back()),
                           static_cast<QObject *>(ITrip.back())})
            o->installEventFilter(this);
        platform::replaceProgramTextOnType(Vset.back());
        platform::replaceProgramTextOnType(ITrip.back());
        Panel.push_back(panel);
        ChLabel.push_back(chLabel);
        const int bank = i / m_family.rowsPerBank;
        grid->addWidget(panel, bank * (rowsPerPanel + 2), 1 + i % m_family.rowsPerBank, rowsPerPanel + 1, 1);
    }
    return rows;
}

void ClassicModuleWindow::buildMenus()
{
    m_actions = buildClassicMenus(this, m_family.menus, [this](ClassicCmd cmd) { run(cmd); }, PopupMenu1, PopupMenu2);
}

std::vector<QLineEdit *> ClassicModuleWindow::colourFields(int column) const
{
    // In set-current rows the second entry column holds the set currents, and there is no trip column.
    const bool setCurrent = m_family.rowLayout == ClassicRowLayout::SetCurrent;
    switch (column) {
    case ColourVset: return Vset;
    case ColourVmeas: return Vmeas;
    case ColourVnominal: return Vnom;
    case ColourIset: return setCurrent ? ITrip : std::vector<QLineEdit *>{};
    case ColourImeas: return Imeas;
    case ColourItrip: return setCurrent ? std::vector<QLineEdit *>{} : ITrip;
    case ColourInominal: return Inom;
    case ColourRamp: return Grad;
    case ColourStatus: return Status;
    default: return {};
    }
}

void ClassicModuleWindow::readColours()
{
    bool opened = false;
    const ColumnColours colours = readColumnColours(&opened);
    if (!opened) {
        // First start: the form's own colours and a white status colour.
        m_statusColour = QColor(0xFF, 0xFF, 0xFF);
        for (QLineEdit *e : Status)
            setFieldBackground(e, m_statusColour);
        return;
    }
    if (m_family.colourColumns & colourBit(ColourStatus))
        m_statusColour = QColor(0, 0, 0);  // unless a Status entry matches
    for (int c = 0; c < kColumnCount; ++c) {
        if (!(m_family.colourColumns & (1u << c)) || !colours[size_t(c)])
            continue;
        const std::vector<QLineEdit *> fields = colourFields(c);
        const QColor systemBase = QApplication::palette().color(QPalette::Base);
        const QColor colour = columnColour(*colours[size_t(c)], systemBase);
        if (c == ColourStatus)
            m_statusColour = colour;
        for (QLineEdit *e : fields)
            setFieldBackground(e, colour);
    }
}

QLabel *form::label(QWidget *parent, const QString &name, const QString &text)
{
    return hvcontrol::label(parent, name, text);
}

QLineEdit *form::field(QWidget *parent, const QString &name, bool readOnly)
{
    return hvcontrol::field(parent, name, readOnly);
}

void ClassicModuleWindow::setStatusColour(const QColor &c)
{
    m_statusColour = c;
    for (QLineEdit *e : Status)
        setFieldBackground(e, m_statusColour);
}

// ---- selection, activation, names ----

void ClassicModuleWindow::SelectChannel(int channel)
{
    // A module may have more channels than the window has rows (a 12-channel module in the 8-row VME window):
    // such a channel is selected without a row of its own. Channel masks are 16 bits wide.
    if (channel < 0 || channel >= kMaskChannels)
        return;
    m_selected = channel;
    for (QLabel *l : ChLabel)
        setTextColour(l, kGrey);
    if (channel < int(ChLabel.size()))
        setTextColour(ChLabel[size_t(channel)], Qt::black);
}

void ClassicModuleWindow::activated()
{
    m_cursor = 1;
    m_recorder.startLine();
    if (pwmButtonShown())
        if (QToolButton *b = toolButton("ToolButton20")) {
            showToolButton(b, true);
            b->setProperty("hintShown", true);
            setHint(b, b->property("hint").toString());
        }
    syncNames();
    updateUnitLabels();
    selectShownModule();
}

bool ClassicModuleWindow::pwmButtonShown() const { return calibrationWordGiven(); }

void ClassicModuleWindow::moduleChanged()
{
    // A value typed for the module shown before (the map, the selector, or the module left the list) is not
    // one for this module.
    const std::array<QLineEdit *const, 1> ramp = {Ramp};
    dropTypedTexts({Vset, secondEntryFields(), ramp});
    syncNames();
    m_rowStatus.fill(0);  // another module's rows
    m_awaitedLatches.fill(0);
}

void ClassicModuleWindow::selectorSwitched(bool byKey)
{
    syncNames();
    m_rowStatus.fill(0);
    m_awaitedLatches.fill(0);
    // Another module may be of another class, with other display units.
    updateUnitLabels();
    if (byKey)
        for (int n = 1; n <= 4; ++n)
            ShowGroupStatus(n);
}

void ClassicModuleWindow::syncNames()
{
    std::span<char[12]> cells = nameCells();
    if (cells.empty())
        return;
    QStringList captions;
    for (QLabel *l : ChLabel)
        captions << l->text();
    const QStringList shown = syncChannelNames(cells, captions);
    for (int i = 0; i < shown.size() && i < int(ChLabel.size()); ++i)
        ChLabel[size_t(i)]->setText(shown[i]);
}

void ClassicModuleWindow::updateUnitLabels()
{
    ClassicAdapter *a = adapter();
    if (!a)
        return;
    const access::CInit &table = displayResolution();
    const QString v = voltageUnitName(table.GetVoltageExponent(a->deviceClass()));
    for (QLabel *l : {UnitVsetLabel1, UnitVsetLabel2, UnitVmeasLabel1, UnitVmeasLabel2, UnitVmax3})
        if (l)
            l->setText(v);
    UnitRampLabel1->setText(v + QStringLiteral("/sec"));  // the module ramp is a speed
    if (UnitVnomLabel)
        UnitVnomLabel->setText(v);
    // An exponent without a unit name of its own leaves the current labels as they are.
    const std::optional<QString> c = currentUnitName(table.GetCurrentExponent(a->deviceClass()));
    if (!c)
        return;
    for (QLabel *l : {UnitImeasLabel1, UnitImeasLabel2, UnitItripLabel1, UnitItripLabel2, UnitCmax3, UnitInominalLabel})
        if (l)
            l->setText(*c);
}

void ClassicModuleWindow::selectChannelDialog()
{
    const int previous = m_selected;
    // A channel beyond the window's rows has no label to name it: the prompt stays empty.
    const QString label = previous < int(ChLabel.size()) ? ChLabel[size_t(previous)]->text() : QString();
    const std::optional<QString> answer =
        platform::prompt().input({QStringLiteral("Select a new channel of modul"), label, QString::number(previous)});
    // Cancel keeps the channel, as the proposed number would.
    const qint64 channel = answer ? leadingInteger(*answer) : previous;
    for (QLabel *l : ChLabel)
        setTextColour(l, kGrey);
    // Checked before any narrowing: 256 is not channel 0.
    // The module's channels, as many as the window has rows for a classic module, as many as it reports (up to
    // the 16 of a mask) for an object-set module, whatever the window's rows.
    if (channel < 0 || channel >= std::min(selectableChannels(), kMaskChannels)) {
        platform::messageBox(QStringLiteral("Wrong channel has been selected!"), QStringLiteral("Warning"), platform::Ok,
                             platform::PromptIcon::Error);
        SelectChannel(previous);
        return;
    }
    SelectChannel(int(channel));
}

platform::InputRequest ClassicModuleWindow::renameRequest(int row) const
{
    const QString text = ChLabel[size_t(row - 1)]->text();
    const QString caption =
        row == 1 ? QStringLiteral("Input a new text for channel") : QStringLiteral("Input a new text for channel ");
    return {caption, text, text};
}

void ClassicModuleWindow::renameChannel(int row)
{
    if (!m_access.setup)
        return;
    QLabel *l = ChLabel[size_t(row - 1)];
    platform::InputRequest request = renameRequest(row);
    request.freeText = true;  // the caption is proposed for the user to edit
    const std::optional<QString> answer = platform::prompt().input(request);
    if (!answer)
        return;  // Cancel renames nothing
    l->setText(*answer);
    std::span<char[12]> cells = nameCells();
    if (size_t(row - 1) < cells.size())
        storeChannelName(cells[size_t(row - 1)], *answer);
}

}  // namespace hvcontrol
