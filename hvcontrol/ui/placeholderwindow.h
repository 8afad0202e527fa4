// Common form of the module windows while their full versions are being written: module selector, refresh
// timer, status labels, safety-loop label, group-status requests and the module the window holds.
#pragma once

#include "access/requestcycle.h"
#include "access/services.h"
#include "ui/modulelookup.h"
#include "ui/timercontrol.h"

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <vector>

class QSemaphore;

namespace hvcontrol {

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

class PlaceholderModuleWindow : public QMainWindow {
    Q_OBJECT
public:
    // scrPair: the window's pair in Scr.cfg; designedTop/Left: position when the file is missing.
    PlaceholderModuleWindow(access::ModuleWindowId id, const QString &objectName, const QString &caption, int scrPair,
                            int designedTop, int designedLeft, bool withRefreshThread, QWidget *parent = nullptr);
    ~PlaceholderModuleWindow() override;

    QComboBox *MBox;
    QTimer *TimerHVChRefresh;
    QLabel *StatusLabel1;
    QLabel *StatusLabel3;
    QLabel *SafetyL;
    QLabel *GroupStatusLabel;

    // Group status requests 1..4 shown since the window was last given a module (for the status line).
    void ShowGroupStatus(int group);
    const std::vector<int> &groupStatusRequests() const { return m_groupRequests; }

    // The refresh worker of the "thread" option, when it runs.
    bool refreshThreadRunning() const;
    // Stops and joins the refresh worker; a no-op without one.
    void StopRefreshThread();
    int refreshTicks() const { return m_ticks; }

    // The shown module as the access layer sees it (nullptr until a module is set).
    virtual access::CommandObject *shownCommandObject() const { return nullptr; }
    // Forgets the shown module (its entry is leaving the module list).
    virtual void clearModule() = 0;

    // Shows the module the window holds (after SetModule and the main window filled MBox).
    void updateModuleText();

public slots:
    void RefreshStep();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Called by SetModule of the typed window.
    void moduleChanged(const void *module);

private:
    // What the access layer reaches of this window.
    class Service : public access::ModuleWindowService {
    public:
        explicit Service(PlaceholderModuleWindow *w) : m_w(w), m_timer(w->TimerHVChRefresh) {}
        access::CommandObject *GetModule() const override { return m_w->shownCommandObject(); }
        access::TimerControl &TimerHVChRefresh() override { return m_timer; }
        void setStatusLabel1(const QString &text, const QColor &colour) override;

    private:
        PlaceholderModuleWindow *m_w;
        QTimerControl m_timer;
    };

    access::ModuleWindowId m_id;
    Service *m_service = nullptr;
    bool m_withRefreshThread;
    RefreshWorker *m_worker = nullptr;
    std::vector<int> m_groupRequests;
    int m_ticks = 0;
    const void *m_module = nullptr;
};

// Typed module slot: SetModule stores the command object, GetModule returns it (none until set).
template <class Module>
class ModuleWindowOf : public PlaceholderModuleWindow {
public:
    ModuleWindowOf(access::ModuleWindowId id, const QString &objectName, const QString &caption, int scrPair,
                   int designedTop, int designedLeft, bool withRefreshThread, QWidget *parent = nullptr)
        : PlaceholderModuleWindow(id, objectName, caption, scrPair, designedTop, designedLeft, withRefreshThread,
                                  parent)
    {
        // A name picked in the selector shows that module (the names listed are those of this class).
        QObject::connect(MBox, &QComboBox::textActivated, this, [this](const QString &name) {
            if (auto *module = dynamic_cast<Module *>(findModuleByName(name)))
                SetModule(module);
        });
    }
    void clearModule() override { SetModule(nullptr); }
    void SetModule(Module *module)
    {
        m_module = module;
        moduleChanged(module);
    }
    Module *GetModule() const { return m_module; }

private:
    Module *m_module = nullptr;
};

}  // namespace hvcontrol
