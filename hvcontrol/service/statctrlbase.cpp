// Base of the status/control windows.
#include "statctrlbase.h"

#include <QEvent>
#include <QListWidget>

namespace hvcontrol {

using access::ModuleWindowId;

StatusControlDialog::StatusControlDialog(const QString &objectName, const QString &caption, QWidget *parent)
    : ServiceDialog(objectName, caption, 0, parent)
{
    setModal(false);
}

THVMod24f *StatusControlDialog::module() const
{
    auto shown = [](ModuleWindowId id) -> THVMod24f * {
        access::ModuleWindowService *w = access::Services::moduleWindow(id);
        return w ? dynamic_cast<THVMod24f *>(w->GetModule()) : nullptr;
    };
    if (m_opener)
        return shown(*m_opener);
    if (THVMod24f *m = shown(ModuleWindowId::HV638xxxf))
        return m;
    return shown(ModuleWindowId::HV690xxx);
}

bool StatusControlDialog::fromSixteenChannelWindow() const
{
    if (m_opener)
        return *m_opener == ModuleWindowId::HV638xxxf;
    access::ModuleWindowService *w = access::Services::moduleWindow(ModuleWindowId::HV638xxxf);
    return w && dynamic_cast<THVMod24f *>(w->GetModule());
}

bool StatusControlDialog::event(QEvent *event)
{
    const bool handled = ServiceDialog::event(event);
    // Not after a box closes (a communication error inside a tick): a silent module would raise the next.
    if (m_activation.classify(event) == ActivationTracker::Change::Activated)
        FormActivate();
    return handled;
}

void StatusControlDialog::showEvent(QShowEvent *event)
{
    m_activation.shown();
    ServiceDialog::showEvent(event);
}

QListWidget *StatusControlDialog::bitList(const char *name, bool readOnly, bool oneRow)
{
    auto *list = new QListWidget(this);
    list->setObjectName(QLatin1String(name));
    list->setEnabled(!readOnly);
    if (oneRow) {
        list->setFlow(QListView::LeftToRight);
        list->setWrapping(false);
        list->setFixedHeight(48);
    }
    return list;
}

}  // namespace hvcontrol
