// Main window of ovradesk: menus, tool bar, module map, status line, the log-on and status timers, the
// connection start-up and the exit.
#pragma once

#include "ui/accessfwd.h"
#include "access/nmt.h"
#include "mainwindowport.h"
#include "modulelistport.h"
#include "modulemap.h"
#include "startuppause.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QElapsedTimer>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <functional>
#include <map>
#include <memory>

class QComboBox;

namespace hvcontrol {
class ModuleListPort;
namespace access {
class MainWindowService;
class LogOnService;
class CanHardwareService;
class Poller;
}  // namespace access

// Folder the CAN access library is loaded from; empty (default): the program's own folder.
void setCanLibraryFolder(const QString &folder);

// Creates the module list over the bound CAN library (the connection start-up calls it).
using ModuleListFactory = std::function<std::unique_ptr<ModuleListPort>()>;
void setModuleListFactory(ModuleListFactory factory);
std::unique_ptr<ModuleListPort> createModuleList();
}  // namespace hvcontrol

class THVMainForm : public QMainWindow, public hvcontrol::MainWindowPort {
    Q_OBJECT
public:
    explicit THVMainForm(QWidget *parent = nullptr);
    ~THVMainForm() override;

    // Menu "&File"
    QAction *Openaprofile1, *Saveaprofile1, *exit2;
    // Menu "Flas&h"
    QAction *ZXR1, *JQB1, *ZXT1;
    // Menu "&Configuration"
    QAction *Identifier1, *Bitrate1, *Temperature1;
    // Menu "&Option"
    QAction *Password, *Savescreen1, *Colors1, *Profile1;
    // Menu "&Help"
    QAction *Helpofovradesk1, *Info1;

    QToolBar *ToolBar1;
    QToolButton *ToolButton6, *ToolButton1, *ToolButton8, *ToolButton2, *ToolButton7, *ToolButton3, *ToolButton4;

    hvcontrol::ModuleMapWidget *ModuleMap;
    QFrame *Panel1;
    QLabel *StatLabel1, *StatLabel2, *StatLabel3;

    QTimer *ActivateTimer1;  // one-shot connection start-up, 1 s after creation
    QTimer *LogOnTimer;      // log-on scan, 20 ms
    QTimer *LogOnSlow;       // slows the scan to 500 ms, 4 s after an announcement
    QTimer *ReadStatTimer;   // one-shot bus status, 2 s after connecting
    QTimer *GesStatTimer;    // general status of every module, 30 s then 15 s
    QTimer *WatchTimer;      // the watch on the modules that do not answer, at the general-status period

    // Members named as the program's own.
    unsigned char ReadStatusOnPaint = 0;
    std::unique_ptr<unsigned char> ExitConfirmed;
    std::unique_ptr<char[]> ProgramName;
    QString UserDefinitionMode;
    unsigned char StatusReadsEnabled = 0;
    hvcontrol::access::TNmt Nmt;  // general commands on identifier 4 (reset broadcast, end of configuration)

    // The module list; null before the connection start-up created it, after a failed start-up and after
    // the exit deleted it.
    TCANComunicator *GetCANComunicator() const;
    hvcontrol::ModuleListPort *moduleList() const { return m_moduleList.get(); }
    // Installs a module list (the start-up does; tests may).
    void setModuleList(std::unique_ptr<hvcontrol::ModuleListPort> list);
    // Command object of the first entry with that display name; null when none.
    void *FindModule(const QString &name) const;

    // The CAN line the program connected on: every frame, bus-status query and release uses it.
    unsigned short connectedLine() const;

    void ActivateTimer1Timer();
    void LogOnTimerTimer();
    void LogOnSlowTimer();
    void ReadStatTimerTimer();
    void GesStatTimerTimer();
    // Asks every module that does not answer once (access/health.h: the watch). It runs whatever the
    // general-status timer does: a crate switched off, a Can.cfg save or a dialog stop that timer, not the watch.
    void WatchTimerTimer();
    // A module's health changed: the map is drawn again from what the modules kept, without reading.
    void healthChanged();
    // Tests shorten the period of the general-status ticks after the first (15 s), and so the watch period.
    void setGeneralStatusPeriod(int ms);
    void ShowBusStatus();

    // Map refresh steps (the bus reads happen here, never while painting).
    void PaintModuleMap(bool reading);
    // Paints the map from the general statuses just read per entry (index into the list): an entry whose
    // read went unanswered is not good; an entry without one is painted as PaintModuleMap(false) would.
    void PaintModuleMapFrom(const std::map<int, std::optional<uint16_t>> &readNow);
    void paintFullMap(const std::function<bool(int index, const hvcontrol::ModuleEntryInfo &e)> &good);
    void PaintModuleMapCached();
    void FormPaint();
    void FormMouseDown(int x, int y, Qt::MouseButton button);
    void FormKeyDown(int key);

    // The exit question; on Yes every module is ramped down and read back, and modules that may still be on are
    // named with the way back (false).
    bool ConfirmExit();
    // Ends the program without any question and without touching the outputs (a termination signal):
    // open boxes and dialogs close with their escape answer, later ones are answered so, and the main
    // window closes through its normal teardown once no box, dialog or start-up wait is on the stack.
    void EndWithoutQuestions();
    void ToolButton4Click();
    void Savescreen1Click();
    void Helpofovradesk1Click();
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton3Click();
    void ToolButton6Click();
    void ToolButton8Click();

    // Password entry and the service entries it unlocks.
    void ToolButton7Click();
    void ZXR1Click();
    void ZXT1Click();
    void Identifier1Click();
    void Bitrate1Click();
    void Temperature1Click();
    void runWithBitRateTimersPaused(const std::function<void()> &work) override;

    // What the frame's dialogs use of this window.
    QRect mainGeometry() const override { return geometry(); }
    void showHelp() override { Helpofovradesk1Click(); }
    QTimer *logOnTimer() const override { return LogOnTimer; }
    QTimer *generalStatusTimer() const override { return GesStatTimer; }
    void setCrateButtonEnabled(bool enabled) override { ToolButton6->setEnabled(enabled); }

    // Profiles.
    void Saveaprofile1Click();
    void Openaprofile1Click();

    // Module hints on the map: the hint text and whether it shows.
    void FormMouseMove(int x, int y);
    QString Hint;
    bool ShowHint = true;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *e) override;

private:
    // Switches every listed module off and reads each back once; the modules that may still be on, as "name: why"
    // (those of crates switched off in the crate window included).
    QStringList rampDown();
    // Whether a module window's refresh tick falls due within the next ms milliseconds.
    static bool refreshTickDueWithin(qint64 ms);

    void FormCreate();
    void FormActivate();
    void FormClose(QCloseEvent *event);
    void openModule(int index, bool byClick);
    // Fills a window's module selector with the names of the entries holding the same class of object, as
    // they stand, current the name it shows.
    void fillModuleBox(QComboBox *box, hvcontrol::access::CommandKind kind, const QString &current, bool sorted);
    void closeWhenUnwound();
    void stopRefreshThreads();
    void connectServiceMenu();
    bool flashAllNeedsList();
    void runFlashAll(bool objectFamily);
    // Runs a dialog that talks on identifier 4 with the log-on, status and the chosen window timers paused.
    void runGeneralDialog(int firstPauseMs, const std::function<void()> &dialog);
    void showHint(bool show);
    bool sendGeneralCommand(std::initializer_list<uint8_t> bytes);
    QString busStatusText() const;
    // Clears the adapter's error state ("Reset CAN"): the library's reset where it has one, else the
    // adapter is released and opened again as the start-up opened it. False when there is no adapter, or
    // it could not be opened again (the user is told; the line stays released).
    // said, when given, receives what the library says the reset did (empty when it says nothing).
    bool resetAdapter(QString *said = nullptr);
    // After a reset: gives the bus a frame to judge (a module's general-status read, no box) and waits,
    // within bounds, until the status tells what the bus did with it.
    void judgeBusAfterReset();
    // After a failed initialisation: status lines, and the offer to end the program when the hardware is
    // missing (true: the program ends), else the hardware dialog again.
    bool connectFailed(const char *name, bool reInit, const QString &text, const QString &caption);
    // After a successful initialisation: module list, log-on scan and the boot-loader check.
    void connectSucceeded(const char *name, bool usbOrPci);
    void bootLoaderCheck(bool usbOrPci);

    std::unique_ptr<hvcontrol::ModuleListPort> m_moduleList;
    std::unique_ptr<hvcontrol::access::MainWindowService> m_service;
    std::unique_ptr<hvcontrol::access::LogOnService> m_logOnService;
    // The map's reads (paints, pointer moves) as one of the program's bus pollers.
    std::unique_ptr<hvcontrol::access::Poller> m_mapReads;
    bool m_connected = false;
    bool m_endAtOnce = false;
    int m_line = 0;
    // How the adapter was opened: a reset that opens it again repeats that start, whatever the dialog
    // shows since. ISA, dongle and EPP hardware are registered with their type, port and interrupt.
    struct AdapterStart {
        bool system = false;
        uint8_t hwType = 0;
        uint16_t port = 0, irq = 0;
        int kbit = 0;
    };
    AdapterStart m_start;
    // The last log-on scan: how long it held this thread (its wait for an announcement) and when it ran.
    qint64 m_logOnScanMs = 0;
    int m_generalStatusPeriodMs = 15000;
    bool m_watching = false;      // a watch tick runs (its box runs a nested loop)
    bool m_repaintPosted = false;  // a repaint after a health change is on its way
    QElapsedTimer m_lastLogOnScan;
};

extern THVMainForm *HVMainForm;
