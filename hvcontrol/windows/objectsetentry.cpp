// Keys and row entry of the object-set windows: the field events, the hot-key mode, and the conversion of
// a set value or ramp speed typed in a field into the float sent to the module.
#include "objectsetwindow.h"
#include "objectsetwindow_p.h"

#include "ui/numberentry.h"
#include "ui/resolution.h"

#include <QKeyEvent>
#include <array>

namespace hvcontrol {

using namespace objectset;

// ---- keys and fields ----

bool ObjectSetWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The ramp field takes the key rule of the row fields.
    if (watched == Ramp && event->type() == QEvent::KeyPress)
        return entryFieldKey(Ramp, static_cast<QKeyEvent *>(event), [this](const QString &text) {
            ApplyRampSpeed(text);
            return entryTaken(Ramp);
        });
    return ClassicModuleWindow::eventFilter(watched, event);
}

void ObjectSetWindow::setHotkeyMode(bool on)
{
    ClassicModuleWindow::setHotkeyMode(on);
    // The ramp field is switched with the row fields (the selector and focus already are).
    const std::array<QLineEdit *, 1> ramp = {Ramp};
    switchHotkeys(on, {ramp}, nullptr, nullptr);
}

void ObjectSetWindow::applyRowEntry(bool voltage, const QString &text, int channel)
{
    if (voltage)
        ApplySetVoltage(text, channel);
    else
        ApplySetCurrent(text, channel);
}

void ObjectSetWindow::ApplySetVoltage(const QString &text, int channel) { applySetValue(true, text, channel); }
void ObjectSetWindow::ApplySetCurrent(const QString &text, int channel) { applySetValue(false, text, channel); }

// Typed into a set field: the number in the unit the window shows, taken as the dialog takes it.
void ObjectSetWindow::applySetValue(bool voltage, const QString &text, int channel)
{
    access::THVMod24f *m = GetModule();
    if (!m)
        return;
    QString ruled;
    const std::optional<double> v = fieldNumber((voltage ? Vset : ITrip)[size_t(channel)], text, &ruled);
    if (!v)
        return;
    writeSetValue(voltage, *v, ruled, channel);
}

void ObjectSetWindow::ApplyRampSpeed(const QString &text)
{
    access::THVMod24f *m = GetModule();
    if (!m)
        return;
    QString ruled;
    const std::optional<double> v = fieldNumber(Ramp, text, &ruled);
    if (!v)
        return;
    writeRampSpeed(*v, ruled);  // the dialog's range and write
}

}  // namespace hvcontrol
