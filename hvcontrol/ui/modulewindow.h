// Base of the module windows: the traits that tell one window from another, the typed module slot with its
// family check, the module selector, the refresh timer (registered with the access layer) and its optional
// worker, the status and safety labels, the Scr.cfg position and the activation hook.
//
// A window's refresh tick (refreshTick) talks to the module and updates what the window keeps; painting
// only ever draws that kept state, so no bus traffic happens while painting.
#pragma once

#include "access/pollers.h"
#include "access/requestpass.h"
#include "access/services.h"
#include "ui/activation.h"
#include "ui/moduleslot.h"
#include "ui/reentryguard.h"
#include "ui/timercontrol.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>
#include <QLabel>
#include <QMainWindow>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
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

// Worker that asks the GUI thread to run one refresh tick of its window, one at a time: it posts a request
// and waits until the GUI thread has served it. A stop lets a tick that the GUI thread has taken finish and
// withdraws a request not yet taken, then the thread is joined: no tick asked for before the stop runs
// after it.
class RefreshWorker : public QThread {
    Q_OBJECT
public:
    explicit RefreshWorker(QObject *window, const char *slot);
    ~RefreshWorker() override;
    // Asks the loop to end (no wait); the tick being served finishes, no further one is asked for.
    void requestStop() { m_state->stop = true; }
    bool stopRequested() const { return m_state->stop; }
    // Asks the loop to end and joins the thread (GUI thread, never from inside one of its ticks).
    void stopAndJoin();

protected:
    void run() override;

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable served;
        bool pending = false;   // a request is posted and not yet served
        bool done = false;      // the last request was served
        bool cancelled = false; // the worker was joined: queued requests are dropped
        std::atomic<bool> stop{false};
    };
    // Runs the pending request on the GUI thread, if there is one and it was not cancelled.
    static void serve(const std::shared_ptr<Shared> &state, QObject *window, const char *slot);
    // Serves every request handed over since the last call (GUI thread). The requests pass through a
    // std::mutex rather than inside the queued call, so the hand-over is one the thread checker sees.
    static void serveHandedOver();

    QObject *m_window;
    const char *m_slot;
    std::shared_ptr<Shared> m_state = std::make_shared<Shared>();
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
    // Whether the refresh engine (the timer, or the worker with the "thread" option) runs.
    bool refreshRunning() const;
    // Stops or restarts the refresh engine, whichever it is. Asked for inside a tick (a box of the failure
    // handling), the change takes effect when the tick ends, so a tick never waits for itself.
    void setRefreshRunning(bool on);
    // Pauses the engine for a modal run (save, firmware): it stays off, activations included, until the
    // matching resume, which restarts it when it ran before the pause.
    bool pauseRefresh();
    void resumeRefresh(bool wasRunning);
    // The program ends: the engine stops for good, queued ticks are dropped and the module is forgotten.
    void shutDown();
    // Every module window, in registration order (exit paths walk them).
    static std::vector<ModuleWindow *> allWindows();
    // Shows the window raised and painted before the caller's bus work holds the GUI thread (under a window
    // manager it would stand black until that work ends). The refresh the show starts begins once the window
    // is painted: its first pass runs after the caller's work, as it does without the wait.
    void showPainted();
    // Runs the activation steps as if the user turned to the window (tests drive activation with this).
    void activateNow();
    // Stops and joins the refresh worker; a no-op without one.
    void StopRefreshThread();
    // Starts the refresh worker when the traits ask for one, the "thread" option is given and none runs.
    void StartRefreshThread();
    int refreshTicks() const { return m_ticks; }
    // The refresh was stopped after the user answered Abort to a failed read: the window says so on a line
    // of its own below its values until the refresh runs again with an answering module.
    bool refreshStoppedAfterAbort() const { return m_stoppedAfterAbort; }
    QLabel *refreshStoppedNotice() const { return m_stoppedNotice; }
    // A read of object outside the window's own refresh (the general-status watch) was answered: a
    // refresh stopped after Abort restarts when the window shows that module and is on screen.
    void moduleAnswered(const access::CommandObject *object);

    // Module selector. A typed name switches only on Enter, Up or Down (with the group statuses); a name
    // chosen from the list switches at once. A name of another family's module is never taken. Whether the
    // selector holds a name the user typed (the typed-text rule's record of its field).
    bool selectorEditing() const;
    // Whether a tick of this window runs now (a box inside it runs a nested loop).
    bool inRefreshTick() const { return m_refreshGuard.busy(); }

    // Shows the module the window holds (after SetModule and the main window filled MBox).
    void updateModuleText();
    // The selector's entry that names the module shown (the label names it); empty when none does.
    QString shownModuleName() const;
    // The selector shows the entry that names the shown module again, and typing in it ends (activation).
    void selectShownModule();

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

    // Form keys: called for a key press only while no input field or box of the window holds the focus,
    // so Enter in a field never reaches the key table. True: the key was used.
    virtual bool formKey(QKeyEvent *event);
    void keyPressEvent(QKeyEvent *event) override;

    // The module switched from the selector (byKey: Enter, Up or Down).
    virtual void selectorSwitched(bool byKey);
    bool eventFilter(QObject *watched, QEvent *event) override;


    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

protected:
    // What the access layer reaches of this window.
    // The refresh engine as the access layer's stoppable timer: the failure handling stops and restarts
    // the timer or the worker alike.
    class EngineControl : public access::TimerControl {
    public:
        explicit EngineControl(ModuleWindow *w) : m_w(w) {}
        bool isEnabled() const override { return m_w->refreshRunning(); }
        void setEnabled(bool enabled) override { m_w->setRefreshRunning(enabled); }

    private:
        ModuleWindow *m_w;
    };
    class Service : public access::ModuleWindowService {
    public:
        explicit Service(ModuleWindow *w) : m_w(w), m_engine(w) {}
        access::CommandObject *GetModule() const override { return m_w->shownCommandObject(); }
        access::TimerControl &TimerHVChRefresh() override { return m_engine; }
        void setStatusLabel1(const QString &text, const QColor &colour) override;
        bool pauseRefreshWorker() override
        {
            const bool ran = m_w->refreshThreadRunning();
            m_w->StopRefreshThread();
            return ran;
        }
        void resumeRefreshWorker() override { m_w->StartRefreshThread(); }
        bool SetModule(access::CommandObject *object) override
        {
            if (object)
                return m_w->setModuleObject(object);
            m_w->clearModule();
            return true;
        }
        bool isShown() const override { return m_w->isVisible(); }
        void refreshStoppedAfterAbort() override { m_w->showRefreshStopped(true); }
        void moduleBack() override { m_w->moduleAnswered(m_w->shownCommandObject()); }

    private:
        ModuleWindow *m_w;
        EngineControl m_engine;
    };
    // Registers a service of the window's own kind (one that offers more than the common services) in
    // place of the common one; the window owns it.
    void replaceService(Service *service);

private:
    bool workerMode() const;
    void startRefresh();
    void applyWantedEngine();
    void deactivateNow();
    bool selectorKey(QKeyEvent *event);
    void showRefreshStopped(bool stopped);

    const ModuleWindowTraits m_traits;
    Service *m_service = nullptr;
    RefreshWorker *m_worker = nullptr;
    // The refresh (timer or worker) as one of the program's bus pollers: a pause stops it, and a tick that
    // comes inside a pause reads nothing.
    class RefreshPoller : public access::Poller {
    public:
        explicit RefreshPoller(ModuleWindow *w) : Poller(w->objectName() + QLatin1String("::refresh")), m_w(w) {}
        bool running() const override { return m_w->refreshRunning(); }
        void turn() override { m_w->RefreshStep(); }

    protected:
        bool hold() override;
        void resume() override { m_w->setRefreshRunning(true); }

    private:
        ModuleWindow *m_w;
    };
    std::unique_ptr<RefreshPoller> m_poller;
    ReentryGuard m_refreshGuard;
    std::optional<bool> m_wantedEngine;  // an engine change asked for inside a tick
    bool m_shutDown = false;
    int m_paused = 0;
    ActivationTracker m_activation;
    std::vector<int> m_groupRequests;
    int m_ticks = 0;
    bool m_stoppedAfterAbort = false;
    QLabel *m_stoppedNotice = nullptr;
};

// One command of a window (menu, key or button) as one request pass. When the user answered Abort inside
// it, what the command was to read or write was not all done: the window's status line says so.
class CommandPass {
public:
    explicit CommandPass(ModuleWindow *window) : m_window(window) {}
    ~CommandPass();
    CommandPass(const CommandPass &) = delete;
    CommandPass &operator=(const CommandPass &) = delete;

private:
    access::RequestPass m_pass{access::RequestPass::Asking::Command};
    QPointer<ModuleWindow> m_window;
};

// The window registered for an id (the last one created), or null.
ModuleWindow *moduleWindow(access::ModuleWindowId id);

// A module window whose slot holds modules of one command class, on the plain base or on a base that adds
// a family's form (its constructor arguments are passed on).
template <class Module, class Base = ModuleWindow>
class ModuleWindowOf : public Base {
public:
    // Never a copy: windows are not copyable, and type traits must see that.
    template <class First, class... Rest>
        requires(!std::is_base_of_v<ModuleWindow, std::remove_cvref_t<First>>)
    explicit ModuleWindowOf(First &&first, Rest &&...rest)
        : Base(std::forward<First>(first), std::forward<Rest>(rest)...)
    {
        m_module.onCleared = [this] { this->afterModuleSet(); };
    }
    void SetModule(Module *module)
    {
        m_module.set(module);
        this->afterModuleSet();
    }
    Module *GetModule() const { return m_module.get(); }

protected:
    ModuleSlot &moduleSlot() override { return m_module; }
    const ModuleSlot &moduleSlot() const override { return m_module; }
    bool takeModule(access::CommandObject *object) override
    {
        if (!m_module.take(object))
            return false;
        this->afterModuleSet();
        return true;
    }

private:
    TypedModuleSlot<Module> m_module;
};

}  // namespace hvcontrol
