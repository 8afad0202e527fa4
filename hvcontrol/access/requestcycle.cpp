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
// The checks of the read cycle on an answer (bytes beyond its length cleared): long enough, echoing the request's
// first byte, and accepted by the read's own check.
bool answersRead(const CanMsg &request, const CanMsg &answer, uint8_t minLength,
                 const std::function<bool(const CanMsg &, const CanMsg &)> &accept)
{
    return answer.len >= minLength && answer.data[0] == request.data[0] && (!accept || accept(request, answer));
}

// A queued frame that answers the owed read: on the read's identifier with bit 0 clear, and, for an object
// command (first byte below 0x80), naming the same object, as the library matches an answer it waits for.
bool answersOwed(const CommandObject::OwedAnswer &owed, uint16_t idWord, const CanMsg &frame)
{
    if ((idWord & 0x7FF) != (owed.idWord & 0x7FE))
        return false;
    if (!(owed.request.data[0] & 0x80) && frame.data[1] != owed.request.data[1])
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
    // The modules whose box the user answered Ignore inside the pass.
    std::vector<const CommandObject *> ignored = {};
    unsigned unanswered = 0;  // reads that went unanswered inside the pass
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
    if (m_opened)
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

bool RequestPass::quiet()
{
    const PassScope *scope = currentScope();
    return scope && scope->asking == Asking::Quiet;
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

namespace {
void markIn(std::vector<const CommandObject *> PassScope::*list, const CommandObject *object)
{
    if (PassScope *scope = currentScope())
        if (std::find((scope->*list).begin(), (scope->*list).end(), object) == (scope->*list).end())
            (scope->*list).push_back(object);
}

bool ignoredInPass(const CommandObject *object)
{
    const PassScope *scope = currentScope();
    return scope && std::find(scope->ignored.begin(), scope->ignored.end(), object) != scope->ignored.end();
}

// A module that answers again in the pass asks as before when it fails once more.
void forgetIgnored(const CommandObject *object)
{
    if (PassScope *scope = currentScope())
        std::erase(scope->ignored, object);
}
}  // namespace

void RequestPass::markAborted(const CommandObject *object) { markIn(&PassScope::aborted, object); }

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

// Set when the user answered a box while the bus status was not "OK", cleared by the next answer of any module:
// while it is set, nothing takes the frames sent, and a read that fails gives its module up at once, quietly.
// Read by refresh workers as well.
std::atomic<bool> g_busLost{false};
// Set when the user answered a box Abort or Ignore, cleared by the next answer of any module. A bus whose
// status still read "OK" at that answer (an adapter that rejoined a bus where nobody is, whose frames are not
// judged yet) is lost as well once its status says so at a later failure.
std::atomic<bool> g_gaveUpSinceAnswer{false};
// "Communication error!" boxes open now (GUI thread): a read of another module that fails meanwhile gives its
// module up quietly, so that one lost bus asks once.
std::atomic<int> g_boxesOpen{0};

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

bool CommandObject::waitsInBootLoader() const
{
    // The firmware loaders keep what they left in boot loaders on the GUI thread, where reads run.
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return false;
    const MainWindowService *main = Services::mainWindow();
    return main && main->waitsInBootLoader(requestIdentifier());
}

bool CommandObject::watched() const { return m_givenUp || waitsInBootLoader(); }

bool CommandObject::leftAlone() const
{
    if (waitsInBootLoader())
        return true;
    return m_givenUp && !RequestPass::quiet() && !RequestPass::command();
}

void CommandObject::giveUp() { m_givenUp = true; }

void CommandObject::countUnanswered()
{
    ++m_unanswered;
    if (PassScope *scope = currentScope())
        ++scope->unanswered;
}

void CommandObject::readUnanswered()
{
    countUnanswered();
    if (RequestPass::quiet() || g_busLost)
        m_givenUp = true;
}

std::vector<CommandObject *> CommandObject::givenUpObjects()
{
    std::lock_guard lock(g_objectsMutex);
    std::vector<CommandObject *> out;
    for (CommandObject *o : liveObjects())
        if (o->m_givenUp)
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

bool CommandObject::requestOnce(uint8_t flags, CanMsg &msg, TimeText &time, DrainFor drain, uint8_t minAnswerLength,
                                const std::function<bool(const CanMsg &, const CanMsg &)> &accept, bool repeat)
{
    const CanMsg requestMsg = msg;
    const uint8_t minLength = minAnswerLength < 1 ? 1 : minAnswerLength;
    if (leftAlone())
        return false;  // nothing is sent; the failure handling that follows neither retries nor asks
    const uint16_t idWord = uint16_t(requestIdentifier() | (flags & 0x03));
    bool ok = false;
    if (repeat) {
        // A module that answers a little after the time-out: its answer to the attempt before is due about now.
        // Dropped by this drain, the repeat would wait in vain for its own late answer, and so would each
        // repeat after it.
        OwedAnswer owed{idWord, requestMsg, minLength, accept};
        drainBeforeRequest(drain == DrainFor::None ? DrainFor::Self : drain, &owed);
        if (owed.taken) {
            msg = owed.answer;
            copyTime(time, sizeof(TimeText), owed.time);
            ok = true;
        }
    } else {
        drainBeforeRequest(drain);
    }
    if (!ok) {
        if (!Communication || !Communication->WriteReadfCan)
            return false;
        presetTime(time);
        ok = Communication->WriteReadfCan(idWord, &msg, time) != 0;
        time[sizeof(TimeText) - 1] = '\0';
        if (ok) {
            sanitizeAnswer(msg);
            ok = answersRead(requestMsg, msg, minLength, accept);
        }
    }
    if (ok) {
        m_transferState = TransferDone;
        m_retryCount = 0;
        m_givenUp = false;  // it answers again: every read path asks it as before
        forgetIgnored(this);
        g_busLost = false;  // and the bus takes frames
        g_gaveUpSinceAnswer = false;
    }
    return ok;
}

bool CommandObject::request(uint8_t flags, CanMsg &msg, TimeText &time, DrainFor drain, uint8_t minAnswerLength,
                            const std::function<bool(const CanMsg &, const CanMsg &)> &accept)
{
    const CanMsg requestMsg = msg;
    const UnderWay underWay;
    if (RequestPass::aborted(this) || leftAlone()) {
        // The user gave up on this module in this pass or before, or it waits in its boot loader: the kept
        // values stand, nothing is asked.
        m_transferState = TransferAborted;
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
    if (RequestPass::aborted(this) || leftAlone()) {
        m_transferState = TransferAborted;
        countUnanswered();
        return;
    }
    // The watch on a module given up on, any read but the user's own command while the bus is lost, and any
    // read but the user's command while another module's box is open: one request, no silent retry, no box,
    // nothing stopped; the module is given up on and its kept values stand as after Abort.
    if (!g_busLost && g_gaveUpSinceAnswer && busStatus() != QLatin1String("OK"))
        g_busLost = true;
    if (RequestPass::quiet() || (!RequestPass::command() && (g_busLost || g_boxesOpen > 0))) {
        m_transferState = TransferAborted;
        m_givenUp = true;
        countUnanswered();
        RequestPass::markAborted(this);
        qCDebug(lcAccess, "no answer on identifier 0x%03x: given up on quietly", unsigned(m_identifier));
        return;
    }
    // The user ignored this module's failure earlier in the pass: each further read of the pass is one request,
    // without a silent retry or another box, so that one pass over a silent module (a window's tick reading
    // every channel) asks once, not once per item. What it answers is still taken.
    if (ignoredInPass(this)) {
        m_transferState = TransferIgnored;
        m_retryCount = 0;
        countUnanswered();
        return;
    }
    if (m_retryCount <= 3) {
        m_transferState = TransferRetry;
        ++m_retryCount;
        qCDebug(lcAccess, "no answer on identifier 0x%03x, retry %d", unsigned(m_identifier), m_retryCount);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::yield();
        return;
    }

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
    std::vector<ModuleWindowId> stoppedWindows;
    if (m_links.refreshWindows)
        for (ModuleWindowId id : m_links.refreshWindows(*this))
            if (ModuleWindowService *window = Services::moduleWindow(id)) {
                const size_t before = stopped.size();
                stop(&window->TimerHVChRefresh());
                if (stopped.size() > before)
                    stoppedWindows.push_back(id);
            }
    MainWindowService *main = Services::mainWindow();
    const bool statusWatchRan = main && main->GesStatTimer().isEnabled();
    if (main)
        stop(&main->GesStatTimer());
    for (DialogTimerId id : m_links.dialogTimers)
        stop(Services::dialogTimer(id));
    if (m_links.extraTimers)
        for (TimerControl *timer : m_links.extraTimers())
            stop(timer);

    if (main)
        main->setStatLabel3(busStatus(), m_links.busStatusRed ? std::optional<QColor>(warningColour()) : std::nullopt);

    qCDebug(lcAccess, "no answer on identifier 0x%03x after the retries: asking", unsigned(m_identifier));
    ++g_boxesOpen;
    const unsigned answer = platform::messageBox(QStringLiteral("Communication error!"), QString(),
                                                 platform::Abort | platform::Retry | platform::Ignore);
    --g_boxesOpen;
    if (answer == platform::Retry) {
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
    if (answer == platform::Abort) {
        // The retry count stays spent: the next failure asks again at once, though not in this pass. Given up on:
        // only the watch and the user's own commands ask it until it answers.
        m_transferState = TransferAborted;
        RequestPass::markAborted(this);
        giveUp();
    } else {
        m_transferState = TransferIgnored;
        m_retryCount = 0;
        markIn(&PassScope::ignored, this);
    }
    // A bus that no longer takes frames answers for no module: until any module answers, the first failed read of
    // each module but in the user's command gives it up, without a box.
    if (busStatus() != QLatin1String("OK"))
        g_busLost = true;
    // Abort or Ignore: the windows stay stopped and say so; the general-status watch and the log-on scan go on, so
    // that the status line, the map and those windows come back by themselves once the module answers again.
    // (Looked up again: the box ran a nested loop.)
    for (ModuleWindowId id : stoppedWindows)
        if (ModuleWindowService *window = Services::moduleWindow(id))
            window->refreshStoppedAfterAbort();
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
