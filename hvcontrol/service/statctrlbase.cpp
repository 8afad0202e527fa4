// Base of the status/control windows.
#include "statctrlbase.h"

#include "access/requestpass.h"
#include "ui/bitlist.h"

#include <QEvent>
#include <QListWidget>

namespace hvcontrol {

using access::ModuleWindowId;

StatusControlDialog::StatusControlDialog(const QString &objectName, const QString &caption, QWidget *parent)
    : ServiceDialog(objectName, caption, 0, parent), m_activationReads(objectName + QStringLiteral("::activation"))
{
    setModal(false);
}

THVMod24f *StatusControlDialog::module() const
{
    auto shown = [](ModuleWindowId id) -> THVMod24f * {
        access::ModuleWindowService *w = access::Services::moduleWindow(id);
        return w ? dynamic_cast<THVMod24f *>(w->GetModule()) : nullptr;
    };
    // Without an opener there is no telling which module the user means: act on none rather than guess.
    return m_opener ? shown(*m_opener) : nullptr;
}

bool StatusControlDialog::fromSixteenChannelWindow() const
{
    return m_opener == ModuleWindowId::HV638xxxf;
}

bool StatusControlDialog::event(QEvent *event)
{
    const bool handled = ServiceDialog::event(event);
    // Not after a box closes (a communication error inside a tick): a silent module would raise the next.
    if (m_activation.classify(event) == ActivationTracker::Change::Activated)
        m_activationReads.send([this] { FormActivate(); });
    // Reads held by a pause are wanted only while the window is shown.
    if (event->type() == QEvent::Hide)
        m_activationReads.withdraw();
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

void StatusControlDialog::setWord(QListWidget *list, const std::function<uint16_t()> &read,
                                  const std::function<void(uint16_t)> &write)
{
    const uint16_t word = wordFromBitList(list);
    const uint16_t reported = read();
    if (unanswered()) {
        showWordInBitList(list, reported);
        return;
    }
    write(word);
    showWordInBitList(list, read());
}

bool StatusControlDialog::unanswered() { return access::RequestPass::unansweredReads() != 0; }

}  // namespace hvcontrol
