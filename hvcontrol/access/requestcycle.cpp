// The one request cycle, failure handler and status-frame drain of all command classes.
#include "requestcycle.h"
#include "requestpass.h"

#include "logging.h"

#include "cancom.h"
#include "ccommunication.h"
#include "prompt/prompt.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace hvcontrol::access {

namespace {
// GUI thread only, as the requests themselves.
int g_requestsUnderWay = 0;
struct UnderWay {
    UnderWay() { ++g_requestsUnderWay; }
    ~UnderWay() { --g_requestsUnderWay; }
    UnderWay(const UnderWay &) = delete;
    UnderWay &operator=(const UnderWay &) = delete;
};
}  // namespace

int CommandObject::requestsUnderWay() { return g_requestsUnderWay; }

namespace {
// The pause of a silent retry before its repeat.
constexpr std::chrono::milliseconds kRetryPause{10};

// The checks of the read cycle on an answer (bytes beyond its length cleared): long enough, echoing the request's
// first byte, and accepted by the read's own check.
bool answersRead(const CanMsg &request, const CanMsg &answer, uint8_t minLength,
                 const std::function<bool(const CanMsg &, const CanMsg &)> &accept)
{
    return answer.len >= minLength && answer.data[0] == request.data[0] && (!accept || accept(request, answer));
}

// What a request reads: its first byte, and for an object command (first byte below 0x80) the object its second
// byte names, which the answer names again. Answers carry no sequence number: the answers to two requests of one
// item of a module are alike.
struct Item {
    uint8_t first = 0;
    uint8_t object = 0;  // 0 for a command of no object
    bool operator==(const Item &) const = default;
};
Item itemOf(const CanMsg &m) { return {m.data[0], !(m.data[0] & 0x80) && m.len > 1 ? m.data[1] : uint8_t(0)}; }

// A queued frame that answers the owed read: on the read's identifier with bit 0 clear, and, for an object
// command (first byte below 0x80), naming the same object, as the library matches an answer it waits for.
bool answersOwed(const CommandObject::OwedAnswer &owed, uint16_t idWord, const CanMsg &frame)
{
    if ((idWord & 0x7FF) != (owed.idWord & 0x7FE))
        return false;
    if (itemOf(frame) != itemOf(owed.request))
        return false;
    return answersRead(owed.request, frame, owed.minLength, owed.accept);
}
}  // namespace

namespace {
// GUI thread only: the open passes, innermost last. Each scope belongs to the event loop it was opened in;
// a pass opened in a deeper (modal) loop opens a scope of its own.
struct PassScope {
    int loopLevel;
    RequestPass::Asking asking;
    // The modules the user gave up on inside the pass (Abort), or that failed a quiet read.
    std::vector<const CommandObject *> aborted = {};
    unsigned unanswered = 0;  // reads that went unanswered inside the pass
    // The last "Communication error!" box answered inside the pass (BoxAbort, BoxIgnore, BoxRetry; Count for none)
    // and the module it asked about: the answer stands for every other module of the pass.
    HealthEvent answer = HealthEvent::Count;
    uint16_t answeredKey = 0;
    // The items of the pass's requests that went unanswered, by module. A module answering later than a read waits
    // (300 ms) hands a later read of the same item the answer to the earlier request: after the pass's box was
    // answered Abort or Ignore, such an answer proves nothing for a module out of answering, and the box's answer
    // stands until the pass ends; an answer to an item not unanswered in the pass is the module's own.
    struct MissedItem {
        uint16_t key;
        Item item;
        bool operator==(const MissedItem &) const = default;
    };
    std::vector<MissedItem> missed = {};
    // The modules a request went out to in the pass, and the objects a write that reads nothing back went to while
    // their module did not answer and that the pass has not asked since: a user's command reads each once at its end.
    std::vector<uint16_t> asked = {};
    std::vector<CommandObject *> writtenUnasked = {};
};
std::vector<PassScope> g_passScopes;

int eventLoopLevel()
{
    QThread *thread = QThread::currentThread();
    return thread ? thread->loopLevel() : 0;
}

// The scope of the pass open in the running event loop, if any.
PassScope *currentScope()
{
    if (g_passScopes.empty() || g_passScopes.back().loopLevel != eventLoopLevel())
        return nullptr;
    return &g_passScopes.back();
}
}  // namespace

RequestPass::RequestPass(Asking asking)
{
    if (asking == Asking::Ask && currentScope())
        return;  // part of the pass that is open in this loop
    g_passScopes.push_back({eventLoopLevel(), asking});
    m_opened = true;
}

RequestPass::~RequestPass()
{
    if (!m_opened)
        return;
    readBackWrites();
    g_passScopes.pop_back();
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

// The state of the bus (the health table's BusLost and BusBack): set when the user answered a box while the bus
// status was not "OK", cleared by the next answer of any module. While it is set, nothing takes the frames sent:
// every module is drawn not answering and a read that fails gives its module up at once, quietly (QuietRead).
// Read by refresh workers as well.
std::atomic<bool> g_busLost{false};
// Set when the user answered a box Abort or Ignore, cleared by the next answer of any module. A bus whose
// status still read "OK" at that answer (an adapter that rejoined a bus where nobody is, whose frames are not
// judged yet) is lost as well once its status says so at a later failure.
std::atomic<bool> g_gaveUpSinceAnswer{false};
// "Communication error!" boxes open now (GUI thread): a read of another module that fails meanwhile gives its
// module up quietly, so that one lost bus asks once.
std::atomic<int> g_boxesOpen{0};

// The reads that went unanswered, by module: an answer to one of them that a drain finds before the module's
// next request proves the module alive (a module that answers after the time-out). Any thread.
struct OwedRead {
    uint16_t key;     // the module's health key
    uint16_t idWord;  // the request's identifier word
    Item item;
};
std::mutex g_owedMutex;
std::vector<OwedRead> g_owed;

void forgetOwed(uint16_t key)
{
    std::lock_guard lock(g_owedMutex);
    std::erase_if(g_owed, [key](const OwedRead &o) { return o.key == key; });
}

// The module whose unanswered read this frame answers; the read is then no longer owed.
std::optional<uint16_t> takeOwed(uint16_t idWord, const CanMsg &frame)
{
    std::lock_guard lock(g_owedMutex);
    for (auto it = g_owed.begin(); it != g_owed.end(); ++it) {
        if ((idWord & 0x7FF) != (it->idWord & 0x7FE) || frame.len < (it->item.first & 0x80 ? 1 : 2) ||
            itemOf(frame) != it->item)
            continue;
        const uint16_t key = it->key;
        g_owed.erase(it);
        return key;
    }
    return std::nullopt;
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

void setBusLost(bool lost)
{
    if (g_busLost.exchange(lost) == lost)
        return;
    // The table's BusLost / BusBack: every module is drawn as the bus is; a silent module is given up on, so that a
    // dead bus asks no box per watch period.
    for (uint16_t key : watchedKeys())
        applyHealth(key, lost ? HealthEvent::BusLost : HealthEvent::BusBack);
    tellHealth(0, Tell::Map);
}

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
    if (!scope || scope->answer == HealthEvent::Count)
        return HealthEvent::Count;
    // An Abort ends the asking of its own module as well; after Ignore or Retry the module asked is asked as its
    // health says (its own box again, if the user's command meets it once more).
    if (scope->answer != HealthEvent::BoxAbort && scope->answeredKey == requestIdentifier())
        return HealthEvent::Count;
    return scope->answer;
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

Ask CommandObject::asking() const { return healthStep(health(), readEvent()).ask; }

bool CommandObject::leftAlone() const { return asking() == Ask::Keep; }

void CommandObject::noteOwed(uint16_t idWord, const CanMsg &request)
{
    const uint16_t key = requestIdentifier();
    std::lock_guard lock(g_owedMutex);
    std::erase_if(g_owed, [key](const OwedRead &o) { return o.key == key; });
    g_owed.push_back({key, idWord, itemOf(request)});
}

void CommandObject::noteAsked()
{
    PassScope *scope = currentScope();
    if (!scope)
        return;
    const uint16_t key = requestIdentifier();
    if (std::find(scope->asked.begin(), scope->asked.end(), key) == scope->asked.end())
        scope->asked.push_back(key);
    std::erase_if(scope->writtenUnasked, [key](const CommandObject *o) { return o->requestIdentifier() == key; });
}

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
    const HealthEvent event = readEvent();
    if (healthStep(health(), event).ask != Ask::Keep)  // a request went out and was not answered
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


uint16_t CommandObject::requestIdentifier() const { return identifierWord(Services::canLine(), m_identifier); }

uint16_t CommandObject::GetIdentifier() const
{
    const uint16_t word = requestIdentifier();
    return m_identifierUse == IdentifierUse::AsAnnounced ? uint16_t(word | (m_identifier & 1)) : word;
}

void CommandObject::LogOnOff(uint8_t state)
{
    m_logOn = state;
    if (!Communication || !Communication->LogOnOff)
        return;
    TimeText time;
    presetTime(time);
    Communication->LogOnOff(GetIdentifier(), state, time);
}

void CommandObject::send(uint8_t flags, const CanMsg &msg, TimeText *sentAt)
{
    if (!Communication || !Communication->Write2Can)
        return;
    CanMsg copy = msg;
    // Always a fresh zero time: the PCAN library reads any other text as a delay before sending.
    TimeText time;
    presetTime(time);
    Communication->Write2Can(uint16_t(requestIdentifier() | (flags & 0x03)), &copy, time);
    if (sentAt)
        copyTime(*sentAt, sizeof(TimeText), time);
    // Nothing comes back to tell whether a module that did not answer took it: the user's command owes it one read
    // at its end, unless the command asks the module itself.
    if (healthStep(health(), HealthEvent::WriteOnly).ask != Ask::ReadBack || !RequestPass::command())
        return;
    PassScope *scope = currentScope();
    const uint16_t key = requestIdentifier();
    if (scope && std::find(scope->asked.begin(), scope->asked.end(), key) == scope->asked.end() &&
        std::none_of(scope->writtenUnasked.begin(), scope->writtenUnasked.end(),
                     [key](const CommandObject *o) { return o->requestIdentifier() == key; }))
        scope->writtenUnasked.push_back(this);
}

void CommandObject::drainBeforeRequest(DrainFor drain, OwedAnswer *owed)
{
    if (drain == DrainFor::None)
        return;
    CommandObject *owner = this;
    if (drain == DrainFor::Window && m_links.drainWindow) {
        // The window may show no module yet; the drain then runs on this object's behalf.
        if (ModuleWindowService *window = Services::moduleWindow(m_links.drainWindow(*this)))
            if (CommandObject *shown = window->GetModule())
                owner = shown;
    }
    uint16_t idWord = 0;
    CanMsg scratch{};
    owner->drainFrames(owner, idWord, scratch, owed);
}

bool CommandObject::takeOwedAnswer(uint16_t idWord, const CanMsg &request, uint8_t minLength,
                                   const std::function<bool(const CanMsg &, const CanMsg &)> &accept, DrainFor drain,
                                   CanMsg &msg, TimeText &time)
{
    OwedAnswer owed{idWord, request, minLength, accept};
    drainBeforeRequest(drain == DrainFor::None ? DrainFor::Self : drain, &owed);
    if (!owed.taken)
        return false;
    forgetOwed(requestIdentifier());
    msg = owed.answer;
    copyTime(time, sizeof(TimeText), owed.time);
    return true;
}

bool CommandObject::requestOnce(uint8_t flags, CanMsg &msg, TimeText &time, DrainFor drain, uint8_t minAnswerLength,
                                const std::function<bool(const CanMsg &, const CanMsg &)> &accept, bool repeat)
{
    const CanMsg requestMsg = msg;
    const uint8_t minLength = minAnswerLength < 1 ? 1 : minAnswerLength;
    const Ask ask = asking();
    if (ask == Ask::Keep)
        return false;  // nothing is sent; the failure handling that follows neither retries nor asks
    const uint16_t idWord = uint16_t(requestIdentifier() | (flags & 0x03));
    bool ok = false;
    if (repeat) {
        // A module that answers a little after the time-out: its answer to the attempt before is due about now.
        // Dropped by this drain, the repeat would wait in vain for its own late answer, and so would each
        // repeat after it.
        ok = takeOwedAnswer(idWord, requestMsg, minLength, accept, drain, msg, time);
    } else {
        drainBeforeRequest(drain);
    }
    if (!ok) {
        if (!Communication || !Communication->WriteReadfCan)
            return false;
        noteAsked();
        forgetOwed(requestIdentifier());  // the module's next request: an older answer proves nothing now
        presetTime(time);
        const auto sent = std::chrono::steady_clock::now();
        ok = Communication->WriteReadfCan(idWord, &msg, time) != 0;
        time[sizeof(TimeText) - 1] = '\0';
        if (ok) {
            sanitizeAnswer(msg);
            ok = answersRead(requestMsg, msg, minLength, accept);
        }
        if (!ok) {
            noteOwed(idWord, requestMsg);
            if (ask == Ask::Late || ask == Ask::BoxAtOnce) {
                // One request of a module that answers: its answer is awaited as long as the first silent repeat
                // would wait for it (the retry's pause and the time-out once more), so that this read judges a
                // module that answers late as the reads with retries do. So is the one request before a box at
                // once: a module given up on that answers again, late, is taken back, not asked about.
                const auto now = std::chrono::steady_clock::now();
                const auto until = now + (now - sent) + kRetryPause;
                do {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    ok = takeOwedAnswer(idWord, requestMsg, minLength, accept, drain, msg, time);
                } while (!ok && std::chrono::steady_clock::now() < until);
            }
            if (!ok)
                noteMissedItem(requestMsg);
        }
    }
    if (ok) {
        m_transferState = TransferDone;
        m_retryCount = 0;
        // It answers: every read path asks it as before. Unless the pass's box was answered Abort or Ignore, the
        // module is out of answering and this item went unanswered before in the pass: the answer may be the one to
        // that request.
        const bool stale = answerMayBeStale(requestMsg);
        if (stale)
            qCDebug(lcAccess, "answer on identifier 0x%03x to an item unanswered before in its pass: late",
                    unsigned(m_identifier));
        report(stale ? HealthEvent::AnswerLate : HealthEvent::AnswerOnTime);
        g_gaveUpSinceAnswer = false;
        setBusLost(false);  // and the bus takes frames
    }
    return ok;
}

bool CommandObject::request(uint8_t flags, CanMsg &msg, TimeText &time, DrainFor drain, uint8_t minAnswerLength,
                            const std::function<bool(const CanMsg &, const CanMsg &)> &accept)
{
    const CanMsg requestMsg = msg;
    const UnderWay underWay;
    if (leftAlone()) {
        // Its health says it is not asked by this read: the kept values stand.
        m_transferState = watchedState(health()) && !givenUp() ? TransferIgnored : TransferAborted;
        countUnanswered();
        return false;
    }
    bool repeat = false;
    do {
        if (!Communication || !Communication->WriteReadfCan) {
            drainBeforeRequest(drain);
            // No library bound yet (nothing to ask about): the read fails quietly.
            m_transferState = TransferIgnored;
            countUnanswered();
            return false;
        }
        msg = requestMsg;
        if (requestOnce(flags, msg, time, drain, minAnswerLength, accept, repeat))
            return true;
        HandleCommError();
        repeat = true;
    } while (m_transferState == TransferRetry);
    return false;
}

void CommandObject::HandleCommError()
{
    const UnderWay underWay;
    if (leftAlone()) {
        m_transferState = watchedState(health()) && !givenUp() ? TransferIgnored : TransferAborted;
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
    // The answer stands for every other module of the pass.
    if (PassScope *scope = currentScope()) {
        scope->answer = answer == platform::Abort    ? HealthEvent::BoxAbort
                        : answer == platform::Retry ? HealthEvent::BoxRetry
                                                    : HealthEvent::BoxIgnore;
        scope->answeredKey = requestIdentifier();
    }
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

bool readQueuedFrame(uint16_t &idWord, CanMsg &msg, TimeText &time)
{
    if (!Communication || !Communication->ReadfBuff || !Communication->ReadfCan)
        return false;
    const uint16_t lineWord = uint16_t(Services::canLine() << 12);
    idWord = lineWord;
    msg = CanMsg{};
    presetTime(time);
    if (Communication->ReadfBuff(&idWord, &msg, time))
        return true;
    idWord = lineWord;
    return Communication->ReadfCan(&idWord, &msg, time) != 0;
}

namespace {
std::mutex g_keptMutex;
std::deque<std::pair<uint16_t, CanMsg>> g_kept;
// More modules than a CAN line can address.
constexpr size_t kMostKept = 64;
}  // namespace

bool isQueuedAnnouncement(uint16_t idWord, const CanMsg &msg)
{
    // On a module identifier (bit 9 set; bit 0 as the module announces) without the page bit: the 16-bit
    // families' error-threshold answer has the same bytes and comes on the page-2 read identifier.
    return msg.len == 3 && msg.data[0] == 0xD8 && (idWord & 0x206) == 0x200;
}

bool keepIfAnnouncement(uint16_t idWord, const CanMsg &msg)
{
    if (!isQueuedAnnouncement(idWord, msg))
        return false;
    std::lock_guard lock(g_keptMutex);
    const auto same = std::find_if(g_kept.begin(), g_kept.end(), [&](const auto &k) { return k.first == idWord; });
    if (same != g_kept.end())
        same->second = msg;
    else if (g_kept.size() < kMostKept)
        g_kept.emplace_back(idWord, msg);
    return true;
}

void forgetKeptAnnouncement(uint16_t idWord)
{
    std::lock_guard lock(g_keptMutex);
    // The same line and address, whatever bit 0 says.
    std::erase_if(g_kept, [idWord](const auto &k) { return (k.first & 0xF7F8) == (idWord & 0xF7F8); });
}

bool takeKeptAnnouncement(uint16_t &idWord, CanMsg &msg)
{
    std::lock_guard lock(g_keptMutex);
    if (g_kept.empty())
        return false;
    idWord = g_kept.front().first;
    msg = g_kept.front().second;
    g_kept.pop_front();
    return true;
}

bool announcementKept()
{
    std::lock_guard lock(g_keptMutex);
    return !g_kept.empty();
}

void forgetKeptAnnouncements()
{
    std::lock_guard lock(g_keptMutex);
    g_kept.clear();
}

namespace {
// One routed identifier: written on the GUI thread, read by refresh workers' drains.
std::atomic<uint32_t> g_route{0};  // identifier << 16 | 1, 0 for none
std::atomic<CommandObject::FrameHandler> g_routeHandler{nullptr};
}  // namespace

void CommandObject::routeFrames(uint16_t idWord, FrameHandler handler)
{
    g_route = 0;
    g_routeHandler = handler;
    if (handler)
        g_route = uint32_t(idWord) << 16 | 1;
}

void CommandObject::DrainStatusFrames(CommandObject *onBehalf, uint16_t &idWord, CanMsg &msg)
{
    drainFrames(onBehalf, idWord, msg, nullptr);
}

void CommandObject::drainFrames(CommandObject *onBehalf, uint16_t &idWord, CanMsg &msg, OwedAnswer *owed)
{
    const CommandObject &drained = onBehalf ? *onBehalf : *this;
    if (!Communication || !Communication->ReadfBuff || !Communication->ReadfCan)
        return;
    for (int n = 0; n < kMaxDrainFrames; ++n) {
        uint16_t id = 0;
        CanMsg frame{};
        TimeText time;
        if (!readQueuedFrame(id, frame, time))
            return;
        time[sizeof(TimeText) - 1] = '\0';
        sanitizeAnswer(frame);
        idWord = id;
        msg = frame;
        if (owed && answersOwed(*owed, id, frame)) {
            owed->answer = frame;
            copyTime(owed->time, sizeof(TimeText), time);
            owed->taken = true;
            return;  // what follows stays queued for the next drain
        }
        // The late answer of another read: its module answers, a little after the time-out.
        if (id & 0x200)
            if (const std::optional<uint16_t> late = takeOwed(id, frame)) {
                reportFor(*late, HealthEvent::AnswerLate);
                continue;
            }
        const uint32_t route = g_route;
        const FrameHandler routed = route && (id & 0x7FF) == (route >> 16 & 0x7FF) ? g_routeHandler.load() : nullptr;
        // Bit 9 clear marks a frame a module sent on its own; 0xC0 first makes it a status report.
        if (!(id & 0x200) && frame.len >= 2 && frame.data[0] == 0xC0)
            showWarnings(drained, id, frame);
        else if (routed)
            routed(id, frame, time);
        else if (keepIfAnnouncement(id, frame))
            continue;
        else if (m_links.otherFrame)
            m_links.otherFrame(id, frame, time);
    }
}

void CommandObject::showWarnings(const CommandObject &drained, uint16_t idWord, const CanMsg &msg)
{
    const QString address = QString::number(moduleAddress(idWord));
    const uint8_t s = msg.data[1];
    const uint8_t t = msg.data[2];  // 0 when the report carried no second byte
    bool previousApplied = false;
    for (const StatusWarning &w : m_links.warnings) {
        const uint8_t value = w.byte == StatusWarning::Byte::S ? s : t;
        bool applies = (((value & w.bit) != 0) == w.whenSet);
        if (w.onlyIfPreviousSkipped && previousApplied)
            applies = false;
        if (applies && w.onlyIf && !w.onlyIf(drained))
            applies = false;
        previousApplied = applies;
        if (!applies || !m_links.labelWindows)
            continue;
        for (ModuleWindowId id : m_links.labelWindows(w.label, drained))
            if (ModuleWindowService *window = Services::moduleWindow(id))
                window->setStatusLabel1(w.text + address, warningColour());
    }
}

}  // namespace hvcontrol::access
