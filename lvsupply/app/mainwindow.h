// The xakvo main window: one status line per present channel, the menu commands, mouse switching and
// selection, and the 100 ms poll that refreshes every present channel.
#pragma once

#include "channelmessages.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

class QAction;

namespace xakvo {

// Implemented by a dialog that must not be closed while it works (a firmware update running).
class BusyDialog {
public:
    virtual ~BusyDialog() = default;
    virtual bool busy() const = 0;
};

// The modeless dialogs the main window knows by kind.
enum class DialogSlot { UserConfiguration, Measurement, Calibration, Network, FirmwareUpdate, Count };

// Menu command identifiers.
enum Command : int {
    CMD_INFO = 104,
    CMD_EXIT = 105,
    CMD_CALIBRATION = 32772,
    CMD_SCOPE = 32773,
    CMD_SELECT_OUTPUT = 32777,
    CMD_OUTPUT_CONFIGURATION = 32778,
    CMD_ALL_ON = 32783,
    CMD_ALL_OFF = 32784,
    CMD_GROUP1_ON = 32785,
    CMD_GROUP1_OFF = 32786,
    CMD_GROUP2_ON = 32789,
    CMD_GROUP2_OFF = 32790,
    CMD_NETWORK = 32794,
    CMD_FIRMWARE_UPDATE = 32795,
    CMD_DVM = 32796,
    CMD_TRACE = 32797,
    CMD_STOP = 32798,
    CMD_INHIBIT_ON = 32799,
    CMD_INHIBIT_OFF = 32800,
    CMD_SAVE_FILE = 32804,
    CMD_READ_FILE = 32805,
};

// The menu command that opens (and closes) each of the main window's dialogs, in the order of DialogSlot: with
// the slots, the program's list of its windows (the command of a new slot is named here or this fails to build).
inline constexpr Command kDialogCommands[] = {CMD_OUTPUT_CONFIGURATION, CMD_DVM, CMD_CALIBRATION, CMD_NETWORK,
                                              CMD_FIRMWARE_UPDATE};
static_assert(std::size(kDialogCommands) == static_cast<std::size_t>(DialogSlot::Count));

class ChannelView;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kLineStep = 18;
    static constexpr int kLineChars = 255;
    static constexpr int kPollMs = 100;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Runs a menu or accelerator command (held while an exchange lets events through, Exit excepted).
    void command(int id);
    // The 100 ms poll: measurements of every present channel, then a repaint. Returns at once while
    // paused or while a poll is still running (an exchange's retry dialog runs a nested event loop).
    void TimerProc();
    void startPoll();
    void stopPoll();
    bool pollPaused() const { return m_paused; }
    bool pollRunning() const { return m_pollRunning; }
    // The user's pause ("&Stop" / "&Start").
    void setPollPaused(bool paused);
    // A pause of its own for a firmware update, apart from the user's: "&Start" does not release it,
    // and releasing it leaves a poll the user stopped stopped.
    void holdPoll(bool held) { m_pollHeld = held; }
    bool pollHeld() const { return m_pollHeld; }
    unsigned pollCounter() const { return m_pollCounter; }
    QTimer &pollTimer() { return m_timer; }

    // Recomputes the channel lines (remembering each drawn channel's screen line), sends MSG_REFRESH,
    // feeds the scope, repaints and refreshes the title.
    void repaintChannels();
    const std::vector<std::string> &lines() const { return m_lines; }
    // Module id of the channel whose line holds y (first in module-id order), or -1.
    int hitTest(int y) const;
    void leftClick(int y);
    void rightClick(int y);
    void selectOutput();
    void refreshTitle();

    // Sends a message to the open dialogs that follow the channel (user configuration, measurement,
    // calibration).
    void notifyDialogs(int message);
    void notifyDialog(DialogSlot slot, int message);
    QPointer<QWidget> &dialog(DialogSlot slot) { return m_dialogs[static_cast<int>(slot)]; }
    // Opens a dialog made by create (modeless) or closes it when it is open; a dialog that could not be
    // made is reported with "Fehler beim Öffnen des Dialogs".
    template <typename Create>
    void toggleDialog(DialogSlot slot, Create create);
    bool dialogOpen(DialogSlot slot) const;

    ChannelView *channelView() const { return m_view; }
    QAction *action(int id) const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    void runCommand(int id);
    // Widens the window when the line would be cut at the view's font (the statistics line grows with
    // its counters); never narrows it.
    void fitLine(const std::string &line);
    QAction *addCommand(QWidget *menu, int id, const QString &text);
    void showAbout();
    // False when a firmware update runs and the user does not want it stopped by the close.
    bool updateMayStop();

    ChannelView *m_view = nullptr;
    QTimer m_timer;
    bool m_paused = false;
    bool m_pollHeld = false;
    bool m_pollRunning = false;
    int m_pollNext = 0;  // the channel a poll that let the user's commands go first goes on with
    unsigned m_pollCounter = 0;
    std::vector<std::string> m_lines;
    std::vector<int> m_drawn;  // module ids drawn by the last repaint, in order
    QPointer<QWidget> m_dialogs[static_cast<int>(DialogSlot::Count)];
    std::vector<std::pair<int, QAction *>> m_actions;
};

// The painted area: draws the prepared lines in a fixed-pitch font, passes clicks to the window.
class ChannelView : public QWidget {
    Q_OBJECT
public:
    explicit ChannelView(MainWindow *window);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    MainWindow *m_window;
};

// Reports a dialog that could not be opened.
void reportDialogOpenFailure();

template <typename Create>
void MainWindow::toggleDialog(DialogSlot slot, Create create)
{
    QPointer<QWidget> &d = dialog(slot);
    if (d) {
        // A dialog in the middle of something that must not be cut short stays.
        if (auto *busy = dynamic_cast<BusyDialog *>(d.data()); busy && busy->busy())
            return;
        d->close();
        delete d.data();
        return;
    }
    QWidget *w = create();
    if (!w) {
        reportDialogOpenFailure();
        return;
    }
    d = w;
    w->show();
}

}  // namespace xakvo
