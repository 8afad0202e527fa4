// Base of the module windows: the traits that tell one window from another, the typed module slot with its
// family check, the module selector, the refresh timer (registered with the access layer) and its optional
// worker, the status and safety labels, the Scr.cfg position and the activation hook.
//
// A window's refresh tick (refreshTick) talks to the module and updates what the window keeps; painting
// only ever draws that kept state, so no bus traffic happens while painting.
#pragma once

#include "access/services.h"
#include "ui/activation.h"
#include "ui/moduleslot.h"
#include "ui/reentryguard.h"
#include "ui/timercontrol.h"

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <vector>

namespace hvcontrol {

// What one module window is, as data. Positions are in pixels, intervals in milliseconds.
struct ModuleWindowTraits {
    access::ModuleWindowId id;
    const char *objectName;      // also the global's name: "HV638xxx"
    const char *caption;
    int scrPair;                 // pair k (1-based) of CFG/Scr.cfg; 0: the window keeps no position
    int designedTop = 1;         // position when Scr.cfg cannot be opened
    int designedLeft = 1;
    int channelCount;
    int voltageBits;             // width of the raw values the module reports (32: floating point)
    int currentBits;
    int activeIntervalMs;        // refresh timer while the window is the active one
    int inactiveIntervalMs;      // ... while another window of the program is active
    bool refreshWorker = false;  // refreshes from a worker thread when the "thread" option is given
};

// Worker that asks the GUI thread to run one refresh tick of its window, again and again. It never waits
// for the GUI thread without a time-out, so stopping and joining it from the GUI thread cannot dead-lock.
class RefreshWorker : public QThread {
    Q_OBJECT
public:
    explicit RefreshWorker(QObject *window, const char *slot);
    ~RefreshWorker() override;
    // Asks the loop to end and joins the thread (GUI thread).
    void stopAndJoin();

protected:
    void run() override;

private:
    QObject *m_window;
    const char *m_slot;
    std::atomic<bool> m_stop{false};
};

class ModuleWindow : public QMainWindow {
    Q_OBJECT
public:
    ~ModuleWindow() override;

    const ModuleWindowTraits &traits() const { return m_traits; }

    QComboBox *MBox;
    QTimer *TimerHVChRefresh;
    QLabel *StatusLabel1;
    QLabel *StatusLabel3;
    QLabel *SafetyL;
    QLabel *GroupStatusLabel;

    // The shown module as the access layer sees it (nullptr until a module is set).
    access::CommandObject *shownCommandObject() const { return moduleSlot().object(); }
    // Forgets the shown module.
    void clearModule();
    // Shows object when it is a module of the window's class (for callers that hold the module list's
    // objects untyped); anything else is refused and false returned.
    bool setModuleObject(access::CommandObject *object) { return takeModule(object); }

    // Group status requests 1..4 shown since the window was last given a module (for the status line).
    virtual void ShowGroupStatus(int group);
    const std::vector<int> &groupStatusRequests() const { return m_groupRequests; }

    // Safety-loop label from a general status byte (bit 0x04: loop closed).
    void showSafetyLoop(unsigned status);

    // The refresh worker of the "thread" option, when it runs.
    bool refreshThreadRunning() const;
    // Stops and joins the refresh worker; a no-op without one.
    void StopRefreshThread();
    // Starts the refresh worker when the traits ask for one, the "thread" option is given and none runs.
    void StartRefreshThread();
    int refreshTicks() const { return m_ticks; }

    // Shows the module the window holds (after SetModule and the main window filled MBox).
    void updateModuleText();

public slots:
    // One refresh tick: runs refreshTick() unless a tick is already running (a box inside a tick runs a
    // nested loop in which the timer fires again).
    void RefreshStep();

protected:
    explicit ModuleWindow(const ModuleWindowTraits &traits, QWidget *parent = nullptr);

    // The window's typed slot (ModuleWindowOf holds it).
    virtual ModuleSlot &moduleSlot() = 0;
    virtual const ModuleSlot &moduleSlot() const = 0;
    // Takes the module that the selector names when it is of the window's class; false otherwise.
    virtual bool takeModule(access::CommandObject *object) = 0;

    // Talks to the module and updates what the window keeps (GUI thread, never inside paintEvent).
    virtual void refreshTick() {}
    // Each activation of the window (shown, or turned to from another window of the program) after the
    // refresh engine was started; deactivation after the timer took its inactive interval and the worker
    // was stopped.
    virtual void activated() {}
    virtual void deactivated() {}
    // The shown module changed (also to none, when it left the module list).
    virtual void moduleChanged() {}

    // Called by SetModule of the typed window.
    void afterModuleSet();

    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // What the access layer reaches of this window.
    class Service : public access::ModuleWindowService {
    public:
        explicit Service(ModuleWindow *w) : m_w(w), m_timer(w->TimerHVChRefresh) {}
        access::CommandObject *GetModule() const override { return m_w->shownCommandObject(); }
        access::TimerControl &TimerHVChRefresh() override { return m_timer; }
        void setStatusLabel1(const QString &text, const QColor &colour) override;
        bool pauseRefreshWorker() override
        {
            const bool ran = m_w->refreshThreadRunning();
            m_w->StopRefreshThread();
            return ran;
        }
        void resumeRefreshWorker() override { m_w->StartRefreshThread(); }

    private:
        ModuleWindow *m_w;
        QTimerControl m_timer;
    };

    void startRefresh();

    const ModuleWindowTraits m_traits;
    Service *m_service = nullptr;
    RefreshWorker *m_worker = nullptr;
    ReentryGuard m_refreshGuard;
    ActivationTracker m_activation;
    std::vector<int> m_groupRequests;
    int m_ticks = 0;
};

// The window registered for an id (the last one created), or null.
ModuleWindow *moduleWindow(access::ModuleWindowId id);

// A module window whose slot holds modules of one command class.
template <class Module>
class ModuleWindowOf : public ModuleWindow {
public:
    explicit ModuleWindowOf(const ModuleWindowTraits &traits, QWidget *parent = nullptr)
        : ModuleWindow(traits, parent)
    {
        m_module.onCleared = [this] { afterModuleSet(); };
    }
    void SetModule(Module *module)
    {
        m_module.set(module);
        afterModuleSet();
    }
    Module *GetModule() const { return m_module.get(); }

protected:
    ModuleSlot &moduleSlot() override { return m_module; }
    const ModuleSlot &moduleSlot() const override { return m_module; }
    bool takeModule(access::CommandObject *object) override
    {
        if (!m_module.take(object))
            return false;
        afterModuleSet();
        return true;
    }

private:
    TypedModuleSlot<Module> m_module;
};

}  // namespace hvcontrol
