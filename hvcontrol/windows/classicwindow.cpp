// Window of the classic module families.
#include "classicwindow.h"

#include "ui/channelnames.h"
#include "ui/cmdline.h"
#include "ui/colorscfg.h"
#include "ui/formparts.h"
#include "ui/help.h"
#include "ui/logging.h"
#include "ui/ports.h"
#include "ui/resolution.h"
#include "ui/statusword.h"

#include "access/modulio.h"
#include "access/probe.h"
#include "access/services.h"
#include "platform/prompt/prompt.h"
#include "platform/support/paths.h"
#include "access/requestpass.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QEvent>
#include <QGridLayout>
#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTime>
#include <QVBoxLayout>
#include <cmath>

namespace hvcontrol {

namespace {

const QColor kGrey(0x80, 0x80, 0x80);
const QColor kLime(0x00, 0xFF, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);

QLabel *label(QWidget *parent, const QString &name, const QString &text)
{
    auto *l = new QLabel(text, parent);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

// Refreshed texts: a field whose text did not change is not touched (and not repainted).
template <class W>
void refreshText(W *w, const QString &text)
{
    bool modified = false;
    if constexpr (std::is_base_of_v<QLineEdit, W>)
        modified = w->isModified();
    if (modified || w->text() != text)
        w->setText(text);
}

// A tool button's hint text; it shows as the tool tip only while the button's hint is shown (the PWM
// button's only after the calibration word), but a later change of the text is kept either way.
void setHint(QToolButton *b, const QString &text)
{
    b->setProperty("hint", text);
    b->setAccessibleName(text);
    if (b->property("hintShown").toBool())
        b->setToolTip(text);
}

// Keeps a tool button's accessible name on its hint when a window changes the tool tip (kill, hot keys, ...).
class HintNamer : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ToolTipChange)
            if (auto *b = qobject_cast<QToolButton *>(watched); b && !b->toolTip().isEmpty())
                b->setAccessibleName(b->toolTip());
        return false;
    }
};

// The glyph of a tool button: the desktop theme's icon for what the command does, else the style's
// standard pixmap. The four status words share one glyph and carry their number on it.
QIcon toolGlyph(QWidget *w, ClassicCmd cmd)
{
    struct Glyph {
        ClassicCmd cmd;
        const char *theme;
        QStyle::StandardPixmap fallback;
        int number = 0;
    };
    static const Glyph kGlyphs[] = {
        {ClassicCmd::Adjustment, "preferences-system", QStyle::SP_FileDialogDetailedView},
        {ClassicCmd::Supplies, "utilities-system-monitor", QStyle::SP_ComputerIcon},
        {ClassicCmd::Kill, "process-stop", QStyle::SP_BrowserStop},
        {ClassicCmd::StatusWord1, "dialog-warning", QStyle::SP_MessageBoxWarning, 1},
        {ClassicCmd::StatusWord2, "dialog-warning", QStyle::SP_MessageBoxWarning, 2},
        {ClassicCmd::StatusWord3, "dialog-warning", QStyle::SP_MessageBoxWarning, 3},
        {ClassicCmd::StatusWord4, "dialog-warning", QStyle::SP_MessageBoxWarning, 4},
        {ClassicCmd::ResetSafety, "edit-clear", QStyle::SP_DialogResetButton},
        {ClassicCmd::DeviceInfo, "dialog-information", QStyle::SP_MessageBoxInformation},
        {ClassicCmd::SaveMeasurement, "document-save", QStyle::SP_DialogSaveButton},
        {ClassicCmd::Flash, "system-software-update", QStyle::SP_ArrowUp},
        {ClassicCmd::ModuleSetup, "document-properties", QStyle::SP_FileDialogContentsView},
        {ClassicCmd::Pwm, "media-playlist-repeat", QStyle::SP_BrowserReload},
        {ClassicCmd::Password, "dialog-password", QStyle::SP_MessageBoxQuestion},
        {ClassicCmd::Hotkeys, "input-keyboard", QStyle::SP_TitleBarMenuButton},
        {ClassicCmd::Help, "help-contents", QStyle::SP_DialogHelpButton},
        {ClassicCmd::Exit, "application-exit", QStyle::SP_DialogCloseButton},
        {ClassicCmd::GeneralEmcyOff, "process-stop", QStyle::SP_BrowserStop},
        {ClassicCmd::VsetRampMode, "go-up", QStyle::SP_ArrowUp},
    };
    for (const Glyph &g : kGlyphs) {
        if (g.cmd != cmd)
            continue;
        QIcon icon = QIcon::fromTheme(QLatin1String(g.theme), w->style()->standardIcon(g.fallback, nullptr, w));
        if (!g.number)
            return icon;
        const int side = w->style()->pixelMetric(QStyle::PM_ToolBarIconSize, nullptr, w);
        QPixmap pixmap = icon.pixmap(side, side);
        QPainter painter(&pixmap);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(std::max(8, side * 2 / 3));
        painter.setFont(font);
        const QRect corner(side / 3, side / 3, side - side / 3, side - side / 3);
        painter.setPen(Qt::white);
        painter.drawText(corner.translated(1, 1), Qt::AlignCenter, QString::number(g.number));
        painter.setPen(Qt::black);
        painter.drawText(corner, Qt::AlignCenter, QString::number(g.number));
        return QIcon(pixmap);
    }
    return w->style()->standardIcon(QStyle::SP_CommandLink, nullptr, w);
}

QLineEdit *field(QWidget *parent, const QString &name, bool readOnly)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(readOnly);
    e->setEnabled(false);
    return e;
}

}  // namespace

std::vector<QToolButton *> buildClassicToolBar(QToolBar *bar, std::span<const ClassicToolButton> buttons,
                                               QComboBox *selector, const std::function<void(ClassicCmd)> &run)
{
    std::vector<QToolButton *> made;
    auto *namer = new HintNamer(bar);
    for (const ClassicToolButton &t : buttons) {
        if (QLatin1String(t.name) == QLatin1String("MBox")) {
            bar->addWidget(selector);
            continue;
        }
        if (t.cmd == ClassicCmd::Spacer || QLatin1String(t.name) == QLatin1String("ToolButton11")) {
            // The separator before the password button pushes the rest to the right.
            auto *spacer = new QWidget(bar);
            spacer->setObjectName(QLatin1String(t.name));
            spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            bar->addWidget(spacer);
            continue;
        }
        auto *b = new QToolButton(bar);
        b->setObjectName(QLatin1String(t.name));
        // A glyph of what the button does; the hint is its tool tip and accessible name.
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setIcon(toolGlyph(b, t.cmd));
        b->installEventFilter(namer);
        b->setProperty("hintShown", t.hintShown);
        setHint(b, QString::fromUtf8(t.hint));
        b->setEnabled(!t.disabled);
        QAction *a = bar->addWidget(b);
        a->setVisible(!t.hidden);
        b->setProperty("visibleAction", QVariant::fromValue(static_cast<QObject *>(a)));
        const ClassicCmd cmd = t.cmd;
        QObject::connect(b, &QToolButton::clicked, bar, [run, cmd] { run(cmd); });
        made.push_back(b);
    }
    return made;
}

void showToolButton(QToolButton *b, bool on)
{
    if (!b)
        return;
    b->setEnabled(on);
    if (QObject *a = b->property("visibleAction").value<QObject *>())
        a->setProperty("visible", on);
}

std::vector<QAction *> buildClassicMenus(QMainWindow *window, std::span<const ClassicMenuEntry> menus,
                                         const std::function<void(ClassicCmd)> &run, QMenu *&popup1, QMenu *&popup2)
{
    std::vector<QAction *> actions;
    QMenu *current = nullptr;
    std::vector<QMenu *> stack;
    for (const ClassicMenuEntry &e : menus) {
        switch (e.kind) {
        case ClassicMenuEntry::Menu:
            current = window->menuBar()->addMenu(QString::fromUtf8(e.caption));
            current->setObjectName(QLatin1String(e.name));
            stack.clear();
            break;
        case ClassicMenuEntry::Popup:
            current = new QMenu(window);
            current->setObjectName(QLatin1String(e.name));
            if (QLatin1String(e.name) == QLatin1String("PopupMenu1"))
                popup1 = current;
            else
                popup2 = current;
            stack.clear();
            break;
        case ClassicMenuEntry::Sub:
            stack.push_back(current);
            current = current->addMenu(QString::fromUtf8(e.caption));
            current->setObjectName(QLatin1String(e.name));
            break;
        case ClassicMenuEntry::End:
            if (!stack.empty()) {
                current = stack.back();
                stack.pop_back();
            }
            break;
        case ClassicMenuEntry::Separator:
            current->addSeparator();
            break;
        case ClassicMenuEntry::Item: {
            QAction *a = current->addAction(QString::fromUtf8(e.caption));
            a->setObjectName(QLatin1String(e.name));
            a->setEnabled(!e.disabled);
            a->setVisible(!e.hidden);
            const ClassicCmd cmd = e.cmd;
            QObject::connect(a, &QAction::triggered, window, [run, cmd] { run(cmd); });
            a->setProperty("cmd", int(cmd));
            actions.push_back(a);
            break;
        }
        }
    }
    return actions;
}

namespace {

// Keys of the windows with a per-channel current trip: letters and digits on their upper-case character,
// control keys on their control code.
using C = ClassicCmd;
constexpr ClassicKey kKeys[] = {
    {4, C::AllKillDisable}, {5, C::AllKillEnable}, {6, C::AllOff},       {13, C::AllEmcyReset},
    {15, C::AllOn},         {25, C::AllEmcySet},   {'1', C::StatusWord1}, {'2', C::StatusWord2},
    {'3', C::StatusWord3},  {'4', C::StatusWord4}, {'5', C::ResetSafety}, {'C', C::SelectChannel},
    {'D', C::KillDisable},  {'E', C::KillEnable},  {'F', C::Off},         {'O', C::On},
    {'G', C::VoltageAll},   {'M', C::EmcyReset},   {'Y', C::EmcySet},     {'P', C::CurrentTripAll},
    {'R', C::Ramp},         {'T', C::CurrentTrip}, {'V', C::SetVoltage},
};

}  // namespace

std::span<const ClassicKey> classicKeyTable() { return kKeys; }

namespace {
using R = ClassicStatusRule;
constexpr ClassicStatusRule kSetCurrentStatus[] = {
    {0xFF00, 0x0000, "Off", R::StatusColour},
    {0x0400, 0x0400, "On", R::Lime},
    {0x0800, 0x0800, "Ramp", R::LimeIfOn},
    {0x1000, 0x1000, "Emergency", R::StatusColour},
    {0x4000, 0x4000, "Current err", R::Red},
    {0x8000, 0x8000, "Voltage err", R::Red},
    {0x0001, 0x0001, "Current trip", R::Red},
    {0x0002, 0x0002, "Fast err", R::Red},
};
}  // namespace

std::span<const ClassicStatusRule> setCurrentStatusTable() { return kSetCurrentStatus; }

namespace {
// Bits: 0x0400 on, 0x0800 ramp, 0x1000 emergency, 0x2000 kill enable, 0x4000 current error, 0x8000 voltage
// error, 0x0001 current trip, 0x0002 fast regulation error, 0x0080 sense line error, 0x0040 not working.
constexpr ClassicStatusRule kKillEnableStatus[] = {
    {0x2400, 0x2000, "Off, Kill enable", R::StatusColour},
    {0x2400, 0x0000, "Off", R::StatusColour},
    {0x2400, 0x2400, "On, Kill enable", R::Lime},
    {0x2400, 0x0400, "On", R::Lime},
    {0x0800, 0x0800, "Ramp", R::LimeIfOn},
    {0x1000, 0x1000, "Emergency", R::StatusColour},
    {0x4000, 0x4000, "Current err", R::Red},
    {0x8000, 0x8000, "Voltage err", R::Red},
    {0x0001, 0x0001, "Current trip", R::Red},
    {0x0002, 0x0002, "Fast err", R::Red},
    {0x0080, 0x0080, "Sense err", R::Red},
    {0x0040, 0x0040, "don't work", R::Red},
};

}  // namespace

std::span<const ClassicStatusRule> killEnableStatusTable() { return kKillEnableStatus; }

ClassicModuleWindow::ClassicModuleWindow(const ClassicFamily &family, QWidget *parent)
    : ModuleWindow(family.traits, parent), m_family(family)
{
    buildForm();
    readColours();
}

ClassicModuleWindow::~ClassicModuleWindow() = default;

void ClassicModuleWindow::showText(QLineEdit *w, const QString &text) { refreshText(w, text); }
void ClassicModuleWindow::showText(QLabel *w, const QString &text) { refreshText(w, text); }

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
    if (channel < 0 || channel >= int(ChLabel.size()))
        return;
    m_selected = channel;
    for (QLabel *l : ChLabel)
        setTextColour(l, kGrey);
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

void ClassicModuleWindow::moduleChanged() { syncNames(); }

void ClassicModuleWindow::selectorSwitched(bool byKey)
{
    syncNames();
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
    UnitRampLabel1->setText(v);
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

QString ClassicModuleWindow::showV(double nominal, double value) const
{
    const unsigned dc = shownCommandObject() ? shownCommandObject()->GetDeviceClass() : 0;
    return displayResolution().FormatValue('V', float(nominal), float(value), dc);
}

QString ClassicModuleWindow::showC(double nominal, double value) const
{
    const unsigned dc = shownCommandObject() ? shownCommandObject()->GetDeviceClass() : 0;
    return displayResolution().FormatValue('C', float(nominal), float(value), dc);
}

// ---- refresh ----

void ClassicModuleWindow::showStatus(int row, uint16_t word, bool release2)
{
    QString text;
    QColor background = m_statusColour;
    bool matched = false;
    for (const ClassicStatusRule &r : m_family.statusTable) {
        if ((word & r.mask) != r.value || (r.fromRelease2 && !release2))
            continue;
        matched = true;
        text = QString::fromUtf8(r.text);
        switch (r.background) {
        case ClassicStatusRule::StatusColour: background = m_statusColour; break;
        case ClassicStatusRule::Lime: background = kLime; break;
        case ClassicStatusRule::Red: background = kRed; break;
        case ClassicStatusRule::LimeIfOn: background = (word & 0x0400) ? kLime : m_statusColour; break;
        }
    }
    // A word that no rule names leaves the field as it was.
    if (!matched)
        return;
    QLineEdit *f = Status[size_t(row - 1)];
    showText(f, text);
    setFieldBackground(f, background);
}

void ClassicModuleWindow::refreshTick()
{
    // No module (none handed over, or it left the list): nothing to ask.
    ClassicAdapter *a = adapter();
    if (!a)
        return;
    const int count = traits().channelCount;
    const bool raw = calibrationWordGiven();

    // A read that fails shows what the module answered last.
    const access::HVDeviceInfo info = a->deviceInfo();
    const double release = access::releaseNumber(QString::fromLatin1(info.release));
    const bool release2 = release >= 2.0;
    const int major = int(release);
    showText(LTime, QLocale().toString(QTime::currentTime(), QStringLiteral("hh:mm:ss")));

    double vnom = m_family.fallbackNominalVoltage;
    double inom = double(m_family.fallbackNominalCurrent) * 1e-9;
    if (release2 || !m_family.nominalFromRelease2) {
        const access::HVNominal n = a->nominal();
        vnom = n.voltage;
        inom = double(n.current) * 1e-9;
    }

    const uint8_t remembered = a->channel();
    const int row = m_cursor;
    a->setChannel(uint8_t(row - 1));
    showText(Vmax2, showV(vnom, vnom));
    showText(Cmax2, showC(inom, inom));
    m_recorder.countTick();
    // Each pass assembles its own line from its first row on.
    if (row == 1)
        m_recorder.startLine();

    if (vnom != 0 && inom != 0) {
        const size_t i = size_t(row - 1);
        const double fs = kClassicFullScale;
        if (m_hotkeys || !Vset[i]->isModified()) {
            const ClassicAdapter::Reading r = a->read(ClassicAdapter::RowItem::VoltageSet);
            showText(Vset[i], showV(vnom, r.raw * vnom / fs));
        }
        const ClassicAdapter::Reading vm = a->read(ClassicAdapter::RowItem::VoltageMeasured);
        showText(Vmeas[i], raw ? QString::number(vm.raw) : showV(vnom, vm.raw * vnom / fs));
        // The family says whether the second current is read before the measured current.
        auto entryCurrent = [&] {
            if (release2 && (m_hotkeys || !ITrip[i]->isModified())) {
                const ClassicAdapter::Reading t = a->read(ClassicAdapter::RowItem::CurrentTrip);
                showText(ITrip[i], showC(inom, t.raw * inom / fs));
            }
        };
        if (m_family.entryCurrentFirst)
            entryCurrent();
        const ClassicAdapter::Reading im = a->read(ClassicAdapter::RowItem::CurrentMeasured);
        if (raw)
            showText(Imeas[i], QString::number(im.raw));
        else
            showText(Imeas[i], showC(inom, (release2 ? 1.0 : 2.0) * im.raw * inom / fs));
        m_recorder.addRow(Vmeas[i]->text() + QLatin1Char(';') + vm.time + QLatin1Char(';') + Imeas[i]->text() +
                          QLatin1Char(';') + im.time + QLatin1Char(';'));
        if (!m_family.entryCurrentFirst)
            entryCurrent();
        const ClassicAdapter::Reading st = a->read(ClassicAdapter::RowItem::Status);
        showStatus(row, uint16_t(st.raw), release2);
        refreshRowExtras(row);
    }

    if (row == count && m_recorder.rowsInLine() == count && m_recorder.lineDue(TimerHVChRefresh->interval()))
        writeRecordLine();

    m_cursor = row >= count ? 1 : row + 1;
    a->setChannel(remembered);

    if (vnom != 0) {
        if (const std::optional<uint32_t> r = a->ramp())
            showText(Ramp, showV(vnom, *r * vnom / kClassicFullScale));
    }
    if (const std::optional<uint16_t> w = a->filter()) {
        if (major >= 4)
            showText(Filter, QString::number(*w));
        else if (const std::optional<uint32_t> hz = filterFrequency(*w))
            showText(Filter, QString::number(*hz));
    }
    showSafetyLoop(a->generalStatus());
    showModuleName(a->address());
}

void ClassicModuleWindow::showModuleName(unsigned address)
{
    showText(StatusLabel3, QLatin1String(m_family.namePrefix) + (address < 10 ? QStringLiteral("0") : QString()) +
                          QString::number(address));
}

void ClassicModuleWindow::writeRecordLine()
{
    ClassicAdapter *a = adapter();
    const ClassicAdapter::Reading t = a->temperature();
    // Four significant digits, two decimals, the user's separator. The rounding goes through text that
    // this program writes and reads in the C locale, whatever the user's numbers look like.
    const double celsius = t.raw * 0.1;
    const double rounded = celsius == 0 ? 0 : QString::number(celsius, 'g', 4).toDouble();
    const QString temperature = QLocale().toString(rounded, 'f', 2);
    m_recorder.writeLine(temperature + QLatin1Char(';') + t.time + QLatin1Char(';'));
}

// ---- keys ----

bool ClassicModuleWindow::formKey(QKeyEvent *event)
{
    int code = 0;
    const int key = event->key();
    if ((event->modifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        code = key - Qt::Key_A + 1;
    else if (key == Qt::Key_Return || key == Qt::Key_Enter)
        code = 13;
    else if (!event->text().isEmpty())
        code = event->text().toUpper().at(0).unicode();
    if (code == 0)
        return false;
    for (const ClassicKey &k : m_family.keys)
        if (k.code == code) {
            run(k.cmd);
            return true;
        }
    return false;
}

void ClassicModuleWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        event->accept();
        openProgramHelp();
        return;
    }
    ModuleWindow::keyPressEvent(event);
}

bool ClassicModuleWindow::fieldKey(QLineEdit *f, int row, bool voltage, QKeyEvent *event)
{
    return entryFieldKey(f, event, [&](const QString &text) {
        applyRowEntry(voltage, text, row - 1);
        // The row entry flags a text that is no number on its field.
        const bool failed = f->property("conversionFailed").toBool();
        f->setProperty("conversionFailed", false);
        return !failed;
    });
}

void ClassicModuleWindow::applyRowEntry(bool voltage, const QString &text, int channel)
{
    if (voltage)
        ApplySetVoltage(text, channel);
    else
        applySecondEntry(text, channel);
}

bool ClassicModuleWindow::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress || type == QEvent::FocusIn ||
        type == QEvent::MouseMove || type == QEvent::Enter) {
        const std::vector<QLineEdit *> &second = secondEntryFields();
        for (size_t i = 0; i < Panel.size(); ++i) {
            const int row = int(i) + 1;
            if (type == QEvent::KeyPress && watched == Vset[i])
                return fieldKey(Vset[i], row, true, static_cast<QKeyEvent *>(event));
            if (type == QEvent::KeyPress && watched == second[i])
                return fieldKey(second[i], row, false, static_cast<QKeyEvent *>(event));
            if (type == QEvent::FocusIn && (watched == Vset[i] || watched == second[i]))
                SelectChannel(row - 1);
            if (type == QEvent::MouseButtonPress && (watched == Panel[i] || watched == Vset[i] || watched == second[i])) {
                SelectChannel(row - 1);
                auto *me = static_cast<QMouseEvent *>(event);
                if (me->button() == Qt::RightButton && PopupMenu1)
                    PopupMenu1->popup(me->globalPosition().toPoint());
            }
            if (type == QEvent::MouseButtonPress && watched == ChLabel[i])
                renameChannel(row);
        }
        const bool hover = type == QEvent::Enter || (type == QEvent::MouseMove && !m_family.hoverReadsOnEnter);
        if (type == QEvent::Enter && shownCommandObject())
            if (auto *b = qobject_cast<QToolButton *>(watched))
                hoverToolButton(b);
        if (hover && shownCommandObject()) {
            if (watched == toolButton("ToolButton5"))
                if (ClassicAdapter *a = adapter())
                    if (const std::optional<bool> on = a->adjustment())
                        setHint(toolButton("ToolButton5"), QString::fromUtf8(m_family.adjustmentHints[*on ? 0 : 1]));
            if (watched == toolButton("ToolButton20"))
                if (ClassicAdapter *a = adapter())
                    if (const std::optional<bool> on = a->pwmCalibration())
                        setHint(toolButton("ToolButton20"), *on ? QStringLiteral("Clibration PWM true")
                                                                : QStringLiteral("Clibration PWM false"));
        }
    }
    return ClassicModuleWindow::ModuleWindow::eventFilter(watched, event);
}

void ClassicModuleWindow::setHotkeyMode(bool on)
{
    m_hotkeys = on;
    const QString hint = switchHotkeys(on, {Vset, secondEntryFields()}, MBox, this);
    if (QToolButton *b = toolButton(m_family.hotkeyButton))
        b->setToolTip(hint);
}

// ---- commands ----

void ClassicModuleWindow::run(ClassicCmd cmd)
{
    using C = ClassicCmd;
    using M = ClassicAdapter::Mask;
    const access::RequestPass pass;
    if (familyCommand(cmd))
        return;
    // Commands that need no module.
    switch (cmd) {
    case C::Exit: close(); return;
    case C::Help: openProgramHelp(); return;
    case C::Hotkeys: setHotkeyMode(!m_hotkeys); return;
    case C::Password: passwordEntry(); return;
    case C::Statistic: toggleRecording(); return;
    case C::SaveMeasurement: chooseRecordFile(); return;
    case C::RecordTime: recordTimeDialog(); return;
    case C::SelectChannel: selectChannelDialog(); return;
    default: break;
    }
    ClassicAdapter *a = adapter();
    if (!a)
        return;  // no module shown: a command has nothing to address
    switch (cmd) {
    case C::SetVoltage: valueDialog(ClassicAdapter::RowItem::VoltageSet, false); break;
    case C::CurrentTrip: valueDialog(ClassicAdapter::RowItem::CurrentTrip, false); break;
    case C::On: channelMaskCommand(M::On, true); break;
    case C::Off: channelMaskCommand(M::On, false); break;
    case C::KillEnable: channelMaskCommand(M::KillEnable, true); break;
    case C::KillDisable: channelMaskCommand(M::KillEnable, false); break;
    case C::EmcySet: channelMaskCommand(M::Emergency, true); break;
    case C::EmcyReset: channelMaskCommand(M::Emergency, false); break;
    case C::VoltageAll: valueDialog(ClassicAdapter::RowItem::VoltageSet, true); break;
    case C::CurrentTripAll: valueDialog(ClassicAdapter::RowItem::CurrentTrip, true); break;
    case C::Ramp: rampDialog(); break;
    case C::Filter: filterDialog(); break;
    case C::AllOn: a->writeMask(M::On, 0xFFFF); break;
    case C::AllOff: a->writeMask(M::On, 0); break;
    case C::AllKillEnable: a->writeMask(M::KillEnable, 0xFFFF); break;
    case C::AllKillDisable: a->writeMask(M::KillEnable, 0); break;
    case C::AllEmcySet: a->writeMask(M::Emergency, 0xFFFF); break;
    case C::AllEmcyReset: a->writeMask(M::Emergency, 0); break;
    case C::HardwareLimits:
        if (HardwareLimitsPort *p = port<HardwareLimitsPort>()) {
            p->SetModuleKind(a->deviceClass());
            p->dialog()->exec();
        }
        break;
    case C::SaveAll: saveAll(); break;
    case C::Kill: killSwitch(); break;
    case C::Flash: flash(); break;
    case C::Supplies: supplies(); break;
    case C::StatusWord1: statusWordButton(1); break;
    case C::StatusWord2: statusWordButton(2); break;
    case C::StatusWord3: statusWordButton(3); break;
    case C::StatusWord4: statusWordButton(4); break;
    case C::ResetSafety:
        a->resetSafetyLoop();
        setTextColour(StatusLabel1, Qt::black);
        StatusLabel1->clear();
        break;
    case C::DeviceInfo: deviceInformation(); break;
    case C::ModuleSetup:
        if (ModuleSetupPort *p = port<ModuleSetupPort>()) {
            p->SetModuleKind(a->deviceClass());
            p->dialog()->show();
        }
        break;
    case C::Pwm: pwmCalibration(); break;
    case C::Adjustment: adjustment(); break;
    default: break;
    }
}

std::optional<ClassicModuleWindow::Nominals> ClassicModuleWindow::readNominals()
{
    ClassicAdapter *a = adapter();
    if (!a)
        return std::nullopt;
    // A write whose reads failed writes nothing: neither a stale value nor the older firmware's default
    // for a release that was never read goes out.
    const access::HVDeviceInfo info = a->deviceInfo();
    if (info.state != access::kStateValid)
        return std::nullopt;
    Nominals n;
    n.release2 = !m_family.nominalFromRelease2 || access::releaseNumber(QString::fromLatin1(info.release)) >= 2.0;
    if (!n.release2) {
        n.vnom = m_family.fallbackNominalVoltage;
        n.inomNano = m_family.fallbackNominalCurrent;
    } else {
        const access::HVNominal nominal = a->nominal();
        if (nominal.state != access::kStateValid)
            return std::nullopt;
        n.vnom = nominal.voltage;
        n.inomNano = nominal.current;
    }
    n.inom = double(n.inomNano) * 1e-9;
    return n;
}

std::optional<std::pair<double, QString>> ClassicModuleWindow::askNumber(const platform::InputRequest &request,
                                                                        bool cancelRefuses)
{
    const access::CommandObject *shown = shownCommandObject();
    const std::optional<QString> answer = askText(request);
    if (!answer) {
        // The OK/Cancel dialogs refuse the proposed text; the text-input boxes write nothing (nor does any
        // box once its module is gone).
        if (cancelRefuses && shownCommandObject() == shown)
            rejectValue(request.text);
        return std::nullopt;
    }
    QString ruled;
    const std::optional<double> v = dialogNumber(*answer, &ruled);
    if (!v)
        return std::nullopt;
    return std::pair{*v, ruled};
}

std::optional<QString> ClassicModuleWindow::askText(const platform::InputRequest &request)
{
    const access::CommandObject *shown = shownCommandObject();
    std::optional<QString> answer = platform::prompt().input(request);
    if (shownCommandObject() != shown)
        return std::nullopt;  // the module left the list (or another is shown) while the box was open
    return answer;
}

std::optional<double> ClassicModuleWindow::dialogNumber(const QString &text, QString *ruled)
{
    return typedNumber(text, ruled);
}

QString ClassicModuleWindow::modulePrompt(ClassicAdapter *a)
{
    return QStringLiteral("of module ") + QString::number(a->address());
}

void ClassicModuleWindow::ApplySetVoltage(const QString &text, int channel)
{
    ClassicAdapter *a = adapter();
    if (!a)
        return;
    const std::optional<Nominals> n = readNominals();
    if (!n)
        return;
    writeRowEntry(Vset[size_t(channel)], channel, ClassicAdapter::RowItem::VoltageSet, text,
                  [&](double v) { return rowRaw(ClassicAdapter::RowItem::VoltageSet, v, *n, channel); });
}

void ClassicModuleWindow::writeRowEntry(QLineEdit *field, int channel, ClassicAdapter::RowItem item,
                                        const QString &text,
                                        const std::function<std::optional<uint32_t>(double)> &convert)
{
    QString ruled;
    const std::optional<double> v = dialogNumber(text, &ruled);
    if (!v) {
        field->setProperty("conversionFailed", true);
        return;
    }
    writeOrReject(channel, item, convert(*v), ruled);
}

void ClassicModuleWindow::writeOrReject(int channel, ClassicAdapter::RowItem item, std::optional<uint32_t> raw,
                                        const QString &text)
{
    if (!raw) {
        rejectValue(text);
        return;
    }
    ClassicAdapter *a = adapter();
    if (!a)
        return;  // the module left the list meanwhile
    onChannel(a, channel, [&] { a->write(item, *raw); });
}

std::optional<uint32_t> ClassicModuleWindow::rowRaw(ClassicAdapter::RowItem item, double value, const Nominals &n,
                                                    int /*channel*/)
{
    const std::optional<uint16_t> raw = item == ClassicAdapter::RowItem::VoltageSet
                                            ? rowVoltageRaw(value, uint32_t(n.vnom))
                                            : rowCurrentTripRaw(value, n.inomNano);
    return raw ? std::optional<uint32_t>(*raw) : std::nullopt;
}

std::optional<uint32_t> ClassicModuleWindow::dialogRaw(ClassicAdapter::RowItem item, double value, const Nominals &n,
                                                       int channel)
{
    ClassicAdapter *a = adapter();
    const access::CInit &table = displayResolution();
    const std::optional<uint16_t> raw =
        item == ClassicAdapter::RowItem::CurrentTrip
            ? dialogCurrentTripRaw(value, table.GetCurrentExponent(a->deviceClass()), n.inomNano)
            : dialogVoltageRaw(value, table.GetVoltageExponent(a->deviceClass()), uint32_t(n.vnom), channel < 0);
    return raw ? std::optional<uint32_t>(*raw) : std::nullopt;
}

void ClassicModuleWindow::ApplyCurrentTrip(const QString &text, int channel)
{
    ClassicAdapter *a = adapter();
    if (!a)
        return;
    const std::optional<Nominals> n = readNominals();
    if (!n || !n->release2)
        return;  // older firmware has no current trip of its own
    writeRowEntry(ITrip[size_t(channel)], channel, ClassicAdapter::RowItem::CurrentTrip, text,
                  [&](double v) { return rowRaw(ClassicAdapter::RowItem::CurrentTrip, v, *n, channel); });
}

std::optional<access::HVNominal> ClassicModuleWindow::channelNominal(int channel)
{
    ClassicAdapter *a = adapter();
    if (!a)
        return std::nullopt;
    std::optional<access::HVNominal> n;
    onChannel(a, channel, [&] { n = a->channelNominal(); });
    return n;
}

void ClassicModuleWindow::killSwitch()
{
    ClassicAdapter *a = adapter();
    const std::optional<bool> on = a->killEnable();
    if (!on)
        return;  // the switch's state is unknown: nothing is switched
    a->setKillEnable(!*on);
    // Control writes send the status byte last read with one bit changed: read it again, so that a
    // safety-loop reset right after this does not send the old kill bit back.
    a->generalStatus();
    showKillCaption(!*on);
}

void ClassicModuleWindow::showKillCaption(bool killEnabled)
{
    if (QLabel *l = findChild<QLabel *>(QStringLiteral("ErrT")))
        l->setText(killEnabled ? QStringLiteral("Status&3 software current trip")
                               : QStringLiteral("Status&3 software current limit"));
}

void ClassicModuleWindow::showKillHint(QToolButton *button)
{
    if (ClassicAdapter *a = adapter())
        if (const std::optional<bool> on = a->killEnable())
            button->setToolTip(*on ? QStringLiteral("Kill enable!") : QStringLiteral("Kill disable!"));
}

void ClassicModuleWindow::channelMaskCommand(ClassicAdapter::Mask mask, bool set)
{
    ClassicAdapter *a = adapter();
    onChannel(a, m_selected, [&] {
        // A mask that could not be read is not written: a stale mask would switch other channels.
        const std::optional<uint16_t> current = a->readMask(mask);
        if (!current)
            return;
        const uint16_t bit = uint16_t(1u << m_selected);
        a->writeMask(mask, set ? uint16_t(*current | bit) : uint16_t(*current & ~bit));
    });
}

void ClassicModuleWindow::valueDialog(ClassicAdapter::RowItem item, bool allChannels)
{
    ClassicAdapter *a = adapter();
    const bool current = item == ClassicAdapter::RowItem::CurrentTrip;
    const std::optional<Nominals> n = readNominals();
    if (!n || (current && !n->release2))
        return;  // older firmware has no current trip of its own
    const int s = m_selected;
    const QString proposed = (current ? ITrip : Vset)[allChannels ? 0 : size_t(s)]->text();
    QString caption;
    if (allChannels)
        caption = current ? QStringLiteral("Input a threshold of software current trip")
                          : QString::fromUtf8(m_family.voltageAllCaption);
    else
        caption = current ? QStringLiteral("Input a threshold for software current trip ")
                          : QStringLiteral("Input a set voltage");
    const QString prompt = allChannels ? modulePrompt(a) : QStringLiteral("for channel ") + QString::number(s);
    // The all-channel dialogs are OK/Cancel dialogs: Cancel refuses the proposed text.
    const std::optional<std::pair<double, QString>> entry = askNumber({caption, prompt, proposed}, allChannels);
    if (!entry)
        return;
    const auto &[v, ruled] = *entry;
    const std::optional<uint32_t> raw = dialogRaw(item, v, *n, allChannels ? -1 : s);
    if (!raw) {
        rejectValue(ruled);  // out of range: told in every dialog, the all-channel voltage included
        return;
    }
    if (allChannels)
        a->writeAll(item, *raw);
    else
        onChannel(a, s, [&] { a->write(item, *raw); });
}

void ClassicModuleWindow::rampDialog()
{
    ClassicAdapter *a = adapter();
    const std::optional<Nominals> n = readNominals();
    if (!n)
        return;
    const QString proposed = Ramp->text();
    const std::optional<std::pair<double, QString>> entry =
        askNumber({QStringLiteral("Input the ramp speed "), modulePrompt(a), proposed}, m_family.rampCancelRefuses);
    if (!entry)
        return;
    const auto &[r, ruled] = *entry;
    if (const std::optional<QString> refusal = applyRamp(r, ruled, *n))
        rejectValue(*refusal);
}

std::optional<QString> ClassicModuleWindow::applyRamp(double value, const QString &ruled, const Nominals &n)
{
    ClassicAdapter *a = adapter();
    if (!a)
        return std::nullopt;
    const double e = displayResolution().GetVoltageExponent(a->deviceClass());
    const std::optional<double> raw = rampRawUnnarrowed(value, e, uint32_t(n.vnom));
    if (!raw)
        return ruled;  // no nominal voltage: no ramp can be converted
    // The range is checked on the whole value: a speed beyond 16 bits must not wrap into the range.
    if (!rampRawAccepted(*raw))
        return generalFloatText(rampRefusalValue(*raw, uint32_t(n.vnom)), localeDecimalSeparator());
    a->setRamp(uint32_t(*raw));
    return std::nullopt;
}

void ClassicModuleWindow::filterDialog()
{
    ClassicAdapter *a = adapter();
    const std::optional<uint16_t> word = a->filter();
    if (!word)
        return;
    // A filter word 0 has no frequency: the field keeps its text.
    if (const std::optional<uint32_t> hz = filterFrequency(*word))
        Filter->setText(QString::number(*hz));
    const platform::InputRequest request{QStringLiteral("Input the first filter notch frequency "), modulePrompt(a),
                                         Filter->text()};
    std::optional<qint64> hertz;
    // Families that take whole hertz only ask again while the answer has a decimal separator.
    if (m_family.filterAsksAgainOnFraction) {
        hertz = askWholeNumber(request);
    } else if (const std::optional<QString> answer = askText(request)) {
        const Conversion c = parseInteger(*answer, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
        if (!c.ok())
            showConversionError(c);
        else
            hertz = qint64(*c.value);
    }
    if (!hertz)
        return;
    if (const std::optional<uint16_t> w = filterWord(*hertz))
        adapter()->setFilter(*w);
}

std::optional<qint64> ClassicModuleWindow::askWholeNumber(const platform::InputRequest &request)
{
    std::optional<QString> answer;
    do
        answer = askText(request);
    while (answer && (answer->contains(QLatin1Char(',')) || answer->contains(QLatin1Char('.'))));
    if (!answer)
        return std::nullopt;
    const Conversion c = parseInteger(*answer, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    if (!c.ok()) {
        showConversionError(c);
        return std::nullopt;
    }
    return qint64(*c.value);
}

void ClassicModuleWindow::saveAll()
{
    ClassicAdapter *a = adapter();
    const std::optional<bool> saving = a->saveBit();
    if (!saving)
        return;  // the state of the save bit is unknown: nothing is switched
    if (*saving) {
        a->setSaveBit(false);
        return;
    }
    access::THVModulIOStd::SendCommand({1, 0xC8});
    a->setSaveBit(true);
    saveProgress();
}

void ClassicModuleWindow::saveProgress()
{
    // The whole refresh engine rests meanwhile (timer or worker), and the frame's general-status poll.
    const bool refreshWasRunning = pauseRefresh();
    access::MainWindowService *main = access::Services::mainWindow();
    if (main)
        main->GesStatTimer().setEnabled(false);
    if (ProgressPort *p = port<ProgressPort>()) {
        p->SetSteps(20);
        p->dialog()->exec();
    }
    if (main)
        main->GesStatTimer().setEnabled(true);
    resumeRefresh(refreshWasRunning);
}

void ClassicModuleWindow::flash()
{
    ClassicAdapter *a = adapter();
    ModuleFirmwarePort *p = port<ModuleFirmwarePort>();
    if (!p)
        return;
    const bool refreshWasRunning = pauseRefresh();
    p->SetCanId(a->identifier());
    p->dialog()->exec();
    resumeRefresh(refreshWasRunning);
}

void ClassicModuleWindow::supplies()
{
    ClassicAdapter *a = adapter();
    const std::optional<Nominals> n = readNominals();
    if (!n || !n->release2)
        return;
    if (SuppliesPort *p = port<SuppliesPort>()) {
        p->SetModule(uint16_t(n->vnom), a->deviceClass());
        p->dialog()->show();
    }
}

void ClassicModuleWindow::pwmCalibration()
{
    ClassicAdapter *a = adapter();
    if (a->deviceClass() != 0)
        return;
    const std::optional<bool> on = a->pwmCalibration();
    if (!on)
        return;
    a->setPwmCalibration(!*on);
    if (QToolButton *b = toolButton("ToolButton20"))
        setHint(b, *on ? QStringLiteral("Clibration PWM false") : QStringLiteral("Clibration PWM true"));
}

void ClassicModuleWindow::adjustment()
{
    ClassicAdapter *a = adapter();
    if (const std::optional<bool> on = a->adjustment())
        a->setAdjustment(!*on);
}

void ClassicModuleWindow::selectChannelDialog()
{
    const int previous = m_selected;
    const std::optional<QString> answer =
        platform::prompt().input({QStringLiteral("Select a new channel of modul"), ChLabel[size_t(previous)]->text(),
                                  QString::number(previous)});
    // Cancel keeps the channel, as the proposed number would.
    const qint64 channel = answer ? leadingInteger(*answer) : previous;
    for (QLabel *l : ChLabel)
        setTextColour(l, kGrey);
    // Checked before any narrowing: 256 is not channel 0.
    if (channel < 0 || channel >= qint64(ChLabel.size()) || channel >= selectableChannels()) {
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
    const std::optional<QString> answer = platform::prompt().input(renameRequest(row));
    if (!answer)
        return;  // Cancel renames nothing
    l->setText(*answer);
    std::span<char[12]> cells = nameCells();
    if (size_t(row - 1) < cells.size())
        storeChannelName(cells[size_t(row - 1)], *answer);
}

void ClassicModuleWindow::ShowGroupStatus(int n)
{
    ModuleWindow::ShowGroupStatus(n);
    ClassicAdapter *a = adapter();
    if (!a || n < 1 || n > 4 || !ErrValue[size_t(n - 1)])
        return;
    const access::HVDeviceInfo info = a->deviceInfo();
    if (info.state != access::kStateValid)
        return;
    const double release = access::releaseNumber(QString::fromLatin1(info.release));
    if (release < m_family.statusWords[size_t(n - 1)].minRelease)
        return;
    if (const std::optional<uint16_t> w = a->statusWord(n))
        setStatusWordValue(n, *w);
}

void ClassicModuleWindow::setStatusWordValue(int n, uint16_t word)
{
    ErrValue[size_t(n - 1)]->setText(statusWordCaption(word));
    ErrValue[size_t(n - 1)]->setToolTip(statusWordHint(word));
}

unsigned ClassicModuleWindow::statusMaskChannels(int n)
{
    const int fixed = m_family.statusWords[size_t(n - 1)].maskChannels;
    return unsigned(fixed > 0 ? fixed : traits().channelCount);
}

void ClassicModuleWindow::statusWordButton(int n)
{
    ClassicAdapter *a = adapter();
    const ClassicStatusWord &def = m_family.statusWords[size_t(n - 1)];
    if (!def.valueLabel)
        return;  // the family has no such word
    if (def.quickReset && quickStatusWordGiven()) {
        StatusLabel1->clear();
        const std::optional<uint16_t> w = a->statusWord(n);
        if (!w)
            return;
        a->resetStatusWord(n, *w);
        setStatusWordValue(n, *w);
        return;
    }
    const unsigned answer = platform::messageBox(QStringLiteral("Make a write access?"), QString::fromUtf8(def.boxCaption),
                                                 platform::Yes | platform::No | platform::Cancel,
                                                 platform::PromptIcon::Question);
    if (answer == platform::No) {
        ShowGroupStatus(n);
        return;
    }
    if (answer != platform::Yes)
        return;
    const unsigned channels = statusMaskChannels(n);
    StatusLabel1->clear();
    const std::optional<uint16_t> mask = askGroupStatusMask(QString::fromUtf8(def.maskCaption), channels);
    if (!mask || !adapter())
        return;
    adapter()->resetStatusWord(n, *mask);
    setTextColour(StatusLabel1, Qt::black);
    StatusLabel1->clear();
}

void ClassicModuleWindow::deviceInformation()
{
    ClassicAdapter *a = adapter();
    const access::HVDeviceInfo info = a->deviceInfo();
    // Only the families that ask the extended request send it: a module that does not know it would cost
    // a time-out per click.
    bool extendedAnswered = false;
    if (m_family.extendedDeviceInfo) {
        access::CDeviceInfo extended;
        extended.SetIdentifier(a->identifier());
        extendedAnswered = extended.Read().state == 0xC0;
    }
    const QString tag = extendedAnswered ? QStringLiteral("    ZXT: ") : QStringLiteral("    ZXR: ");
    const QString text = QStringLiteral("Device: ") + QString::fromLatin1(info.serial) +
                         QStringLiteral("    Firmware release: ") + QString::fromLatin1(info.release) +
                         QStringLiteral("    Channel number: ") + QString::number(info.channels) +
                         tag + QString::number(a->address());
    platform::messageBox(text, QStringLiteral("Device information of HV module"), platform::Ok);
}

void ClassicModuleWindow::passwordEntry()
{
    if (enterServiceAccess(m_access, m_family.passwordCancelKeeps))
        accessChanged();
}

void ClassicModuleWindow::accessChanged()
{
    for (QAction *act : m_actions)
        if (act->property("cmd").toInt() == int(ClassicCmd::Flash))
            act->setEnabled(m_access.firmware);
    showToolButton(toolButton("ToolButton17"), m_access.firmware);
    showToolButton(toolButton("ToolButton5"), m_access.adjustment);
    showToolButton(toolButton("ToolButton19"), m_access.setup);
    if (QAction *save = action("SaveAll"))
        save->setEnabled(m_access.setup);
}

void ClassicModuleWindow::toggleRecording()
{
    const bool on = !m_recorder.recording();
    m_recorder.setRecording(on);
    showToolButton(toolButton("ToolButton16"), on);
}

void ClassicModuleWindow::chooseRecordFile()
{
    platform::FileRequest request;
    request.mode = platform::FileMode::Save;
    request.directory = QDir::current().filePath(QStringLiteral("Data"));
    request.filter = QStringLiteral("Data (*.txt)");
    request.defaultName = QStringLiteral("*.txt");
    const std::optional<QString> path = platform::prompt().file(request);
    if (!path)
        return;
    m_recorder.chooseFile(*path);
}

std::optional<uint32_t> askRecordInterval(uint32_t currentMs)
{
    const std::optional<QString> answer =
        platform::prompt().input({QStringLiteral("interval time [s]"), QStringLiteral("input a new value of record time"),
                                  QString::number(currentMs / 1000)});
    if (!answer)
        return std::nullopt;
    // Seconds that fit the millisecond interval; checked before anything is narrowed.
    const Conversion c = parseInteger(*answer, 0, std::numeric_limits<uint32_t>::max() / 1000);
    if (!c.ok()) {
        showConversionError(c);
        return std::nullopt;
    }
    return uint32_t(*c.value) * 1000u;
}

void ClassicModuleWindow::recordTimeDialog()
{
    if (const std::optional<uint32_t> ms = askRecordInterval(m_recorder.intervalMs()))
        m_recorder.setIntervalMs(*ms);
}

}  // namespace hvcontrol
