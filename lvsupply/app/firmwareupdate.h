// The "Firmware" dialog: the controller's firmware version, a firmware file (TI COFF) with its
// version, and the update: reset into the DSP's ROM boot loader, flash kernel, erase, program,
// verify, reset into the application. The update runs on a worker thread; its texts are queued to
// the log. Meanwhile the rest of the program takes no input (but any box raised meanwhile does),
// CANCEL is disabled and the dialog does not close; the poll stays held from the start of an update until the dialog closes. The GUI thread
// drains the worker's texts every 20 ms. Closing the main window still ends the program: the run stops at
// its next step and the controller is reset into its application first.
#pragma once

#include "mainwindow.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QTimer;

namespace xakvo {

// Control ids of the dialog.
enum FirmwareControl : int {
    IDC_FW_CURRENT = 1092,
    IDC_FW_FILE = 1093,
    IDC_FW_NEW = 1094,
    IDC_FW_BROWSE = 1103,
    IDC_FW_LOG = 1105,
    IDC_FW_PROGRAM = 1121,
    IDC_FW_VERIFY = 1122,
    IDC_FW_ERASE = 1127,
    IDC_FW_OK = 1,
    IDC_FW_CANCEL = 2,
};

// Flash range of the controller (word addresses).
constexpr std::uint32_t kFlashFirst = 0x3E8000;
constexpr std::uint32_t kFlashLast = 0x3F7FFF;
// The COFF target id of the controller's DSP (C28x): an image built for any other processor is refused.
constexpr std::uint16_t kControllerTargetId = 0x9D;
constexpr const char *kKernelFileName = "F2810SerialFlash.out";

// The kernel file: in the folder named by the setting "firmware/kernelFolder", else in the program's
// folder (never the working folder or a search path). Empty when it does not exist; searched gets the
// path looked at.
QString findKernelFile(QString *searched);
// "EmuPortAddr=0xC<tail>" from the port word's tail after its third character, only when that tail
// is all hexadecimal digits; empty otherwise.
std::string portAddressOption(const std::string &portWord);

// One section of the chosen image that lies in the flash, with its data.
struct FirmwareSection {
    std::uint32_t address = 0;
    std::vector<std::uint16_t> words;
};

class FirmwareUpdate : public QDialog, public BusyDialog, public ChannelDialog {
    Q_OBJECT
public:
    explicit FirmwareUpdate(MainWindow &window);
    ~FirmwareUpdate() override;

    void initialise();
    // MSG_CHANNEL_CHANGED (0x8001) initialises the dialog again, unless an update runs.
    void channelMessage(int message) override;
    void browse();
    void startUpdate();  // OK
    void reject() override;  // CANCEL (and Escape)

    bool updateRunning() const { return m_running; }
    bool busy() const override { return m_running; }
    bool updateDone() const { return m_updateDone; }
    bool newVersionValid() const { return m_newValid; }
    // The last run wrote to the flash (an erase or a section was sent) and did not program the whole image.
    bool flashLeftIncomplete() const { return m_flashTouched && !m_flashComplete; }

signals:
    // After the worker has ended (on the GUI thread).
    void updateFinished();


protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // BROWSE: reads the whole image into memory and checks every section against the flash before anything
    // is sent, so that an update never erases the flash for an image it cannot finish (nor reads a file that
    // changed since). Sets the new version and its valid flag; a refused image is said in the log.
    void loadImage(const std::string &file);
    // The programming (mode 1) or verify (mode 2) pass over the image in memory: 0 when every section succeeded.
    int sectionPass(int mode);
    // Worker thread; the names come as std::string so that no Qt data is shared with it.
    void runUpdate(const std::string &kernel);
    // The two reset pulses into the boot loader or the application; false when a line could not be set.
    bool resetTarget(bool bootLoader);
    // The end of every run: back into the application, link settings restored, the "Ready" line. A bridge
    // that is gone (unplugged during the run, or before it: started tells which) is said once, with what
    // the user has to do, instead of restoring settings on a device that is not there.
    void finishRun(bool started);
    void finishUpdate();
    void refresh();
public:
    // From any thread: appended to the log in order (from the worker through a queue that the GUI
    // thread drains; texts travel as std::string under a std::mutex, never through Qt's event queue).
    void postText(const std::string &text);

private:
    void logf(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void appendLog(const QString &text);
    void drain();
    void releasePoll();
    // The flash's state after a run, kept for the next start: left incomplete until an update completes.
    void recordFlashState();

    MainWindow &m_window;
    QString m_currentVersion;
    QString m_newVersion;
    bool m_newValid = false;
    QString m_fileName;
    std::vector<FirmwareSection> m_image;  // what OK programs: written only while no update runs
    bool m_updateDone = false;
    std::atomic<bool> m_flashTouched{false};   // this run sent an erase or a section
    std::atomic<bool> m_flashComplete{false};  // this run programmed the whole image (and verified it, if asked)
    bool m_pollHeld = false;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};  // the program is ending: no further step starts
    std::unique_ptr<std::thread> m_worker;
    QTimer *m_drainTimer = nullptr;
    std::mutex m_pendingMutex;
    std::vector<std::string> m_pending;  // texts of the worker not yet in the log
    bool m_workerDone = false;           // guarded by m_pendingMutex
};

// The settings key set while an update runs.
inline constexpr char kUpdateUnfinishedKey[] = "firmware/updateUnfinished";
// The settings key set when an update erased or wrote the flash and did not complete; cleared only by an
// update that completes.
inline constexpr char kFlashIncompleteKey[] = "firmware/flashIncomplete";
// At start-up: tells the user when the controller was left without a complete firmware (at every start until
// an update completes), else when the program last ended in the middle of a firmware update (once).
void tellOfAnUnfinishedUpdate();

}  // namespace xakvo
