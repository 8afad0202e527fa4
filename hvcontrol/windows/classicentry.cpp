// Keys and row entry of the classic windows: the key table, the hot-key mode, the field events, and the
// conversion of a value typed in a row into the raw value written to the channel.
#include "classicwindow.h"
#include "classicwindow_p.h"

#include "ui/help.h"
#include "ui/resolution.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QMouseEvent>

namespace hvcontrol {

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

// ---- keys ----

bool ClassicModuleWindow::formKey(QKeyEvent *event)
{
    int code = 0;
    const int key = event->key();
    // Return and Enter are no command: users press them out of habit to confirm, and their character (13)
    // is Control+M's, "Emergency reset" of every channel. Only Control+M itself resets.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return false;
    if ((event->modifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        code = key - Qt::Key_A + 1;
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
        return entryTaken(f);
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
    // One right click opens one menu. The row's panel, its entry fields and what passes the event on to the
    // panel (its label, a field that takes no input) open the channel popup, and the event ends there: climbing
    // on, it would open the form's popup over the channel popup (which keeps the keyboard), and an entry's own
    // edit menu would take its place. The menu opens from the context-menu event alone, which the right press
    // brings on (and the menu key, on the field that holds the focus), never from the press as well.
    if (type == QEvent::ContextMenu && PopupMenu1) {
        const std::vector<QLineEdit *> &second = secondEntryFields();
        for (size_t i = 0; i < Panel.size(); ++i)
            if (watched == Panel[i] || watched == Vset[i] || watched == second[i]) {
                SelectChannel(int(i));
                PopupMenu1->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
                return true;
            }
    }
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
                // A click beside the entry fields (a read-only or disabled field passes it to the panel)
                // selects the row but readies no entry: the digits typed then reach no module.
                if (watched == Panel[i])
                    leaveNoEntryReady(Panel[i]);
            }
            // The label's click renames the channel; its right click opens the channel popup only.
            if (type == QEvent::MouseButtonPress && watched == ChLabel[i] &&
                static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
                renameChannel(row);
        }
        if (type == QEvent::MouseButtonPress && watched == centralWidget())
            leaveNoEntryReady(centralWidget());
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

std::optional<double> ClassicModuleWindow::dialogNumber(const QString &text, QString *ruled)
{
    return typedNumber(text, ruled);
}

std::optional<double> ClassicModuleWindow::fieldNumber(QLineEdit *field, const QString &text, QString *ruled)
{
    const std::optional<double> v = dialogNumber(text, ruled);
    if (!v)
        field->setProperty("conversionFailed", true);
    return v;
}

bool ClassicModuleWindow::entryTaken(QLineEdit *field)
{
    const bool failed = field->property("conversionFailed").toBool();
    field->setProperty("conversionFailed", false);
    return !failed;
}

void ClassicModuleWindow::ApplySetVoltage(const QString &text, int channel)
{
    if (!adapter())
        return;
    const std::optional<Nominals> n = rowNominals(channel);
    if (!n)
        return;
    const ClassicAdapter::RowItem item = ClassicAdapter::RowItem::VoltageSet;
    writeRowEntry(Vset[size_t(channel)], channel, item, text, rowUnitExponent(item), n->vnom,
                  [&](double v) { return rowRaw(item, v, *n, channel); });
}

std::optional<ClassicModuleWindow::Nominals> ClassicModuleWindow::rowNominals(int channel)
{
    std::optional<Nominals> n = readNominals();
    if (!n || !rowsUseChannelNominal())
        return n;
    const std::optional<access::HVNominal> c = channelNominal(channel);
    if (!c)
        return std::nullopt;  // another channel's values must never scale this one's entry
    n->vnom = c->voltage;
    n->inomNano = c->current;
    n->inom = double(c->current) * 1e-9;
    return n;
}

std::optional<std::pair<double, QString>> ClassicModuleWindow::rowNumber(QLineEdit *field, ClassicAdapter::RowItem item,
                                                                        const QString &text, double unitExponent)
{
    QString ruled;
    const std::optional<double> v = fieldNumber(field, text, &ruled);
    ClassicAdapter *a = adapter();
    if (!v || !a)
        return std::nullopt;
    const Quantity q = item == ClassicAdapter::RowItem::VoltageSet ? Quantity::Voltage : Quantity::Current;
    return std::pair(typedValue(*v, q, a->deviceClass(), unitExponent), ruled);
}

void ClassicModuleWindow::writeRowEntry(QLineEdit *field, int channel, ClassicAdapter::RowItem item,
                                        const QString &text, double unitExponent, double nominal,
                                        const std::function<std::optional<uint32_t>(double)> &convert)
{
    const std::optional<std::pair<double, QString>> v = rowNumber(field, item, text, unitExponent);
    if (!v)
        return;
    writeOrReject(channel, item, convert(v->first), v->second, nominal);
}

void ClassicModuleWindow::writeOrReject(int channel, ClassicAdapter::RowItem item, std::optional<uint32_t> raw,
                                        const QString &text, double nominal)
{
    if (!raw) {
        rejectValue(text, classicRange(item, nominal));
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

void ClassicModuleWindow::ApplyCurrentTrip(const QString &text, int channel)
{
    if (!adapter())
        return;
    const std::optional<Nominals> n = rowNominals(channel);
    if (!n || !n->release2)
        return;  // older firmware has no current trip of its own
    const ClassicAdapter::RowItem item = ClassicAdapter::RowItem::CurrentTrip;
    writeRowEntry(ITrip[size_t(channel)], channel, item, text, rowUnitExponent(item), double(n->inomNano),
                  [&](double v) { return rowRaw(item, v, *n, channel); });
}

}  // namespace hvcontrol
