// Tool bar and menus of the classic windows, built from a family's description: the buttons with their
// glyphs and hints, the menu bar and the two popups.
#include "classicwindow.h"
#include "classicwindow_p.h"

#include <QEvent>
#include <QIcon>
#include <QMenuBar>
#include <QPainter>
#include <QStyle>

namespace hvcontrol {

// The text always becomes the accessible name, but the tool tip only if the button's hintShown
// property is true. That property must therefore be set before the first call; an unset one counts
// as false.
void setHint(QToolButton *b, const QString &text)
{
    b->setProperty("hint", text);
    b->setAccessibleName(text);
    if (b->property("hintShown").toBool())
        b->setToolTip(text);
}

namespace {

// Keeps a tool button's accessible name on its hint when a window changes the tool tip (kill, hot keys, ...).
class HintNamer : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The event arrives after the tool tip has changed, so toolTip() already gives the new
        // text. An empty tool tip keeps the previous name, so the button does not lose it.
        if (event->type() == QEvent::ToolTipChange)
            if (auto *b = qobject_cast<QToolButton *>(watched); b && !b->toolTip().isEmpty())
                b->setAccessibleName(b->toolTip());
        // Returning false lets the button handle the event as usual.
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
        // Zero means that nothing is drawn over the icon.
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
        // The style's pixmap is used only if the icon theme has no icon of that name.
        QIcon icon = QIcon::fromTheme(QLatin1String(g.theme), w->style()->standardIcon(g.fallback, nullptr, w));
        if (!g.number)
            return icon;
        const int side = w->style()->pixelMetric(QStyle::PM_ToolBarIconSize, nullptr, w);
        QPixmap pixmap = icon.pixmap(side, side);
        QPainter painter(&pixmap);
        QFont font = painter.font();
        font.setBold(true);
        // The digit takes two thirds of the icon side, but at least 8 pixels. With a side of 24
        // the font is 16 pixels high and the digit is centred in the 16 by 16 square that starts
        // at (8, 8), the lower right part of the icon.
        font.setPixelSize(std::max(8, side * 2 / 3));
        painter.setFont(font);
        const QRect corner(side / 3, side / 3, side - side / 3, side - side / 3);
        // White goes first, one pixel down and right, and black on top of it, so the digit stands
        // out on dark and light glyphs alike. The reverse order would cover the black digit.
        painter.setPen(Qt::white);
        painter.drawText(corner.translated(1, 1), Qt::AlignCenter, QString::number(g.number));
        painter.setPen(Qt::black);
        painter.drawText(corner, Qt::AlignCenter, QString::number(g.number));
        return QIcon(pixmap);
    }
    // A command without an entry in the table still gets a glyph.
    return w->style()->standardIcon(QStyle::SP_CommandLink, nullptr, w);
}

}  // namespace

// Turns the description into widgets in list order. The result holds the tool buttons only, not
// the selector or the spacers; the bar is the parent of the buttons and spacers, so the caller
// must not delete them.
std::vector<QToolButton *> buildClassicToolBar(QToolBar *bar, std::span<const ClassicToolButton> buttons,
                                               QComboBox *selector, const std::function<void(ClassicCmd)> &run)
{
    std::vector<QToolButton *> made;
    // One filter serves all buttons and lives as long as the bar.
    auto *namer = new HintNamer(bar);
    for (const ClassicToolButton &t : buttons) {
        // This name only marks the place of the selector, which the caller has already made.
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
        // Must come before setHint, which reads this property to decide on the tool tip.
        b->setProperty("hintShown", t.hintShown);
        setHint(b, QString::fromUtf8(t.hint));
        b->setEnabled(!t.disabled);
        // In a tool bar the action returned by addWidget governs whether the widget is visible,
        // not the widget's own show or hide. The button keeps its action as a property so that
        // showToolButton can find it later.
        QAction *a = bar->addWidget(b);
        a->setVisible(!t.hidden);
        b->setProperty("visibleAction", QVariant::fromValue(static_cast<QObject *>(a)));
        const ClassicCmd cmd = t.cmd;
        // The command and the callback are captured by value, since the click comes long after
        // this loop and its references are gone.
        QObject::connect(b, &QToolButton::clicked, bar, [run, cmd] { run(cmd); });
        made.push_back(b);
    }
    return made;
}

// Enables and shows a button, or disables and hides it. A null button is ignored, so callers can
// pass on the result of a lookup unchecked; a button without a stored action only changes its
// enabled state.
void showToolButton(QToolButton *b, bool on)
{
    if (!b)
        return;
    b->setEnabled(on);
    // The action is stored as a plain QObject, hence the change through its property.
    if (QObject *a = b->property("visibleAction").value<QObject *>())
        a->setProperty("visible", on);
}

// Builds nested menus from a flat list. Menu and Popup open a new top level, Sub goes one level
// down and End one level up. For Menu, Item, Sub, Item, End, Item the second item lands in the
// submenu and the third in the menu again. The list must open a Menu or Popup before its first
// Item, Sub or Separator. popup1 and popup2 are written only when the list has such an entry.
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
            // A new top level drops whatever submenus are still open, so a later End cannot lead
            // back into the previous menu.
            stack.clear();
            break;
        case ClassicMenuEntry::Popup:
            current = new QMenu(window);
            current->setObjectName(QLatin1String(e.name));
            // Any popup with another name goes to popup2, and the last one of them stays there.
            if (QLatin1String(e.name) == QLatin1String("PopupMenu1"))
                popup1 = current;
            else
                popup2 = current;
            stack.clear();
            break;
        case ClassicMenuEntry::Sub:
            // The outer menu is saved before current moves to the submenu; End takes it back from
            // the stack.
            stack.push_back(current);
            current = current->addMenu(QString::fromUtf8(e.caption));
            current->setObjectName(QLatin1String(e.name));
            break;
        case ClassicMenuEntry::End:
            // An End without an open submenu changes nothing, so current stays on the top-level
            // menu.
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
            // ClassicModuleWindow::accessChanged finds the Flash entry by this property, so it has
            // to hold the command as an int.
            a->setProperty("cmd", int(cmd));
            actions.push_back(a);
            break;
        }
        }
    }
    // Holds the Item entries only, in list order; submenus and separators are not in it.
    return actions;
}

}  // namespace hvcontrol
