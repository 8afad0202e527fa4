// Base of the service dialogs.
#include "servicedialog.h"

#include "ui/entryrules.h"
#include "platform/entry/typedtext.h"
#include "ui/logging.h"
#include "ui/scrcfg.h"
#include "access/pollers.h"
#include "access/requestpass.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <thread>

namespace hvcontrol {

namespace {
int g_waitDivisor = 1;
}

void ServiceDialog::setWaitDivisor(int divisor)
{
    g_waitDivisor = divisor < 1 ? 1 : divisor;
}

void ServiceDialog::settle(int ms)
{
    // The wait runs an event loop of its own: a poll tick of another window or dialog inside it is a request
    // pass of its own, and an Abort there does not cut the pass that waits (nor the reverse).
    QDeadlineTimer deadline(ms / g_waitDivisor);
    while (!deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(std::max<qint64>(deadline.remainingTime(), 0), &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

ServiceDialog::ServiceDialog(const QString &objectName, const QString &caption, int scrPair, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(caption);
    if (scrPair > 0) {
        move(screenPosition(scrPair, 1, 1));
        keepOnScreen(this);
    }
}

ServiceDialog::~ServiceDialog()
{
    for (auto &[id, control] : m_registered)
        if (access::Services::dialogTimer(id) == control.get())
            access::Services::setDialogTimer(id, nullptr);
}

QTimer *ServiceDialog::addPollTimer(const QString &name, int intervalMs, std::function<void()> tick,
                                    std::optional<access::DialogTimerId> id)
{
    QTimer *timer = access::createPollTimer(this, name, intervalMs, [this, tick = std::move(tick)] { guarded(tick); });
    connect(this, &QDialog::finished, timer, &QTimer::stop);
    m_pollTimers.push_back(timer);
    if (id) {
        m_registered.emplace_back(*id, std::make_unique<QTimerControl>(timer));
        access::Services::setDialogTimer(*id, m_registered.back().second.get());
    }
    return timer;
}

bool ServiceDialog::guarded(const std::function<void()> &f)
{
    const access::RequestPass pass;
    if (m_pollGuard.run(f))
        return true;
    ++m_skippedPolls;
    qCDebug(lcService) << objectName() << "poll tick passed by: the previous one still runs";
    return false;
}

bool ServiceDialog::command(const std::function<void()> &f)
{
    // Its own pass even inside a modal loop: a command is never a poll tick of the dialog.
    const access::RequestPass command(access::RequestPass::Asking::Command);
    return guarded(f) && access::RequestPass::unansweredReads() == 0;
}

bool ServiceDialog::applyEntry(QLineEdit *field, const std::function<void()> &f)
{
    const QString typed = field ? field->text() : QString();
    const bool applied = command(f);
    if (!field)
        return applied;
    if (!applied) {
        // The value stays in the field as typed, marked, while the polls rest.
        field->setText(typed);
        for (QTimer *timer : m_pollTimers)
            timer->stop();
    }
    // Whatever came of the command, the field's text is the program's again: the next key replaces it.
    platform::takeAsProgramText(field);
    markNotApplied(field, !applied);
    return applied;
}

bool ServiceDialog::forwardEntryKey(QEvent *event, const std::function<void(int)> &keyPress, QLineEdit *field)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        applyEntry(field, [&keyPress] { keyPress(13); });
        return true;
    }
    if (!key->text().isEmpty())
        keyPress(key->text().at(0).unicode());
    return false;
}

void ServiceDialog::moduleCleared()
{
    for (QTimer *timer : m_pollTimers)
        timer->stop();
}

}  // namespace hvcontrol
