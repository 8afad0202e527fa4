// The registry of the bus pollers and the pause that holds them.
#include "pollers.h"

#include <QObject>
#include <QTimer>
#include <algorithm>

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
}

void PollerPause::resume() { end(true); }

void PollerPause::release() { end(false); }

void PollerPause::end(bool restart)
{
    if (!m_open)
        return;
    State &s = state();
    m_open = false;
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
