// Base of the module windows.
#include "modulewindow.h"

#include "ui/cmdline.h"
#include "ui/logging.h"
#include "ui/modulelookup.h"
#include "ui/scrcfg.h"

#include "access/requestcycle.h"
#include "access/requestpass.h"
#include "platform/prompt/prompt.h"
#include "platform/entry/typedtext.h"
#include "platform/support/windowpaint.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QTextEdit>
#include <QEvent>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStatusBar>
#include <QVBoxLayout>
#include <array>
#include <deque>
#include <memory>

namespace hvcontrol {

namespace {
std::array<ModuleWindow *, static_cast<size_t>(access::ModuleWindowId::Count)> &registeredWindows()
{
    static std::array<ModuleWindow *, static_cast<size_t>(access::ModuleWindowId::Count)> windows{};
    return windows;
}
}  // namespace

ModuleWindow *moduleWindow(access::ModuleWindowId id)
{
    const auto i = static_cast<size_t>(id);
    return i < registeredWindows().size() ? registeredWindows()[i] : nullptr;
}

namespace {
// Tick requests of every refresh worker on their way to the GUI thread.
struct HandedOver {
    std::shared_ptr<void> state;
    QObject *window = nullptr;
    const char *slot = nullptr;
};
std::mutex &handOverMutex()
{
    static std::mutex m;
    return m;
}
std::deque<HandedOver> &handOver()
{
    static std::deque<HandedOver> q;
    return q;
}
}  // namespace

RefreshWorker::RefreshWorker(QObject *window, const char *slot) : m_window(window), m_slot(slot) {}

RefreshWorker::~RefreshWorker() { stopAndJoin(); }

void RefreshWorker::serve(const std::shared_ptr<Shared> &state, QObject *window, const char *slot)
{
    {
        std::lock_guard lock(state->mutex);
        if (!state->pending || state->cancelled)
            return;
        state->pending = false;
    }
    QMetaObject::invokeMethod(window, slot, Qt::DirectConnection);
    {
        std::lock_guard lock(state->mutex);
        state->done = true;
    }
    state->served.notify_all();
}

void RefreshWorker::serveHandedOver()
{
    // Only the requests already waiting: a worker hands over its next tick as soon as one is served, so
    // with two workers serving until the queue is empty would never give the event loop back.
    size_t waiting = 0;
    {
        std::lock_guard lock(handOverMutex());
        waiting = handOver().size();
    }
    for (; waiting > 0; --waiting) {
        HandedOver r;
        {
            std::lock_guard lock(handOverMutex());
            if (handOver().empty())
                return;
            r = std::move(handOver().front());
            handOver().pop_front();
        }
        serve(std::static_pointer_cast<Shared>(r.state), r.window, r.slot);
    }
}

void RefreshWorker::stopAndJoin()
{
    m_state->stop = true;
    wait();
    std::lock_guard lock(m_state->mutex);
    m_state->cancelled = true;
}

void RefreshWorker::run()
{
    const std::shared_ptr<Shared> state = m_state;
    while (!state->stop) {
        {
            std::lock_guard lock(state->mutex);
            state->pending = true;
            state->done = false;
        }
        {
            std::lock_guard lock(handOverMutex());
            handOver().push_back({state, m_window, m_slot});
        }
        // The window is the call's context: a call queued for a window that is gone is dropped, and what it
        // would have served was cancelled by the join before the window went.
        QMetaObject::invokeMethod(m_window, [] { serveHandedOver(); }, Qt::QueuedConnection);
        std::unique_lock lock(state->mutex);
        while (!state->done) {
            if (state->stop && state->pending) {
                // Asked to stop before the GUI thread took the request: withdraw it, it never runs.
                state->pending = false;
                break;
            }
            state->served.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
}

ModuleWindow::ModuleWindow(const ModuleWindowTraits &traits, QWidget *parent)
    : QMainWindow(parent), m_traits(traits)
{
    setObjectName(QLatin1String(traits.objectName));
    setWindowTitle(QString::fromUtf8(traits.caption));
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    MBox = new QComboBox(central);
    MBox->setObjectName(QStringLiteral("MBox"));
    MBox->setEditable(true);
    StatusLabel1 = new QLabel(QStringLiteral("-"), central);
    StatusLabel1->setObjectName(QStringLiteral("StatusLabel1"));
    StatusLabel3 = new QLabel(QStringLiteral("Module -"), central);
    StatusLabel3->setObjectName(QStringLiteral("StatusLabel3"));
    SafetyL = new QLabel(QString(), central);
    SafetyL->setObjectName(QStringLiteral("SafetyL"));
    GroupStatusLabel = new QLabel(QString(), central);
    GroupStatusLabel->setObjectName(QStringLiteral("GroupStatusLabel"));
    layout->addWidget(MBox);
    layout->addWidget(StatusLabel3);
    layout->addWidget(SafetyL);
    layout->addWidget(GroupStatusLabel);
    layout->addWidget(StatusLabel1);
    setCentralWidget(central);
    resize(360, 180);

    TimerHVChRefresh = new QTimer(this);
    TimerHVChRefresh->setObjectName(QStringLiteral("TimerHVChRefresh"));
    TimerHVChRefresh->setInterval(traits.activeIntervalMs);
    connect(TimerHVChRefresh, &QTimer::timeout, this, &ModuleWindow::RefreshStep);
    connect(MBox, &QComboBox::currentTextChanged, this, &ModuleWindow::updateModuleText);
    MBox->setInsertPolicy(QComboBox::NoInsert);
    // A name picked from the selector's list shows that module at once (the list closing ends typing), but
    // only one of the window's own class: the name of another family's module (typed in, or listed by
    // mistake) leaves the shown module as it is.
    connect(MBox, &QComboBox::textActivated, this, [this](const QString &name) {
        if (takeModule(findModuleByName(name)))
            selectorSwitched(false);
        else
            qCDebug(lcWindows) << objectName() << "selector: no module of this window's class named" << name;
    });
    MBox->installEventFilter(this);
    if (MBox->lineEdit())
        MBox->lineEdit()->installEventFilter(this);

    m_service = new Service(this);
    access::Services::setModuleWindow(traits.id, m_service);
    m_poller = std::make_unique<RefreshPoller>(this);
    registeredWindows()[static_cast<size_t>(traits.id)] = this;

    move(screenPosition(traits.scrPair, traits.designedTop, traits.designedLeft));
    keepOnScreen(this);
}

ModuleWindow::~ModuleWindow()
{
    // The typed slot is gone by now: no selector signal may reach it while the children go.
    MBox->disconnect(this);
    StopRefreshThread();
    m_poller.reset();
    if (access::Services::moduleWindow(m_traits.id) == m_service)
        access::Services::setModuleWindow(m_traits.id, nullptr);
    delete m_service;
    if (moduleWindow(m_traits.id) == this)
        registeredWindows()[static_cast<size_t>(m_traits.id)] = nullptr;
}

void ModuleWindow::replaceService(Service *service)
{
    if (access::Services::moduleWindow(m_traits.id) == m_service)
        access::Services::setModuleWindow(m_traits.id, service);
    delete m_service;
    m_service = service;
}

void ModuleWindow::Service::setStatusLabel1(const QString &text, const QColor &colour)
{
    QPalette pal = m_w->StatusLabel1->palette();
    pal.setColor(QPalette::WindowText, colour);
    m_w->StatusLabel1->setPalette(pal);
    m_w->StatusLabel1->setText(text);
}

void ModuleWindow::clearModule()
{
    moduleSlot().clear();
    afterModuleSet();
}

void ModuleWindow::ShowGroupStatus(int group)
{
    m_groupRequests.push_back(group);
    QStringList shown;
    for (int g : m_groupRequests)
        shown << QString::number(g);
    GroupStatusLabel->setText(QStringLiteral("Group status requested: ") + shown.join(QLatin1Char(' ')));
}

void ModuleWindow::showSafetyLoop(unsigned status)
{
    SafetyL->setText((status & 0x04) ? QStringLiteral("Safety loop is closed") : QStringLiteral("Safety loop is open"));
}

bool ModuleWindow::refreshThreadRunning() const { return m_worker && m_worker->isRunning() && !m_worker->stopRequested(); }

bool ModuleWindow::workerMode() const { return m_traits.refreshWorker && threadOptionGiven(); }

bool ModuleWindow::refreshRunning() const
{
    return workerMode() ? refreshThreadRunning() : TimerHVChRefresh->isActive();
}

bool ModuleWindow::pauseRefresh()
{
    const bool wasRunning = refreshRunning();
    setRefreshRunning(false);
    ++m_paused;
    return wasRunning;
}

void ModuleWindow::resumeRefresh(bool wasRunning)
{
    if (m_paused > 0)
        --m_paused;
    if (wasRunning && m_paused == 0)
        setRefreshRunning(true);
}

void ModuleWindow::setRefreshRunning(bool on)
{
    if (m_shutDown || (on && m_paused > 0))
        return;
    if (inRefreshTick()) {
        // Joining the worker here would wait for this very tick: stop asking for ticks now, settle after.
        if (!on && m_worker)
            m_worker->requestStop();
        if (!on)
            TimerHVChRefresh->stop();
        m_wantedEngine = on;
        return;
    }
    m_wantedEngine.reset();
    if (!on) {
        TimerHVChRefresh->stop();
        StopRefreshThread();
    } else if (workerMode()) {
        StartRefreshThread();
    } else {
        enableTimer(TimerHVChRefresh);
    }
}

void ModuleWindow::applyWantedEngine()
{
    if (!m_wantedEngine || inRefreshTick())
        return;
    // Settled from the event loop: a worker's tick is complete only once its request has returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_wantedEngine || inRefreshTick())
                return;
            const bool on = *m_wantedEngine;
            m_wantedEngine.reset();
            setRefreshRunning(on);
        },
        Qt::QueuedConnection);
}

void ModuleWindow::StopRefreshThread()
{
    if (!m_worker)
        return;
    if (inRefreshTick()) {
        // Closed or stopped from inside one of its ticks: the join follows when the tick ends.
        m_worker->requestStop();
        if (!m_wantedEngine)
            m_wantedEngine = false;
        return;
    }
    m_worker->stopAndJoin();
    delete m_worker;
    m_worker = nullptr;
}

void ModuleWindow::StartRefreshThread()
{
    if (m_shutDown || !m_traits.refreshWorker || !threadOptionGiven())
        return;
    if (m_worker && m_worker->stopRequested())
        StopRefreshThread();  // a worker asked to stop before is joined first
    if (m_worker)
        return;
    m_worker = new RefreshWorker(this, "RefreshStep");
    m_worker->start();
}

bool ModuleWindow::RefreshPoller::hold()
{
    if (!m_w->refreshRunning())
        return false;
    m_w->setRefreshRunning(false);
    return true;
}

void ModuleWindow::RefreshStep()
{
    if (m_shutDown)
        return;
    const bool ran = m_refreshGuard.run([this] {
        // Inside a pause of the pollers the tick reads nothing, and the refresh rests until the pause ends.
        if (!m_poller->mayRead())
            return;
        const access::RequestPass pass;
        ++m_ticks;
        // A module given up on or waiting in its boot loader is not read: the refresh stops and the window
        // says why; the general-status watch brings it back once the module answers.
        if (const access::CommandObject *shown = shownCommandObject(); shown && shown->watched()) {
            setRefreshRunning(false);
            showRefreshStopped(true);
            return;
        }
        refreshTick();
        // A tick whose module answered shows live values again.
        if (m_stoppedAfterAbort)
            if (const access::CommandObject *shown = shownCommandObject(); shown && !shown->watched())
                showRefreshStopped(false);
    });
    if (!ran)
        qCDebug(lcWindows) << objectName() << "refresh pass skipped: the previous one still runs";
    // Controls repaint themselves when their text changes; the whole form is not repainted per tick.
    applyWantedEngine();
}

void ModuleWindow::showRefreshStopped(bool stopped)
{
    m_stoppedAfterAbort = stopped;
    if (!stopped) {
        if (m_stoppedNotice)
            statusBar()->hide();
        return;
    }
    if (!m_stoppedNotice) {
        // A line of its own below the form, which makes room for it: the notice covers none of the values and
        // captions it tells about.
        auto *line = new QStatusBar(this);
        line->setObjectName(QStringLiteral("RefreshStoppedLine"));
        line->setSizeGripEnabled(false);
        m_stoppedNotice = new QLabel(line);
        m_stoppedNotice->setObjectName(QStringLiteral("RefreshStoppedNotice"));
        m_stoppedNotice->setWordWrap(true);
        m_stoppedNotice->setAlignment(Qt::AlignCenter);
        m_stoppedNotice->setAutoFillBackground(true);
        m_stoppedNotice->setFrameShape(QFrame::Box);
        QPalette pal = m_stoppedNotice->palette();
        pal.setColor(QPalette::WindowText, access::warningColour());
        pal.setColor(QPalette::Window, access::warningBackground());
        m_stoppedNotice->setPalette(pal);
        line->addWidget(m_stoppedNotice, 1);
        setStatusBar(line);
    }
    const access::CommandObject *shown = shownCommandObject();
    m_stoppedNotice->setText(shown && shown->health() == access::Health::BootLoader
                                 ? QStringLiteral("The module waits in its boot loader for a firmware load: these "
                                                  "values are not read until it is loaded.")
                                 : QStringLiteral("No answer from the module: these values are not refreshed. They "
                                                  "are read again once the module answers."));
    statusBar()->show();
}

void ModuleWindow::moduleAnswered(const access::CommandObject *object)
{
    if (!m_stoppedAfterAbort || !object || object != shownCommandObject() || object->watched())
        return;
    showRefreshStopped(false);
    if (isVisible())
        setRefreshRunning(true);
}

CommandPass::~CommandPass()
{
    // A write that reads nothing back, to a module not answering, is judged before the command tells its outcome.
    m_pass.readBackWrites();
    if (!access::RequestPass::aborted() || !m_window)
        return;
    QPalette pal = m_window->StatusLabel1->palette();
    pal.setColor(QPalette::WindowText, access::warningColour());
    m_window->StatusLabel1->setPalette(pal);
    m_window->StatusLabel1->setText(
        QStringLiteral("The command was not carried out: the module did not answer (Abort)."));
}

void ModuleWindow::shutDown()
{
    TimerHVChRefresh->stop();
    if (m_worker) {
        m_worker->requestStop();
        if (!inRefreshTick()) {
            m_worker->stopAndJoin();
            delete m_worker;
            m_worker = nullptr;
        }
    }
    m_shutDown = true;
    m_wantedEngine.reset();
    clearModule();
}

std::vector<ModuleWindow *> ModuleWindow::allWindows()
{
    std::vector<ModuleWindow *> out;
    for (ModuleWindow *w : registeredWindows())
        if (w)
            out.push_back(w);
    return out;
}

void ModuleWindow::startRefresh()
{
    if (m_shutDown || m_paused > 0)
        return;
    // A start now outdates what an earlier tick left to settle (a stop asked inside its box, for the module the
    // window showed then): settled later, it would stop this refresh for good.
    if (!inRefreshTick())
        m_wantedEngine.reset();
    if (workerMode()) {
        // A worker that runs is replaced by a new one.
        if (m_worker && !inRefreshTick())
            StopRefreshThread();
        StartRefreshThread();
    } else {
        TimerHVChRefresh->setInterval(m_traits.activeIntervalMs);
        enableTimer(TimerHVChRefresh);
    }
}

void ModuleWindow::activateNow()
{
    startRefresh();
    activated();
}

void ModuleWindow::deactivateNow()
{
    if (workerMode()) {
        StopRefreshThread();
        m_poller->forgo();
    } else if (TimerHVChRefresh->isActive() && m_traits.inactiveIntervalMs != m_traits.activeIntervalMs) {
        TimerHVChRefresh->setInterval(m_traits.inactiveIntervalMs);
    }
    deactivated();
}

bool ModuleWindow::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    // A round trip through a modal box is neither a deactivation nor an activation of the window: the
    // refresh goes on as it was.
    switch (m_activation.classify(event)) {
    case ActivationTracker::Change::Activated:
        // An activation that arrives after the window was closed starts nothing (no refresh of a hidden
        // window, no mode frame after the closing one).
        if (isVisible())
            activateNow();
        break;
    case ActivationTracker::Change::Deactivated:
        deactivateNow();
        break;
    case ActivationTracker::Change::None:
        break;
    }
    return handled;
}

void ModuleWindow::showEvent(QShowEvent *event)
{
    m_activation.shown();
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        activateNow();
}

void ModuleWindow::showPainted()
{
    const bool shown = !isVisible();
    // The refresh is held while the window manager exposes the window: a worker's first pass, queued at
    // the show, would otherwise run inside the wait, before the window is painted and the caller's reads.
    ++m_paused;
    // Activated as well as raised: the digits the user types after the click belong to this window.
    platform::bringToUser(this);
    platform::paintBeforeGoingOn(this);
    --m_paused;
    if (shown && isVisible())
        startRefresh();
}

void ModuleWindow::closeEvent(QCloseEvent *event)
{
    TimerHVChRefresh->stop();
    StopRefreshThread();
    m_poller->forgo();  // a pause open now does not start the refresh of a closed window again
    QMainWindow::closeEvent(event);
}

// ---- keys and selector ----

bool ModuleWindow::formKey(QKeyEvent *) { return false; }

void ModuleWindow::keyPressEvent(QKeyEvent *event)
{
    // A field or box that holds the focus keeps its keys (Enter in a field is no form key).
    QWidget *focus = focusWidget();
    const bool fieldHasFocus = focus && focus != this &&
                               (qobject_cast<QLineEdit *>(focus) || qobject_cast<QComboBox *>(focus) ||
                                qobject_cast<QAbstractSpinBox *>(focus) || qobject_cast<QTextEdit *>(focus));
    if (!fieldHasFocus && formKey(event)) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void ModuleWindow::selectorSwitched(bool) {}

bool ModuleWindow::selectorEditing() const { return MBox->lineEdit() && platform::holdsUserText(MBox->lineEdit()); }

bool ModuleWindow::selectorKey(QKeyEvent *event)
{
    const int key = event->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Up && key != Qt::Key_Down) {
        return false;
    }
    // Up and Down move the list's selection first; the name then shown is the one looked up.
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        const int i = MBox->currentIndex() + (key == Qt::Key_Up ? -1 : 1);
        if (i >= 0 && i < MBox->count())
            MBox->setCurrentIndex(i);
    }
    // A name is found as the completion matches it, in any case: the list's entry so spelled is the name looked up.
    const int listed = MBox->findText(MBox->currentText().trimmed(), Qt::MatchFixedString);
    if (listed >= 0 && MBox->currentText() != MBox->itemText(listed))
        MBox->setCurrentIndex(listed);
    if (listed >= 0 && MBox->currentText() != MBox->itemText(listed))
        MBox->setEditText(MBox->itemText(listed));  // the index was that entry already
    access::CommandObject *named = findModuleByName(MBox->currentText());
    if (takeModule(named))
        selectorSwitched(true);
    // The name of the module shown is the program's text again: the next name typed replaces it whole. A name
    // that no module of this window answers is refused aloud and stays the user's, marked, to be corrected;
    // the window stays on its module, which its label names.
    if (named && named == shownCommandObject()) {
        if (MBox->lineEdit())
            platform::takeAsProgramText(MBox->lineEdit());
        return true;
    }
    const QString refused = MBox->currentText();
    platform::messageBox(QStringLiteral("No module of this window has the name \"%1\"!").arg(refused),
                         QStringLiteral("Warning"), platform::Ok, platform::PromptIcon::Warning);
    if (QLineEdit *field = MBox->lineEdit()) {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
    }
    return true;
}

bool ModuleWindow::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == MBox || watched == MBox->lineEdit()) && event->type() == QEvent::KeyPress)
        return selectorKey(static_cast<QKeyEvent *>(event));
    return QMainWindow::eventFilter(watched, event);
}

void ModuleWindow::afterModuleSet()
{
    m_groupRequests.clear();
    GroupStatusLabel->clear();
    updateModuleText();
    moduleChanged();
}

void ModuleWindow::selectShownModule()
{
    access::CommandObject *shown = shownCommandObject();
    if (!shown)
        return;
    for (int i = 0; i < MBox->count(); ++i)
        if (findModuleByName(MBox->itemText(i)) == shown) {
            MBox->setCurrentIndex(i);
            // A half-typed name in the edit field is replaced as well (the index may not have changed): the
            // shown module's name is the program's text.
            if (MBox->isEditable()) {
                MBox->setEditText(MBox->itemText(i));
                platform::takeAsProgramText(MBox->lineEdit());
            }
            return;
        }
}

QString ModuleWindow::shownModuleName() const
{
    // The module shown, not the text in the selector: a name being typed is no module yet (the crate window
    // matches its modules' windows by the label that names it).
    if (const access::CommandObject *shown = shownCommandObject())
        for (int i = 0; i < MBox->count(); ++i)
            if (findModuleByName(MBox->itemText(i)) == shown)
                return MBox->itemText(i);
    return QString();
}

void ModuleWindow::updateModuleText()
{
    const QString name = shownModuleName();
    // The crate window reads the address after the first blank of this label.
    static const QRegularExpression digits(QStringLiteral("(\\d+)\\s*$"));
    const auto m = digits.match(name);
    StatusLabel3->setText(QStringLiteral("Module ") + (m.hasMatch() ? QString::number(m.captured(1).toInt())
                                                                    : QStringLiteral("-")));
}

}  // namespace hvcontrol
