// The request cycle, first part: the passes and the "Communication error!" box. A pass (requestpass.h) holds what
// was asked and answered inside it; the health table (health.h) says how each read asks a module; the failure
// handler retries or asks the box, and the box's answer stands for the rest of the pass. The read kinds are in
// requestcycle_read.cpp, the drain of queued and late answers in requestcycle_drain.cpp.
#include "requestcycle_p.h"

#include "logging.h"

#include "cancom.h"
#include "ccommunication.h"
#include "pollers.h"
#include "prompt/prompt.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

namespace hvcontrol::access {

using namespace cycle;

namespace cycle {
// GUI thread only, as the requests themselves.
int g_requestsUnderWay = 0;
}  // namespace cycle

int CommandObject::requestsUnderWay() { return g_requestsUnderWay; }

namespace {
std::vector<PassScope> g_passScopes;

// "Communication error!" boxes open now (GUI thread): a read of another module that fails meanwhile gives its
// module up quietly, so that one lost bus asks once.
std::atomic<int> g_boxesOpen{0};

// Watch passes begun with no box open: the loss's answer (health.h) lasts until the end of the second begun after it.
int g_watchPassesBegun = 0;

int eventLoopLevel()
{
    QThread *thread = QThread::currentThread();
    return thread ? thread->loopLevel() : 0;
}
}  // namespace

PassScope *cycle::currentScope()
{
    if (g_passScopes.empty() || g_passScopes.back().loopLevel != eventLoopLevel())
        return nullptr;
    return &g_passScopes.back();
}

RequestPass::RequestPass(Asking asking)
{
    if (asking == Asking::Ask && currentScope())
        return;  // part of the pass that is open in this loop
    g_passScopes.push_back({eventLoopLevel(), asking});
    // A watch pass inside a box's loop asks nobody: it is no watch period.
    if (asking == Asking::Watch && g_boxesOpen == 0)
        g_passScopes.back().watchPass = ++g_watchPassesBegun;
    m_opened = true;
}

RequestPass::~RequestPass()
{
    if (!m_opened)
        return;
    readBackWrites();
    // The watch period after the loss's box has passed: the next loss, or the same one met again, may ask.
    if (const int pass = g_passScopes.back().watchPass)
        watchPassEnded(pass);
    // A user's command whose frames the adapter refused, and that did not tell so where it was given, tells it now.
    const bool tellUnsent = g_passScopes.back().asking == Asking::Command && g_passScopes.back().unsent > 0;
    g_passScopes.pop_back();
    if (tellUnsent)
        platform::messageBox(QStringLiteral("The command was not sent to the module: the CAN adapter refused its "
                                            "frames (its send queue was full). Give the command again."),
                             QStringLiteral("ovradesk"), platform::Ok, platform::PromptIcon::Warning);
}

bool RequestPass::aborted()
{
    const PassScope *scope = currentScope();
    return scope && !scope->aborted.empty();
}

bool RequestPass::aborted(const CommandObject *object)
{
    const PassScope *scope = currentScope();
    return scope && std::find(scope->aborted.begin(), scope->aborted.end(), object) != scope->aborted.end();
}

unsigned RequestPass::unansweredReads()
{
    const PassScope *scope = currentScope();
    return scope ? scope->unanswered : 0;
}

unsigned RequestPass::unsentFrames()
{
    const PassScope *scope = currentScope();
    return scope ? scope->unsent : 0;
}

unsigned RequestPass::takeUnsentFrames()
{
    PassScope *scope = currentScope();
    return scope ? std::exchange(scope->unsent, 0u) : 0;
}

void RequestPass::noteUnsentFrame()
{
    if (PassScope *scope = currentScope())
        ++scope->unsent;
}

bool RequestPass::watch()
{
    const PassScope *scope = currentScope();
    return scope && scope->asking == Asking::Watch;
}

bool RequestPass::paint()
{
    const PassScope *scope = currentScope();
    return scope && scope->asking == Asking::Paint;
}

bool RequestPass::command()
{
    if (const PassScope *scope = currentScope())
        return scope->asking == Asking::Command;
    // Outside any pass of this loop, in the modal loop of a dialog or box a command opened: its buttons are the
    // user's command too. (The passes are the GUI thread's.)
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return false;
    return !g_passScopes.empty() && g_passScopes.back().asking == Asking::Command &&
           g_passScopes.back().loopLevel < eventLoopLevel();
}

void RequestPass::markAborted(const CommandObject *object)
{
    if (PassScope *scope = currentScope())
        if (std::find(scope->aborted.begin(), scope->aborted.end(), object) == scope->aborted.end())
            scope->aborted.push_back(object);
}

namespace {
// Every command object alive, so that a lost bus gives up on all modules at once.
// Never destroyed: command objects with static storage (a program's broadcast objects) may outlive any
// static list at exit, and each one takes itself off the list when it goes.
std::mutex g_objectsMutex;
std::vector<CommandObject *> &liveObjects()
{
    static auto *objects = new std::vector<CommandObject *>;
    return *objects;
}

bool sameModule(const CommandObject &a, const CommandObject &b)
{
    return uint16_t(a.GetIdentifier() & ~1u) == uint16_t(b.GetIdentifier() & ~1u);
}

// Carries out the table's tell for a module (GUI thread; from another thread it is posted there).
void tellHealth(uint16_t key, Tell tell)
{
    if (tell == Tell::Nothing)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [key, tell] { tellHealth(key, tell); }, Qt::QueuedConnection);
        return;
    }
    if (tell == Tell::Stopped || tell == Tell::Back)
        for (int id = 0; id < int(ModuleWindowId::Count); ++id)
            if (ModuleWindowService *window = Services::moduleWindow(ModuleWindowId(id)))
                if (const CommandObject *shown = window->GetModule();
                    shown && uint16_t(shown->GetIdentifier() & ~1u) == uint16_t(key & ~1u)) {
                    if (tell == Tell::Stopped)
                        window->refreshStoppedAfterAbort();
                    else
                        window->moduleBack();
                }
    if (MainWindowService *main = Services::mainWindow())
        main->healthChanged();
}
}  // namespace

std::atomic<bool> cycle::g_busLost{false};
std::atomic<bool> cycle::g_gaveUpSinceAnswer{false};

void cycle::setBusLost(bool lost)
{
    if (g_busLost.exchange(lost) == lost)
        return;
    // The table's BusLost / BusBack: every module is drawn as the bus is; a silent module is given up on, so that a
    // dead bus asks no box per watch period.
    for (uint16_t key : watchedKeys())
        applyHealth(key, lost ? HealthEvent::BusLost : HealthEvent::BusBack);
    tellHealth(0, Tell::Map);
}

namespace {
// Bus status text of the line: "OK" while another node takes the frames sent.
QString busStatus()
{
    if (Communication && Communication->GetCanStatus)
        if (const char *text = Communication->GetCanStatus(Services::canLine()))
            return QString::fromLatin1(text);
    return QString();
}
}  // namespace

CommandObject::CommandObject(const FamilyLinks &links) : m_links(links)
{
    std::lock_guard lock(g_objectsMutex);
    liveObjects().push_back(this);
}

CommandObject::~CommandObject()
{
    std::lock_guard lock(g_objectsMutex);
    std::vector<CommandObject *> &objects = liveObjects();
    objects.erase(std::remove(objects.begin(), objects.end(), this), objects.end());
}

Health CommandObject::health() const { return healthOf(requestIdentifier()); }

void CommandObject::report(HealthEvent event) { reportFor(requestIdentifier(), event); }

void CommandObject::reportFor(uint16_t idWord, HealthEvent event)
{
    const Health before = healthOf(idWord);
    const HealthStep step = applyHealth(idWord, event);
    if (step.next != before)
        qCDebug(lcAccess, "identifier word 0x%04x: %s -> %s (%s)", unsigned(idWord), healthName(before),
                healthName(step.next), healthEventName(event));
    tellHealth(idWord, step.tell);
}

bool CommandObject::busLost() { return g_busLost; }

void CommandObject::announced(uint16_t idWord)
{
    reportFor(idWord, HealthEvent::Announced);
    g_gaveUpSinceAnswer = false;
    setBusLost(false);
}

void CommandObject::healthRead()
{
    if (m_healthRead)
        m_healthRead(*this);
    else
        watchRead();
}

void RequestPass::readBackWrites()
{
    if (!m_opened)
        return;
    // A read below may run a box's loop, whose passes open scopes of their own: the scope is looked up anew each turn.
    for (PassScope *scope = currentScope(); scope && scope->asking == Asking::Command && !scope->writtenUnasked.empty();
         scope = currentScope()) {
        CommandObject *written = scope->writtenUnasked.front();
        scope->writtenUnasked.erase(scope->writtenUnasked.begin());
        {
            // The module list may have gone inside the command (a box's loop): only a live object is read.
            std::lock_guard lock(g_objectsMutex);
            const std::vector<CommandObject *> &objects = liveObjects();
            if (std::find(objects.begin(), objects.end(), written) == objects.end())
                continue;
        }
        if (healthStep(written->health(), HealthEvent::WriteOnly).ask == Ask::ReadBack)
            written->healthRead();
    }
}

HealthEvent CommandObject::passAnswer() const
{
    const PassScope *scope = currentScope();
    if (scope && scope->answer != HealthEvent::Count) {
        // An Abort ends the asking of its own module as well, and so does an Ignore for every reader but the user's
        // command: a module that answered or announced itself since, and misses again in the same pass, is no new
        // loss. After Retry, or for the user's command after Ignore, the module asked is asked as its health says
        // (its own box again, if the command meets it once more).
        if (scope->answeredKey == requestIdentifier() &&
            (scope->answer == HealthEvent::BoxRetry ||
             (scope->answer == HealthEvent::BoxIgnore && RequestPass::command())))
            return HealthEvent::Count;
        return scope->answer;
    }
    // No box in this pass: the loss's answer stands for every reader but the user's own command, which asks.
    if (RequestPass::command())
        return HealthEvent::Count;
    return lossAnswer(requestIdentifier());
}

HealthEvent CommandObject::readEvent() const
{
    // Another module's box is open: nothing asks meanwhile, not even the watch.
    if (g_boxesOpen > 0 && !RequestPass::command())
        return HealthEvent::QuietRead;
    const bool answered = passAnswer() != HealthEvent::Count;
    if (RequestPass::watch())
        return answered ? HealthEvent::WatchQuiet : HealthEvent::WatchTick;
    if (RequestPass::command())
        return answered || RequestPass::aborted() ? HealthEvent::QuietRead : HealthEvent::UserCommand;
    if (answered || RequestPass::aborted() || g_busLost)
        return HealthEvent::QuietRead;
    if (RequestPass::paint())
        return HealthEvent::Paint;
    return HealthEvent::Read;
}

HealthEvent CommandObject::missEvent(HealthEvent reading) const
{
    // A lost bus answers for no module: what misses meanwhile is given up quietly, whatever a box of the pass was
    // answered. Left silent after an Ignore, each module would fall to the watch and ask a box of its own.
    if (g_busLost)
        return HealthEvent::MissedQuietly;
    switch (passAnswer()) {
    case HealthEvent::BoxAbort: return HealthEvent::MissedAfterAbort;
    case HealthEvent::BoxIgnore:
    case HealthEvent::BoxRetry: return HealthEvent::MissedAfterIgnore;
    default: break;
    }
    switch (reading) {
    case HealthEvent::Paint:
    case HealthEvent::Read:
    case HealthEvent::UserCommand: return HealthEvent::MissedInPaint;  // one request of a read that asks no box
    case HealthEvent::WatchTick: return HealthEvent::MissedInWatch;
    default: return HealthEvent::MissedQuietly;
    }
}

Ask CommandObject::asking() const
{
    // Refused at the pause's gate (pollers.h): no request goes out, so none can go unanswered.
    if (!PollerPause::gateOpen())
        return Ask::Keep;
    const Ask ask = healthStep(health(), readEvent()).ask;
    // A paint glances at a module out of answering at most once a second: within a second of a request that went
    // unanswered, the module may still send that answer, and a glance meeting it would take a module answering far
    // past any wait back; nor does every pointer move wait on every silent module.
    if (RequestPass::paint() && ask == Ask::Once && unansweredLately(requestIdentifier()))
        return Ask::Keep;
    return ask;
}

bool CommandObject::leftAlone() const { return asking() == Ask::Keep; }

void CommandObject::noteMissedItem(const CanMsg &request)
{
    PassScope *scope = currentScope();
    if (!scope)
        return;
    const PassScope::MissedItem item{uint16_t(requestIdentifier() & ~1u), itemOf(request)};
    if (std::find(scope->missed.begin(), scope->missed.end(), item) == scope->missed.end())
        scope->missed.push_back(item);
}

bool CommandObject::answerMayBeStale(const CanMsg &request) const
{
    const PassScope *scope = currentScope();
    if (!scope || (scope->answer != HealthEvent::BoxAbort && scope->answer != HealthEvent::BoxIgnore) ||
        drawnAnswering(health()))
        return false;
    const PassScope::MissedItem item{uint16_t(requestIdentifier() & ~1u), itemOf(request)};
    return std::find(scope->missed.begin(), scope->missed.end(), item) != scope->missed.end();
}

void CommandObject::countUnanswered()
{
    ++m_unanswered;
    if (PassScope *scope = currentScope())
        ++scope->unanswered;
}

void CommandObject::readUnanswered()
{
    countUnanswered();
    if (std::exchange(m_notSent, false))
        return;  // nothing left: no module was asked
    const HealthEvent event = readEvent();
    if (asking() != Ask::Keep)  // a request went out and was not answered
        report(missEvent(event));
}

std::vector<CommandObject *> CommandObject::watchedObjects()
{
    std::lock_guard lock(g_objectsMutex);
    std::vector<CommandObject *> out;
    for (CommandObject *o : liveObjects())
        if (watchedState(o->health()))
            out.push_back(o);
    return out;
}

void CommandObject::HandleCommError()
{
    const UnderWay underWay;
    if (leftAlone()) {
        m_transferState = watchedState(health()) && !givenUp() ? TransferIgnored : TransferAborted;
        countUnanswered();
        return;
    }
    if (std::exchange(m_notSent, false)) {
        // The adapter refused the request's frame: no module was asked, so none is judged, retried or asked about;
        // the kept values stand (the bus status says why).
        m_transferState = TransferIgnored;
        countUnanswered();
        return;
    }
    // A bus whose status turned bad since a box was answered is lost as well (the table's BusLost).
    if (!g_busLost && g_gaveUpSinceAnswer && busStatus() != QLatin1String("OK"))
        setBusLost(true);
    // Asked once (a paint, the watch on a module given up on, any read but the user's own command while the bus is
    // lost, another module's box is open or after an Abort in the pass): no silent retry, no box, nothing stopped.
    const HealthEvent event = readEvent();
    const Ask ask = healthStep(health(), event).ask;
    if (ask != Ask::Box && ask != Ask::BoxAtOnce) {
        m_transferState = TransferAborted;
        countUnanswered();
        report(missEvent(event));
        if (givenUp())
            RequestPass::markAborted(this);
        qCDebug(lcAccess, "no answer on identifier 0x%03x: %s", unsigned(m_identifier), healthName(health()));
        return;
    }
    // The silent retries are the state's: a module given up on is asked by the user's command at once.
    if (ask == Ask::Box && m_retryCount <= 3) {
        report(HealthEvent::MissedFirst);
        m_transferState = TransferRetry;
        ++m_retryCount;
        qCDebug(lcAccess, "no answer on identifier 0x%03x, retry %d", unsigned(m_identifier), m_retryCount);
        std::this_thread::sleep_for(kRetryPause);
        std::this_thread::yield();
        return;
    }
    report(HealthEvent::MissedRetries);

    // Stop the periodic readers while the box is open; remember which ones ran, so that Retry
    // restarts exactly those and nothing that its owner had switched off.
    std::vector<TimerControl *> stopped;
    auto stop = [&stopped](TimerControl *timer) {
        if (!timer)
            return;
        if (timer->isEnabled()) {
            timer->setEnabled(false);
            stopped.push_back(timer);
        }
    };
    // Only the windows that show this module: a window of its family on another module goes on.
    if (m_links.refreshWindows)
        for (ModuleWindowId id : m_links.refreshWindows(*this))
            if (ModuleWindowService *window = Services::moduleWindow(id))
                if (const CommandObject *shown = window->GetModule(); !shown || sameModule(*shown, *this))
                    stop(&window->TimerHVChRefresh());
    // The general-status timer waits while the box is open, unless the watch asks: the watch runs on its own timer,
    // and a restart of the general-status timer after each of its boxes would hold that timer's ticks off for good.
    MainWindowService *main = Services::mainWindow();
    const bool statusWatchRan = main && !RequestPass::watch() && main->GesStatTimer().isEnabled();
    if (statusWatchRan)
        stop(&main->GesStatTimer());
    for (DialogTimerId id : m_links.dialogTimers)
        stop(Services::dialogTimer(id));
    if (m_links.extraTimers)
        for (TimerControl *timer : m_links.extraTimers())
            stop(timer);

    const QString statusAtBox = busStatus();
    if (main)
        main->setStatLabel3(statusAtBox, m_links.busStatusRed ? std::optional<QColor>(warningColour()) : std::nullopt);
    // A bus that takes no frames is lost from the moment its box opens: every module is drawn so while it is open.
    const bool lostAtBox = statusAtBox != QLatin1String("OK") && !g_busLost;
    if (lostAtBox)
        setBusLost(true);

    qCDebug(lcAccess, "no answer on identifier 0x%03x after the retries: asking", unsigned(m_identifier));
    ++g_boxesOpen;
    const unsigned answer = platform::messageBox(QStringLiteral("Communication error!"), QString(),
                                                 platform::Abort | platform::Retry | platform::Ignore);
    --g_boxesOpen;
    // The answer stands for every other module of the pass, and for every reader until the watch period after it.
    const HealthEvent answered = answer == platform::Abort   ? HealthEvent::BoxAbort
                                 : answer == platform::Retry ? HealthEvent::BoxRetry
                                                             : HealthEvent::BoxIgnore;
    if (PassScope *scope = currentScope()) {
        scope->answer = answered;
        scope->answeredKey = requestIdentifier();
    }
    standLossAnswer(answered, requestIdentifier(), g_watchPassesBegun + 2);
    // The watch's pass holds every watched module: its answer stands at once for those it met before the box too.
    if (RequestPass::watch())
        for (uint16_t key : watchedKeys())
            if (key != requestIdentifier())
                reportFor(key, answer == platform::Abort ? HealthEvent::MissedAfterAbort
                                                          : HealthEvent::MissedAfterIgnore);
    if (answer == platform::Retry) {
        // The retry judges the bus anew.
        if (lostAtBox)
            setBusLost(false);
        report(HealthEvent::BoxRetry);
        m_transferState = TransferRetry;
        m_retryCount = 0;
        if (m_links.onRetry)
            m_links.onRetry(*this);
        for (TimerControl *timer : stopped)
            timer->setEnabled(true);
        return;
    }
    countUnanswered();
    g_gaveUpSinceAnswer = true;
    // Abort or Ignore: the windows of the module stay stopped and are told so (the table's tell); the
    // general-status timer and the log-on scan go on, and the watch brings the module back once it answers.
    // The retries spent are the health's (GivenUp asks the user's command at once), not the object's: a module that
    // comes back, whoever saw its answer, gets its silent retries again.
    m_retryCount = 0;
    if (answer == platform::Abort) {
        m_transferState = TransferAborted;
        RequestPass::markAborted(this);
        report(HealthEvent::BoxAbort);
    } else {
        m_transferState = TransferIgnored;
        report(HealthEvent::BoxIgnore);
    }
    // A bus that no longer takes frames answers for no module: until any module answers, the first failed read of
    // each module but in the user's command gives it up, without a box; the module just answered as well.
    if (busStatus() != QLatin1String("OK")) {
        setBusLost(true);
        report(HealthEvent::BusLost);
    }
    if (statusWatchRan)
        if (MainWindowService *watch = Services::mainWindow())
            watch->GesStatTimer().setEnabled(true);
    if (LogOnService *logOn = logOnService())
        if (std::find(stopped.begin(), stopped.end(), &logOn->LogOnTimer()) != stopped.end())
            logOn->LogOnTimer().setEnabled(true);
}

}  // namespace hvcontrol::access
