// The firmware loader engine: worker run, queued updates, GUI calls, waits and Cancel.
#include "loaderrun.h"

#include "access/ccommunication.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <thread>

namespace hvcontrol::firmware {

namespace {
std::atomic<double> g_waitScale{1.0};
}

void setLoaderWaitScale(double scale) { g_waitScale = scale; }
double loaderWaitScale() { return g_waitScale; }

int scaledWaitMs(int ms)
{
    return ms >= 100 ? int(ms * g_waitScale.load()) : ms;
}

void RunContext::wait(int ms, WaitKind kind) const
{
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

bool RunContext::cancelled() const { return m_engine.m_cancel; }

void RunContext::checkCancel() const
{
    if (m_engine.m_cancel)
        throw RunCancelled{};
}

void RunContext::post(std::function<void()> update) const
{
    if (QObject *target = m_engine.m_updates)
        QMetaObject::invokeMethod(target, std::move(update), Qt::QueuedConnection);
}

void RunContext::onGui(const std::function<void()> &fn) const
{
    QObject *target = m_engine.m_updates;
    if (!target)
        return;
    if (QThread::currentThread() == target->thread())
        fn();
    else
        QMetaObject::invokeMethod(target, fn, Qt::BlockingQueuedConnection);
}

LoaderEngine::LoaderEngine(QObject *updates) : m_updates(updates) {}

LoaderEngine::~LoaderEngine()
{
    if (m_thread) {
        m_cancel = true;
        waitForEnd();
    }
}

bool LoaderEngine::start(std::function<void(RunContext &)> body)
{
    using access::Communication;
    if (m_thread || !Communication || !Communication->bound())
        return false;
    m_cancel = false;
    m_pause.pause();
    access::CCommunication *can = Communication;
    m_thread = QThread::create([this, can, body = std::move(body)] {
        RunContext ctx(*this, *can);
        body(ctx);
    });
    // The worker's end is seen on the GUI thread after every update it queued before.
    connect(m_thread, &QThread::finished, this, &LoaderEngine::finish, Qt::QueuedConnection);
    m_thread->start();
    return true;
}

void LoaderEngine::finish()
{
    if (!m_thread)
        return;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_pause.resume();
    emit runEnded();
}

void LoaderEngine::waitForEnd()
{
    while (m_thread) {
        if (m_thread->wait(5)) {
            QCoreApplication::sendPostedEvents();
            finish();
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

}  // namespace hvcontrol::firmware
