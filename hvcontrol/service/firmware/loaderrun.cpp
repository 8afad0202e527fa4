// The firmware loader engine: worker run, queued updates, GUI calls, waits and Cancel.
#include "loaderrun.h"

#include "access/ccommunication.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <thread>

namespace hvcontrol::firmware {

namespace {
std::atomic<double> g_waitScale{1.0};
std::function<void(int, WaitKind)> g_waitObserver;
std::function<void(const QString &)> g_textObserver;
}

void setLoaderWaitObserver(std::function<void(int ms, WaitKind kind)> observer,
                           std::function<void(const QString &text)> texts)
{
    g_waitObserver = std::move(observer);
    g_textObserver = std::move(texts);
}

void observeLoaderText(const QString &text)
{
    if (g_textObserver)
        g_textObserver(text);
}

void setLoaderWaitScale(double scale) { g_waitScale = scale; }

int scaledWaitMs(int ms)
{
    return ms >= 100 ? int(ms * g_waitScale.load()) : ms;
}

void RunContext::wait(int ms, WaitKind kind) const
{
    if (g_waitObserver)
        g_waitObserver(ms, kind);
    const int scaled = scaledWaitMs(ms);
    if (scaled <= 0)
        return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled);
    if (kind == WaitKind::CanDelay && m_can.CanDelay)
        m_can.CanDelay(uint32_t(scaled));
    // A wait is never shorter than asked: the protocol's miss counts are counts of milliseconds, and a
    // library delay that returns early would make the loader resend characters the module still answers.
    std::this_thread::sleep_until(end);
}

void RunContext::waitUs(int us) const
{
    if (us <= 0)
        return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    if (m_can.CanDelayUS)
        m_can.CanDelayUS(uint16_t(std::min(us, 65535)));
    std::this_thread::sleep_until(end);
}

bool RunContext::cancelled() const { return m_engine.m_cancel; }

void RunContext::checkCancel() const
{
    if (m_engine.m_cancel)
        throw RunCancelled{};
}

void RunContext::post(std::function<void()> update) const
{
    m_engine.enqueue({std::move(update), nullptr});
}

void RunContext::onGui(const std::function<void()> &fn) const
{
    if (QThread::currentThread() == m_engine.thread()) {
        std::optional<PollerPause::Own> own;
        if (m_engine.m_pause)
            own.emplace(*m_engine.m_pause);
        fn();
        return;
    }
    bool done = false;
    m_engine.enqueue({fn, &done});
    std::unique_lock<std::mutex> lock(m_engine.m_queueMutex);
    m_engine.m_queueDone.wait(lock, [&] { return done; });
}

void LoaderEngine::enqueue(Update update)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_back(std::move(update));
    }
    QMetaObject::invokeMethod(this, "deliverUpdates", Qt::QueuedConnection);
}

void LoaderEngine::deliverUpdates()
{
    for (;;) {
        Update u;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (m_queue.empty())
                return;
            u = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Updates go to the dialog only while it exists; a blocking call always runs (its worker waits).
        if (u.done) {
            // A call of the run's body: the run's own sending (what a box it opens runs is not).
            std::optional<PollerPause::Own> own;
            if (m_pause)
                own.emplace(*m_pause);
            u.fn();
        } else if (m_updates)
            u.fn();
        if (u.done) {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            *u.done = true;
            m_queueDone.notify_all();
        }
    }
}

LoaderEngine::LoaderEngine(QObject *updates) : m_updates(updates) {}

LoaderEngine::~LoaderEngine()
{
    if (m_thread) {
        m_cancel = true;
        waitForEnd();
    }
}

bool LoaderEngine::start(std::function<void(RunContext &)> body, QThread::Priority priority)
{
    using access::Communication;
    if (m_thread || !Communication || !Communication->bound())
        return false;
    m_cancel = false;
    m_bodyDone = false;
    m_pause.emplace();
    access::CCommunication *can = Communication;
    m_thread = QThread::create([this, can, body = std::move(body)] {
        RunContext ctx(*this, *can);
        {
            // The worker sends the run's frames: the pause's own.
            const PollerPause::Own own(*m_pause);
            body(ctx);
        }
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_bodyDone = true;
    });
    // The worker's end is seen on the GUI thread after every update it queued before.
    connect(m_thread, &QThread::finished, this, &LoaderEngine::finish, Qt::QueuedConnection);
    // Best effort: an unprivileged process may not raise a thread above normal.
    m_thread->start(priority);
    return true;
}

void LoaderEngine::finish()
{
    if (!m_thread)
        return;
    m_thread->wait();
    {
        // Orders everything the worker did before the GUI thread goes on with the dialog's state.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        Q_ASSERT(m_bodyDone);
    }
    deliverUpdates();
    delete m_thread;
    m_thread = nullptr;
    m_pause.reset();
    emit runEnded();
}

void LoaderEngine::waitForEnd()
{
    while (m_thread) {
        if (m_thread->wait(5)) {
            finish();
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

}  // namespace hvcontrol::firmware
