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
    g_passScopes.back().began = healthAnswers();
    m_opened = true;
}

RequestPass::~RequestPass()
{
    if (!m_opened)
        return;
    readBackWrites();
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
    // A loss a miss opens is dated from the start of the reader's visit (the passes are the GUI thread's).
    const QCoreApplication *app = QCoreApplication::instance();
    const PassScope *scope = app && QThread::currentThread() == app->thread() ? currentScope() : nullptr;
    const Health before = healthOf(idWord);
    const HealthStep step = scope ? applyHealth(idWord, event, scope->began) : applyHealth(idWord, event);
    if (step.next != before)
        qCDebug(lcAccess, "identifier word 0x%04x: %s -> %s (%s)%s", unsigned(idWord), healthName(before),
                healthName(step.next), healthEventName(event), inLoss(idWord) ? ", in a loss" : "");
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
    // The pass's box stands for the module it asked about, and for a user's command for every module of the command;
    // any other module of another reader's pass takes its own loss's answer.
    if (scope && scope->answer != HealthEvent::Count &&
        (scope->answeredKey == requestIdentifier() || RequestPass::command())) {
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
    // The answer of the module's loss stands for every reader but the user's own command, which asks.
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
    if (ask != Ask::Once && ask != Ask::Late)
        return ask;
    // One visit, one verdict: a read without a box does not ask a module that missed in this pass again.
    if (const PassScope *scope = currentScope();
        scope && std::find(scope->missedKeys.begin(), scope->missedKeys.end(), requestIdentifier()) !=
                     scope->missedKeys.end())
        return Ask::Keep;
    // The map's paints glance at the modules out of answering in turn, one wait a second for all of them: within a
    // second of a request that went unanswered, the module may still send that answer (a glance meeting it would take
    // a module answering far past any wait back), and however many modules are lost, pointer moves wait on one of
    // them at a time. The watch asks each once a period, and so brings back any that answers again.
    if (ask == Ask::Once && RequestPass::paint() && !glanceInTurn(requestIdentifier()))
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
        reportMiss(event);
}

void CommandObject::reportMiss(HealthEvent reading)
{
    // The first miss of a visit is the visit's verdict; what else the visit meets of the module is no second one.
    if (PassScope *scope = currentScope()) {
        const uint16_t key = requestIdentifier();
        if (std::find(scope->missedKeys.begin(), scope->missedKeys.end(), key) != scope->missedKeys.end())
            return;
        scope->missedKeys.push_back(key);
    }
    report(missEvent(reading));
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

namespace {
// A box's answer, Abort or Ignore, taken by a module: its own box's, or its loss's.
void takeAnswer(CommandObject &o, bool abort, uint32_t &transferState)
{
    transferState = abort ? TransferAborted : TransferIgnored;
    if (abort)
        RequestPass::markAborted(&o);
    o.report(abort ? HealthEvent::BoxAbort : HealthEvent::BoxIgnore);
}
}  // namespace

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
    // A read that would ask the box (the general-status tick, a window's refresh) meets a module that answered until
    // now, of a loss whose box was answered: it judges it as thoroughly as that read would, with the silent retries,
    // and then the loss's answer stands for it as its own box's would. Such a read never leaves a lost module drawn
    // good until a later visit.
    const HealthEvent standing = passAnswer();
    if (event == HealthEvent::QuietRead && standing != HealthEvent::Count && drawnAnswering(health()) && !g_busLost &&
        g_boxesOpen == 0 && !RequestPass::paint() && !RequestPass::watch() && !RequestPass::command()) {
        if (m_retryCount <= 3) {
            m_transferState = TransferRetry;
            ++m_retryCount;
            std::this_thread::sleep_for(kRetryPause);
            return;
        }
        m_retryCount = 0;
        countUnanswered();
        if (PassScope *scope = currentScope())
            scope->missedKeys.push_back(requestIdentifier());
        takeAnswer(*this, standing == HealthEvent::BoxAbort, m_transferState);
        qCDebug(lcAccess, "no answer on identifier 0x%03x after the retries: its loss's answer stands",
                unsigned(m_identifier));
        return;
    }
    if (ask != Ask::Box && ask != Ask::BoxAtOnce) {
        m_transferState = TransferAborted;
        countUnanswered();
        reportMiss(event);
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
        main->setStatLabel3(statusAtBox, statusAtBox == QLatin1String("OK") ? QColor(Qt::black) : warningColour());
    // A bus that takes no frames is lost from the moment its box opens: every module is drawn so while it is open.
    const bool lostAtBox = statusAtBox != QLatin1String("OK") && !g_busLost;
    if (lostAtBox)
        setBusLost(true);

    qCDebug(lcAccess, "no answer on identifier 0x%03x after the retries: asking", unsigned(m_identifier));
    ++g_boxesOpen;
    const unsigned answer = platform::messageBox(QStringLiteral("Communication error!"), QString(),
                                                 platform::Abort | platform::Retry | platform::Ignore);
    --g_boxesOpen;
    // The answer stands for the rest of the pass and for the module's loss.
    const HealthEvent answered = answer == platform::Abort   ? HealthEvent::BoxAbort
                                 : answer == platform::Retry ? HealthEvent::BoxRetry
                                                             : HealthEvent::BoxIgnore;
    if (PassScope *scope = currentScope()) {
        scope->answer = answered;
        scope->answeredKey = requestIdentifier();
    }
    // The answer is the loss's: it stands at once for the loss's modules met before the box (those out of answering),
    // and for each of its modules until that one answers again.
    for (uint16_t key : answerLoss(requestIdentifier(), answered))
        if (watchedState(healthOf(key)))
            reportFor(key, answer == platform::Abort ? HealthEvent::MissedAfterAbort : HealthEvent::MissedAfterIgnore);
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
    takeAnswer(*this, answer == platform::Abort, m_transferState);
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
