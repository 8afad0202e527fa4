// Base of the service dialogs: caption and object name, the Scr.cfg position, poll timers that guard
// against re-entry and are registered with the access layer, and (ServiceDialogOf) the typed module slot
// that empties itself when its module leaves the module list.
#pragma once

#include "access/services.h"
#include "ui/moduleslot.h"
#include "ui/reentryguard.h"
#include "ui/timercontrol.h"

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;

namespace hvcontrol {

class ServiceDialog : public QDialog {
    Q_OBJECT
public:
    ~ServiceDialog() override;

    // Divides every wait of the service dialogs (tests shorten the module's settling times with it).
    static void setWaitDivisor(int divisor);

    // Poll ticks passed by because another tick of this dialog was still running (inside a box).
    int skippedPolls() const { return m_skippedPolls; }

protected:
    // scrPair > 0: the dialog's pair in Scr.cfg (top 1, left 1 when the file cannot be opened).
    ServiceDialog(const QString &objectName, const QString &caption, int scrPair = 0, QWidget *parent = nullptr);

    // A poll timer named as the dialog's own, stopped when the dialog closes. Its ticks run tick under the
    // dialog's guard: while one tick (or guarded() call) runs, for instance with a message box open, the
    // dialog's timers pass their ticks by. It is one of the program's bus pollers: no tick reads while a poller
    // pause is open. With an id the access layer's failure handling may stop and restart the timer.
    QTimer *addPollTimer(const QString &name, int intervalMs, std::function<void()> tick,
                         std::optional<access::DialogTimerId> id = {});

    // Runs f under the dialog's poll guard; false when a guarded call was already running.
    bool guarded(const std::function<void()> &f);

    // A command of the user in the dialog (a button, Enter in a field): f runs under the poll guard and asks a
    // module given up on as well, whether the dialog is modal or not. False when it did not run or a read of it
    // went unanswered (the module did not answer and the user was told): what it was to apply is not applied.
    bool command(const std::function<void()> &f);

    // The command that applies what was typed into field (Enter in it, the dialog's OK). Whatever came of it,
    // the field's text is the program's afterwards, which the next key replaces whole. A value the module did not
    // take stays in the field as typed, marked as not applied, and the dialog's polls rest so that they do not
    // overwrite it. field may be null.
    bool applyEntry(QLineEdit *field, const std::function<void()> &f);

    // A key press of an entry field as the dialogs' key handlers take it: Enter runs keyPress(13) as the user's
    // command applying field (applyEntry) and is used up (true); any other typed character is handed to keyPress
    // and then goes on to the field (false). Other events: false.
    bool forwardEntryKey(QEvent *event, const std::function<void(int)> &keyPress, QLineEdit *field = nullptr);

    // Waits ms (divided by the wait divisor) while the program keeps painting and its timers keep running;
    // user input stays queued until the wait is over.
    static void settle(int ms);

    // The dialog's module left the module list: the slot is empty already. Stops the poll timers.
    virtual void moduleCleared();


private:
    std::vector<QTimer *> m_pollTimers;
    std::vector<std::pair<access::DialogTimerId, std::unique_ptr<QTimerControl>>> m_registered;
    ReentryGuard m_pollGuard;
    int m_skippedPolls = 0;
};

// A service dialog that acts on one module of one command class.
template <class Module>
class ServiceDialogOf : public ServiceDialog {
public:
    ServiceDialogOf(const QString &objectName, const QString &caption, int scrPair = 0, QWidget *parent = nullptr)
        : ServiceDialog(objectName, caption, scrPair, parent)
    {
        m_module.onCleared = [this] { moduleCleared(); };
    }
    void SetModule(Module *module) { m_module.set(module); }
    Module *GetModule() const { return m_module.get(); }

private:
    TypedModuleSlot<Module> m_module;
};

}  // namespace hvcontrol
