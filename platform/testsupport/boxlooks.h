// Desktop tests: a user looking at the program's message boxes and dialogs on the screen from the moment
// each appears, whatever the program's GUI thread is doing meanwhile, under a window manager held up for a
// moment as on a loaded machine (it puts a box on the screen only after the program has gone on to other work).
// Needs tools/desktop.sh (the window manager's process id) and the xcb platform.
#pragma once

#include "servergrab.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>

namespace platform::test {

// The share of shown's pixels equal to own's (0 when the sizes differ).
inline double sameShare(const QImage &shown, const QImage &own)
{
    if (shown.size() != own.size() || own.isNull())
        return 0;
    qint64 same = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            same += (shown.pixel(x, y) & 0xFFFFFF) == (own.pixel(x, y) & 0xFFFFFF);
    return double(same) / (qint64(own.width()) * own.height());
}

// While one lives, every message box and dialog shown is looked at: the window manager is stopped as the
// box is shown and goes on holdMs later; from the moment the box is on the screen, a thread of its own reads
// it from the X server every 20 ms for lookMs, comparing it with the box's own rendering. Made on the GUI thread.
class BoxLooks : public QObject {
public:
    // What the user saw of one box: the looks (ms since the box appeared on the screen, share of its pixels
    // shown as it renders them), once done.
    struct Box {
        std::atomic<bool> done{false};
        std::vector<std::pair<qint64, double>> looks;
        std::thread thread;
        // After done: the looks from fromMs on that show the box unpainted (painted, a box matches its
        // rendering but for the activation's details; unpainted, it shows what lay beneath).
        QStringList unpaintedFrom(int fromMs) const
        {
            if (looks.empty())
                return {QStringLiteral("never seen")};
            QStringList out;
            for (const auto &[ms, same] : looks)
                if (ms >= fromMs && same < 0.8)
                    out << QStringLiteral("%1 at %2 ms").arg(same, 0, 'f', 2).arg(ms);
            return out;
        }
    };

    explicit BoxLooks(int lookMs = 1500, int holdMs = 250)
        : m_lookMs(lookMs), m_holdMs(holdMs),
          m_windowManager(pid_t(qEnvironmentVariableIntValue("OVRA_DESKTOP_WM_PID")))
    {
        qApp->installEventFilter(this);
    }
    ~BoxLooks() override
    {
        qApp->removeEventFilter(this);
        for (auto &[box, seen] : m_boxes)
            if (seen->thread.joinable())
                seen->thread.join();
        if (m_resume.joinable())
            m_resume.join();
    }
    BoxLooks(const BoxLooks &) = delete;
    BoxLooks &operator=(const BoxLooks &) = delete;

    // Runs under tools/desktop.sh, whose window manager it can hold up.
    bool available() const { return m_windowManager > 0; }
    // What the user saw of box once looked at for lookMs (or not seen within 20 s); null before.
    const Box *seen(const QDialog *box) const
    {
        for (auto it = m_boxes.rbegin(); it != m_boxes.rend(); ++it)
            if (it->first == box)
                return it->second->done ? it->second.get() : nullptr;
        return nullptr;
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        auto *box = qobject_cast<QDialog *>(o);
        if (!box)
            return false;
        if (e->type() == QEvent::Show) {  // before its window is mapped
            if (m_resume.joinable() && m_resumed)
                m_resume.join();
            if (m_windowManager > 0 && !m_resume.joinable() && ::kill(m_windowManager, SIGSTOP) == 0) {
                m_resumed = false;
                m_resume = std::thread([this] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(m_holdMs));
                    ::kill(m_windowManager, SIGCONT);
                    m_resumed = true;
                });
            }
        } else if (e->type() == QEvent::ShowToParent) {  // mapped, laid out at its final size
            auto seen = std::make_unique<Box>();
            const QImage own = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
            seen->thread = std::thread([this, seen = seen.get(), id = box->winId(), own] { look(*seen, id, own); });
            m_boxes.emplace_back(box, std::move(seen));
        }
        return false;
    }

private:
    void look(Box &seen, unsigned long id, const QImage &own)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(20);
        while (grabFromServer(id).isNull() && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Clock::time_point appeared = Clock::now();
        while (Clock::now() < appeared + std::chrono::milliseconds(m_lookMs) && Clock::now() < giveUp) {
            const QImage shown = grabFromServer(id);
            if (!shown.isNull())
                seen.looks.emplace_back(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - appeared).count(),
                    sameShare(shown, own));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        seen.done = true;
    }

    const int m_lookMs, m_holdMs;
    const pid_t m_windowManager;
    // In the order shown; a box made where a freed one was is the later entry.
    std::vector<std::pair<const QDialog *, std::unique_ptr<Box>>> m_boxes;
    std::atomic<bool> m_resumed{true};
    std::thread m_resume;
};

}  // namespace platform::test
