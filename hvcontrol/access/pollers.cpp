// The registry of the bus pollers and the pause that holds them.
#include "pollers.h"

#include "logging.h"

#include "prompt/prompt.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>

namespace hvcontrol::access {

namespace {

struct State {
    std::vector<Poller *> pollers;
    std::vector<PollerPause *> open;
    // Stopped by pauses that ended while another was open, or held back at their entry: resumed with the
    // last pause.
    std::vector<Poller *> waiting;
    // Pollers stopped by a pause or held back, whichever pause: each is stopped and resumed once.
    std::vector<Poller *> held;
};

// Never destroyed: pollers that are themselves statics (or owned by one) may unregister after this file's
// statics have gone at exit.
State &state()
{
    static State *const s = new State;
    return *s;
}

// The gate (pollers.h): pauses shut, refusals, a user to be told; any thread.
std::atomic<int> g_pausesShut{0};
std::atomic<unsigned> g_refused{0};
std::atomic<bool> g_userToBeTold{false};

// The loop levels the holder's Owns of this thread reach, innermost last.
struct OwnReach {
    int lowest;
    int highest;
};
thread_local std::vector<OwnReach> t_owns;

int loopLevel()
{
    QThread *thread = QThread::currentThread();
    return thread ? thread->loopLevel() : 0;
}

// Tells the user of the commands the gate refused, once no pause is open (GUI thread, from its event loop).
void tellUserWhenNoPause()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !g_userToBeTold)
        return;
    QMetaObject::invokeMethod(
        app,
        [] {
            if (PollerPause::active() || !g_userToBeTold.exchange(false))
                return;
            platform::messageBox(QStringLiteral("A command was not sent to the modules: the bus was held by another "
                                                "task (a profile, a firmware update or a service dialog) while it "
                                                "was given. Give the command again."),
                                 QStringLiteral("ovradesk"), platform::Ok, platform::PromptIcon::Warning);
        },
        Qt::QueuedConnection);
}

void erase(std::vector<Poller *> &v, const Poller *p) { v.erase(std::remove(v.begin(), v.end(), p), v.end()); }

bool contains(const std::vector<Poller *> &v, const Poller *p) { return std::find(v.begin(), v.end(), p) != v.end(); }

// A poll timer's registration; a child of its timer, so it goes with it. A pause does not stop the timer: its ticks
// read nothing while a pause is open, and whether it runs stays its owner's (stopped by its owner during a pause,
// it stays stopped; started, it reads once the last pause ends).
class TimerPoller : public QObject, public Poller {
public:
    TimerPoller(QTimer *timer, const QString &name, std::function<void()> tick)
        : QObject(timer), Poller(name), m_timer(timer), m_tick(std::move(tick))
    {
        QObject::connect(timer, &QTimer::timeout, this, [this] { turn(); });
    }
    bool running() const override { return m_timer->isActive() && !PollerPause::active(); }
    void turn() override
    {
        if (mayRead())
            m_tick();
    }

protected:
    bool hold() override { return false; }
    void resume() override {}
    void halt() override { m_timer->stop(); }

private:
    QTimer *m_timer;
    std::function<void()> m_tick;
};

}  // namespace

Poller::Poller(QString name) : m_name(std::move(name)) { state().pollers.push_back(this); }

Poller::~Poller() { forgo(); erase(state().pollers, this); }

void Poller::forgo()
{
    State &s = state();
    erase(s.waiting, this);
    erase(s.held, this);
    for (PollerPause *p : s.open)
        erase(p->m_stopped, this);
}

std::vector<Poller *> Poller::registered() { return state().pollers; }

bool Poller::mayRead()
{
    State &s = state();
    if (s.open.empty())
        return true;
    if (!contains(s.held, this) && hold()) {
        s.held.push_back(this);
        s.waiting.push_back(this);
    }
    return false;
}

PollerPause::PollerPause() { pause(); }

PollerPause::~PollerPause() { resume(); }

bool PollerPause::active() { return !state().open.empty(); }

void PollerPause::pause()
{
    if (m_open)
        return;
    State &s = state();
    m_open = true;
    s.open.push_back(this);
    // Holding one poller may end another (a window's worker joined): the registry is read afresh each time.
    for (size_t i = 0; i < s.pollers.size(); ++i) {
        Poller *p = s.pollers[i];
        if (!contains(s.held, p) && p->hold()) {
            s.held.push_back(p);
            m_stopped.push_back(p);
        }
    }
    // The pollers are held (a refresh worker joined): from here on only the holder sends.
    ++g_pausesShut;
}

void PollerPause::resume() { end(true); }

PollerPause::Own::Own(const PollerPause &pause, Reach reach) : m_reaches(pause.paused())
{
    if (!m_reaches)
        return;
    const int level = loopLevel();
    t_owns.push_back({level, reach == Reach::AndItsDialog ? level + 1 : level});
}

PollerPause::Own::~Own()
{
    if (m_reaches)
        t_owns.pop_back();
}

bool PollerPause::gateOpen()
{
    if (g_pausesShut.load() == 0)
        return true;
    const int level = loopLevel();
    return std::any_of(t_owns.begin(), t_owns.end(),
                       [level](const OwnReach &r) { return r.lowest <= level && level <= r.highest; });
}

bool PollerPause::pass(const char *what, uint16_t idWord)
{
    if (gateOpen())
        return true;
    ++g_refused;
    qCWarning(lcAccess, "%s on 0x%04x not sent: the bus is held by a pause and this is not its holder", what,
              unsigned(idWord));
    return false;
}

unsigned PollerPause::refusedSends() { return g_refused; }

void PollerPause::tellUserOfRefusedCommand()
{
    g_userToBeTold = true;
    if (!active())
        tellUserWhenNoPause();
}

void PollerPause::release() { end(false); }

void PollerPause::end(bool restart)
{
    if (!m_open)
        return;
    State &s = state();
    m_open = false;
    --g_pausesShut;
    s.open.erase(std::remove(s.open.begin(), s.open.end(), this), s.open.end());
    std::vector<Poller *> stopped;
    stopped.swap(m_stopped);
    if (!restart) {
        for (Poller *p : stopped)
            erase(s.held, p);
        // The program ends: what runs through the pause (the poll timers) stops as well.
        for (size_t i = 0; i < s.pollers.size(); ++i)
            s.pollers[i]->halt();
    } else
        s.waiting.insert(s.waiting.end(), stopped.begin(), stopped.end());
    if (!s.open.empty())
        return;
    tellUserWhenNoPause();
    // The last pause: everything the pauses stopped or held back runs again. A poller resumed may open a
    // nested loop in which another goes: each is taken off the list before it resumes.
    while (s.open.empty() && !s.waiting.empty()) {
        Poller *p = s.waiting.front();
        s.waiting.erase(s.waiting.begin());
        erase(s.held, p);
        p->resume();
    }
}

void BusSender::send(std::function<void()> work)
{
    m_work = std::move(work);
    turn();
}

void BusSender::turn()
{
    if (!m_work || !mayRead())
        return;
    const std::function<void()> work = std::move(m_work);
    m_work = nullptr;
    work();
}

QTimer *createPollTimer(QObject *parent, const QString &name, int intervalMs, std::function<void()> tick)
{
    auto *timer = new QTimer(parent);
    timer->setObjectName(name);
    timer->setInterval(intervalMs);
    new TimerPoller(timer, parent && !parent->objectName().isEmpty() ? parent->objectName() + QLatin1String("::") + name : name,
                    std::move(tick));
    return timer;
}

}  // namespace hvcontrol::access
