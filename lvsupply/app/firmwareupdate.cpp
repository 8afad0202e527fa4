// The firmware update dialog.
#include "firmwareupdate.h"

#include "appstate.h"
#include "coff.h"
#include "communicate.h"
#include "dialogutilities.h"
#include "flashlink.h"
#include "updateoptions.h"
#include "mainwindow.h"
#include "module.h"
#include "prg.h"
#include "siusb.h"
#include "startup.h"
#include "syslog.h"
#include "support/paths.h"
#include "support/settings.h"
#include "prompt/prompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace xakvo {

namespace {

using lvsupply::flash::flashSleep;

// The check boxes keep their settings for the whole program run.
bool g_erase = true;
bool g_program = true;
bool g_verify = true;

// The dialog whose update is running: the programmer's message callback has no user data.
std::atomic<FirmwareUpdate *> g_active{nullptr};
const PRG_INTERFACE *g_prg = nullptr;
PRG_HANDLE g_handle = nullptr;

constexpr std::size_t kVersionTextLength = 16;
constexpr std::uint16_t kVersionMarker = 0x480E;
constexpr int kStatusPollMs = 100;

void messageCallback(PRG_HANDLE, int, const char *text) {
    if (FirmwareUpdate *d = g_active.load())
        d->postText(text);
}

// Polls the programmer's status every 100 ms while it is busy; the final status.
int waitWhileBusy() {
    int status;
    while ((status = g_prg->Status(g_handle)) == 2)
        flashSleep(kStatusPollMs);
    return status;
}

QString versionText(const std::uint8_t *bytes) {
    return QString::fromLatin1(reinterpret_cast<const char *>(bytes), static_cast<int>(strnlen(reinterpret_cast<const char *>(bytes), kVersionTextLength)));
}

}  // namespace

QString findKernelFile(QString *searched) {
    const QString folder = platform::Settings(QStringLiteral("xakvo"))
                               .text(QStringLiteral("firmware/kernelFolder"), platform::programFolder());
    const QString path = QDir(folder).absoluteFilePath(QString::fromLatin1(kKernelFileName));
    if (searched)
        *searched = path;
    return QFileInfo(path).isFile() ? path : QString();
}

std::string portAddressOption(const std::string &word) {
    if (word.size() <= 3)
        return {};
    const std::string tail = word.substr(3);
    for (char c : tail)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    return "EmuPortAddr=0xC" + tail;
}

FirmwareUpdate::FirmwareUpdate(MainWindow &window) : QDialog(&window), m_window(window) {
    setObjectName("FirmwareUpdate");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Firmware");
    auto *grid = new QGridLayout(this);
    auto field = [&](int row, const char *label, int id) {
        grid->addWidget(new QLabel(label, this), row, 0);
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::number(id));
        e->setReadOnly(true);
        grid->addWidget(e, row, 1);
        return e;
    };
    field(0, "Current Firmware", IDC_FW_CURRENT);
    field(1, "Firmware File", IDC_FW_FILE);
    auto *browse = new QPushButton("BROWSE", this);
    browse->setObjectName(QString::number(IDC_FW_BROWSE));
    grid->addWidget(browse, 1, 2);
    field(2, "New Firmware", IDC_FW_NEW);
    auto *checks = new QHBoxLayout;
    auto check = [&](const char *text, int id, bool *setting) {
        auto *c = new QCheckBox(text, this);
        c->setObjectName(QString::number(id));
        checks->addWidget(c);
        connect(c, &QCheckBox::clicked, this, [this, id, setting] { GetCheckBox(this, id, *setting); });
    };
    check("Erase", IDC_FW_ERASE, &g_erase);
    check("Program", IDC_FW_PROGRAM, &g_program);
    check("Verify", IDC_FW_VERIFY, &g_verify);
    grid->addLayout(checks, 3, 0, 1, 3);
    auto *logField = new QPlainTextEdit(this);
    logField->setObjectName(QString::number(IDC_FW_LOG));
    logField->setReadOnly(true);
    logField->setMinimumSize(520, 240);
    grid->addWidget(logField, 4, 0, 1, 3);
    // The log follows its end (a run's last lines say how it ended) unless the user scrolled away from it.
    QScrollBar *bar = logField->verticalScrollBar();
    auto following = std::make_shared<bool>(true);
    connect(bar, &QScrollBar::valueChanged, logField, [bar, following](int v) { *following = v >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, logField, [bar, following](int, int max) {
        if (*following)
            bar->setValue(max);
    });
    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton("OK", this);
    ok->setObjectName(QString::number(IDC_FW_OK));
    auto *cancel = new QPushButton("CANCEL", this);
    cancel->setObjectName(QString::number(IDC_FW_CANCEL));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 5, 0, 1, 3);
    connect(browse, &QPushButton::clicked, this, &FirmwareUpdate::browse);
    connect(ok, &QPushButton::clicked, this, &FirmwareUpdate::startUpdate);
    m_drainTimer = new QTimer(this);
    m_drainTimer->setInterval(20);
    connect(m_drainTimer, &QTimer::timeout, this, &FirmwareUpdate::drain);
    connect(cancel, &QPushButton::clicked, this, &FirmwareUpdate::reject);
    initialise();
}

void tellOfAnUnfinishedUpdate() {
    platform::Settings settings(QStringLiteral("xakvo"));
    if (settings.value(QString::fromLatin1(kFlashIncompleteKey), false).toBool()) {
        settings.setValue(QString::fromLatin1(kUpdateUnfinishedKey), false);
        RefusalBox("Firmware Update",
                   "The last firmware update did not complete after the flash of the power supply was erased or "
                   "written: the power supply has no complete firmware and does not answer the program. Run the "
                   "firmware update again (System, Firmware Update).");
        return;
    }
    if (!settings.value(QString::fromLatin1(kUpdateUnfinishedKey), false).toBool())
        return;
    settings.setValue(QString::fromLatin1(kUpdateUnfinishedKey), false);
    RefusalBox("Firmware Update",
               "The last firmware update was stopped before it ended, as the program was closed during it. The power "
               "supply may be without a complete firmware and not answer: run the firmware update again.");
}

FirmwareUpdate::~FirmwareUpdate() {
    if (m_worker) {
        // Only when the program itself goes away during an update (its main window closed, a signal): no
        // further step starts, the operation under way stops at its next check, and the worker still resets
        // the controller into its application before it ends; wait, so that nothing the worker uses is freed
        // under it. A flash stopped half-way leaves the controller silent until the next update.
        bool workerDone;
        {
            std::lock_guard lock(m_pendingMutex);
            workerDone = m_workerDone;
        }
        if (!workerDone)
            syslog(LOG_WARNING, "Firmware update stopped: the program is ending; the flash may be incomplete");
        m_stopRequested = true;
        lvsupply::flash::programmer().abort = true;
        // This thread turns no event loop until the join returns: a box the worker asks now, or asked
        // just before and not yet shown, is answered as closing it would, so that the worker ends.
        const platform::WorkerBoxesClosed noBoxes;
        m_worker->join();
        m_worker.reset();
        lvsupply::holdLink(false);
        recordFlashState();
    }
    if (g_active.load() == this)
        g_active = nullptr;
    if (m_running)
        qApp->removeEventFilter(this);
}

void FirmwareUpdate::initialise() {
    std::uint8_t block[32] = {};
    if (CONTROL::ReadMemory(MEM_FIRMWARE_VERSION, block, sizeof block) != static_cast<int>(sizeof block))
        m_currentVersion = QStringLiteral("Illegal Version");
    else if ((block[14] | (block[15] << 8)) != kVersionMarker)
        // An erased or partly written flash: its bytes are no version.
        m_currentVersion = QStringLiteral("No Version Present");
    else
        m_currentVersion = versionText(block + 16);
    m_fileName.clear();
    loadImage(std::string());
    refresh();
    m_updateDone = false;
}

void FirmwareUpdate::channelMessage(int message) {
    if (message == MSG_CHANNEL_CHANGED && !m_running)
        initialise();
}

void FirmwareUpdate::refresh() {
    SetDlgItemTextF(this, IDC_FW_CURRENT, "%s", m_currentVersion.toLatin1().constData());
    SetDlgItemTextF(this, IDC_FW_FILE, "%s", m_fileName.toLocal8Bit().constData());
    SetDlgItemTextF(this, IDC_FW_NEW, "%s", m_newValid ? m_newVersion.toLatin1().constData() : "Invalid File");
    SetCheckBox(this, IDC_FW_ERASE, g_erase);
    SetCheckBox(this, IDC_FW_PROGRAM, g_program);
    SetCheckBox(this, IDC_FW_VERIFY, g_verify);
    GetDlgItem(this, IDC_FW_OK)->setEnabled(m_newValid && !m_running);
    for (int id : {IDC_FW_CANCEL, IDC_FW_BROWSE, IDC_FW_ERASE, IDC_FW_PROGRAM, IDC_FW_VERIFY})
        GetDlgItem(this, id)->setEnabled(!m_running);
}

void FirmwareUpdate::browse() {
    if (m_running)
        return;
    platform::FileRequest request;
    request.mode = platform::FileMode::Open;
    request.caption = QStringLiteral("Firmware");
    request.filter = QStringLiteral("COFF File (*.out);;All (*.*)");
    if (auto chosen = platform::prompt().file(request))
        m_fileName = *chosen;
    loadImage(QFile::encodeName(m_fileName).toStdString());
    refresh();
    m_updateDone = false;
}

void FirmwareUpdate::loadImage(const std::string &file) {
    m_newValid = false;
    m_image.clear();
    if (file.empty())
        return;
    CoffHndl coff = nullptr;
    const CoffOptions options{};
    if (CoffOpen(file.c_str(), &options, &coff) != COFF_OK) {
        CoffClose(coff);
        return;
    }
    const CoffHeader &hd = coff->header;
    std::vector<FirmwareSection> image;
    std::uint64_t imageWords = 0;
    bool versionSeen = false, versionValid = false;
    QString version;
    const char *refused = nullptr;  // why the image is not written, naming the section last looked at
    std::uint32_t refusedAddress = 0;
    std::uint64_t refusedWords = 0;
    if (hd.targetId != kControllerTargetId) {
        logf("The file is built for another processor (target id 0x%02X, the power supply's is 0x%02X)\r\n",
             static_cast<unsigned>(hd.targetId), static_cast<unsigned>(kControllerTargetId));
        CoffClose(coff);
        return;
    }
    for (int i = 1; !refused && i <= hd.sectionCount; ++i) {
        const CoffSection &s = hd.sections[static_cast<std::size_t>(i - 1)];
        if (CoffIsLoadable(coff, i) != COFF_OK)
            continue;
        const std::uint64_t bytes = CoffUnitsToBytes(coff, s.size);
        const std::uint64_t words = bytes / 2;
        const std::uint64_t first = s.virtualAddress;
        const std::uint64_t last = first + words - 1;
        refusedAddress = s.virtualAddress;
        refusedWords = words;
        if (first < kFlashFirst || first > kFlashLast) {
            // Outside the flash it is none of the update's business, unless it reaches into the flash.
            if (words > 0 && first < kFlashFirst && last >= kFlashFirst)
                refused = "starts before the flash and runs into it";
            continue;
        }
        // A section that starts in the flash but runs past its end is neither cut nor skipped.
        if (last > kFlashLast) {
            refused = "runs past the end of the flash";
            continue;
        }
        imageWords += words;
        if (imageWords > kFlashLast - kFlashFirst + 1) {
            refused = "makes the image larger than the flash";
            continue;
        }
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(words * 2));
        std::uint64_t got = 0;
        if (!buffer.empty() &&
            (CoffReadSection(coff, i, buffer.data(), 0, buffer.size(), &got) != COFF_OK || got != buffer.size())) {
            refused = "cannot be read from the file";
            continue;
        }
        // The first ".version" section in the flash carries the version, or the file has none.
        if (!versionSeen && CoffSectionNameStartsWith(s, ".version")) {
            versionSeen = true;
            if (bytes == 32 && (buffer[14] | (buffer[15] << 8)) == kVersionMarker) {
                version = versionText(buffer.data() + 16);
                versionValid = true;
            }
        }
        if (words == 0)
            continue;
        FirmwareSection section;
        section.address = s.virtualAddress;
        // Section bytes are little-endian 16-bit words, as the words of this machine.
        section.words.resize(static_cast<std::size_t>(words));
        std::memcpy(section.words.data(), buffer.data(), buffer.size());
        image.push_back(std::move(section));
    }
    if (!refused) {
        // Two sections over the same flash words: the second write could not set what the first cleared.
        std::vector<const FirmwareSection *> order;
        for (const auto &section : image)
            order.push_back(&section);
        std::sort(order.begin(), order.end(), [](auto *x, auto *y) { return x->address < y->address; });
        for (std::size_t k = 1; k < order.size(); ++k)
            if (order[k - 1]->address + order[k - 1]->words.size() > order[k]->address) {
                logf("Sections at 0x%08lX and 0x%08lX overlap: the file is not written to the flash\r\n",
                     static_cast<unsigned long>(order[k - 1]->address), static_cast<unsigned long>(order[k]->address));
                CoffClose(coff);
                return;
            }
    }
    CoffClose(coff);
    if (refused) {
        logf("Section Address = 0x%08lX, Number of words = %d %s: the file is not written to the flash\r\n",
             static_cast<unsigned long>(refusedAddress), static_cast<int>(refusedWords), refused);
        return;
    }
    if (!versionValid)
        return;
    m_newVersion = version;
    m_newValid = true;
    m_image = std::move(image);
}

int FirmwareUpdate::sectionPass(int mode) {
    int result = 0;
    for (const FirmwareSection &s : m_image) {
        if (m_stopRequested) {
            result = 1;
            break;
        }
        logf("\r\n    Section Address = 0x%08lX, Number of words = %d ", static_cast<unsigned long>(s.address),
             static_cast<int>(s.words.size()));
        const std::uint32_t count = static_cast<std::uint32_t>(s.words.size() * 2);
        if (mode == 1)
            g_prg->FlashWrite(g_handle, s.address, 0, count, s.words.data());
        else
            g_prg->FlashVerify(g_handle, s.address, 0, count, s.words.data());
        if (waitWhileBusy() != 0) {
            result = 1;
            break;
        }
    }
    logf("\r\n");
    return result;
}

void FirmwareUpdate::startUpdate() {
    if (m_running || m_updateDone || !m_newValid)
        return;
    // OK reaches here while an exchange runs only from the event loop of its retry box: the update
    // would reset the controller under that exchange and mix its frames with the boot loader's.
    if (m_window.pollRunning()) {
        logf("Update not started: the poll is still reading from the controller\r\n");
        return;
    }
    if (lvsupply::exchangeBusy()) {
        logf("Update not started: an exchange with the controller is still under way\r\n");
        return;
    }
    QString searched;
    const QString kernel = findKernelFile(&searched);
    if (kernel.isEmpty()) {
        logf("Unnable to find boot loader file \"%s\"\r\n", QFile::encodeName(searched).constData());
        return;
    }
    if (kernel.contains(',')) {
        // The option list is comma-separated: such a path would reach the programmer cut.
        logf("Unnable to find boot loader file \"%s\" (a comma in its path)\r\n", QFile::encodeName(kernel).constData());
        return;
    }
    if (!lvsupply::tryHoldLink()) {
        logf("Update not started: an exchange with the controller is still under way\r\n");
        return;
    }
    m_window.holdPoll(true);
    m_pollHeld = true;
    m_running = true;
    // Cleared when the run ends in this dialog: still set at the next start, it says the program ended
    // in the middle of an update (a close the user confirmed, a signal).
    platform::Settings(QStringLiteral("xakvo")).setValue(QString::fromLatin1(kUpdateUnfinishedKey), true);
    qApp->installEventFilter(this);
    refresh();
    g_active = this;
    {
        std::lock_guard lock(m_pendingMutex);
        m_workerDone = false;
    }
    // A plain thread, joined: its end is then seen by the race detector too (a QThread's end is
    // ordered through Qt's own primitives, which it cannot see).
    m_flashTouched = false;
    m_flashComplete = false;
    m_worker = std::make_unique<std::thread>([this, kernelPath = QFile::encodeName(kernel).toStdString()] {
        runUpdate(kernelPath);
        std::lock_guard lock(m_pendingMutex);
        m_workerDone = true;
    });
    m_drainTimer->start();
}

void FirmwareUpdate::runUpdate(const std::string &path) {
    if (!resetTarget(true)) {
        // No bridge to talk through (unplugged, or the no-hardware mode): nothing below could reach the
        // controller; the link is still restored as far as it can be.
        logf("Unable to reset the target into its boot loader: the USB bridge does not answer\r\n");
        finishRun(false);
        return;
    }
    logf("Target is executing ROM boot loader\r\n");
    PRG_GetInterface(&g_prg);
    g_prg->Init(&g_handle);
    std::vector<std::string> before;
    if (const std::string port = portAddressOption(portWord); !port.empty())
        before.push_back(port);
    before.push_back("EmuBaudRate=38400");
    before.push_back("PrgBootLoadFileName=" + path);
    before.push_back("PrgSkipBootLoad=NO");
    const std::vector<std::string> after = {
        "PrgEraseFileName=" + path,
        lvsupply::flash::kUpdateEraseOptions,
        "PrgProgrammingFileName=" + path,
        lvsupply::flash::kUpdateProgrammingOptions,
        "PrgVerifyFileName=" + path,
        lvsupply::flash::kUpdateVerifyOptions,
    };
    bool optionsOk = true;
    for (const auto &o : before)
        optionsOk = g_prg->SetOptions(g_handle, o.c_str()) == 0 && optionsOk;
    g_prg->SetMessageCallBack(g_handle, messageCallback);
    for (const auto &o : after)
        optionsOk = g_prg->SetOptions(g_handle, o.c_str()) == 0 && optionsOk;

    bool ok = optionsOk;
    if (!optionsOk)
        logf("Programmer options refused\r\n");
    // Each step starts only while the program is not ending (an abort asked just as a step starts stops
    // that step in the programmer as well).
    if (ok && !m_stopRequested) {
        g_prg->Open(g_handle);
        ok = waitWhileBusy() == 0;
    }
    if (ok && g_erase && !m_stopRequested) {
        logf("Erase the flash (mask 0x001F)");
        m_flashTouched = true;
        g_prg->FlashErase(g_handle);
        ok = waitWhileBusy() == 0;
        if (ok)
            logf(" done\r\n");
    }
    bool programmed = false;
    if (ok && g_program && !m_stopRequested) {
        logf("Program the flash:");
        m_flashTouched = true;
        if (sectionPass(1) != 0) {
            logf("Failed flash programming\r\n");
            ok = false;
        } else {
            programmed = true;
        }
    }
    bool verified = !g_verify;
    if (ok && g_verify && !m_stopRequested) {
        logf("Verify the flash:");
        if (sectionPass(2) != 0) {
            logf("Failed flash verify\r\n");
        } else {
            logf("\r\n*** Flash program successful, resetting... ***");
            m_updateDone = true;
            verified = true;
        }
    }
    // Whatever the steps asked: once the flash was touched, only the whole image written (and verified,
    // when asked) leaves the controller a firmware that starts.
    m_flashComplete = programmed && verified;
    finishRun(true);
}

bool FirmwareUpdate::resetTarget(bool bootLoader) {
    bool ok = SetRtsDtr(true, bootLoader);
    flashSleep(100);
    ok = SetRtsDtr(false, bootLoader) && ok;
    flashSleep(100);
    return ok;
}

void FirmwareUpdate::finishRun(bool started) {
    // Whatever happened since the reset: back into the application, supply link settings restored.
    const bool reset = resetTarget(false);
    if (!reset)
        logf("\r\nUnable to reset the target into its application: the USB bridge does not answer");
    // No device was ever opened (the no-hardware mode): there are no link settings to restore, and the
    // bridge calls would only fail their internal checks. A device that was open and no longer takes its
    // modem lines has been unplugged: the same calls would fail theirs, and only the user can bring it back.
    if (!hUSBDevice) {
        logf("\r\nNo USB device open: the link settings are not restored");
    } else if (reset) {
        siusb.setSerialParameters();
        if (flashLeftIncomplete())
            logf("\r\n*** The power supply has no complete firmware: run the update again ***");
        // A program that is ending asks nothing more: its next start says so.
        if (flashLeftIncomplete() && !m_stopRequested) {
            PrintBox("%s", "The firmware update did not complete after the flash of the power supply was erased or "
                           "written: the power supply has no complete firmware, and it does not answer the program "
                           "until a firmware update has succeeded.\n\nRun the firmware update again now: choose the "
                           "firmware file with BROWSE if needed and press OK. The program says so at every start "
                           "until an update has completed.");
        }
    } else {
        // Past the reset into the boot loader the controller stays there: it answers the program again only
        // after a complete update, and the program meets that silence first.
        PrintBox("%s", started ? "The USB connection to the power supply was lost during the firmware update: the update "
                                 "did not complete, and the power supply does not answer the program until the "
                                 "firmware update has been run again.\n\nConnect the USB cable again and close this "
                                 "window with CANCEL: the program connects again, and as the power supply does not "
                                 "answer, the box \"Communication Problem\" comes up. Press CANCEL in that box, then "
                                 "run the firmware update once more.\n\nAfter that CANCEL the program no longer "
                                 "repeats an exchange that failed: once the update has succeeded, exit the program "
                                 "and start it again."
                               : "The USB connection to the power supply was lost: the firmware update did not "
                                 "start.\n\nConnect the USB cable again, close this window with CANCEL so that the "
                                 "program connects again, then run the firmware update once more.");
    }
    logf("\r\n*** Ready, hit CANCEL to close the window! ***");
}

void FirmwareUpdate::drain() {
    std::vector<std::string> texts;
    bool done;
    {
        std::lock_guard lock(m_pendingMutex);
        texts.swap(m_pending);
        done = m_workerDone;
    }
    for (const auto &t : texts)
        appendLog(QString::fromLocal8Bit(t.c_str()));
    if (done && m_running)
        finishUpdate();
}

void FirmwareUpdate::recordFlashState() {
    platform::Settings settings(QStringLiteral("xakvo"));
    // A run that never touched the flash leaves what an earlier one left.
    if (m_flashComplete)
        settings.setValue(QString::fromLatin1(kFlashIncompleteKey), false);
    else if (m_flashTouched)
        settings.setValue(QString::fromLatin1(kFlashIncompleteKey), true);
}

void FirmwareUpdate::finishUpdate() {
    platform::Settings(QStringLiteral("xakvo")).setValue(QString::fromLatin1(kUpdateUnfinishedKey), false);
    recordFlashState();
    m_drainTimer->stop();
    if (m_worker) {
        m_worker->join();
        m_worker.reset();
    }
    lvsupply::holdLink(false);
    g_active = nullptr;
    qApp->removeEventFilter(this);
    m_running = false;
    refresh();
    emit updateFinished();
}

void FirmwareUpdate::releasePoll() {
    if (m_pollHeld) {
        m_window.holdPoll(false);
        m_pollHeld = false;
    }
}

void FirmwareUpdate::reject() {
    close();
}

void FirmwareUpdate::closeEvent(QCloseEvent *event) {
    if (m_running) {
        event->ignore();
        return;
    }
    // Not QDialog's handler: it would route the close through reject(), which closes again.
    releasePoll();
    event->accept();
}

bool FirmwareUpdate::eventFilter(QObject *watched, QEvent *event) {
    if (!m_running)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::Close: {
        // Input of the window system reaches a window before its widgets: judge it by the window's widget.
        QWidget *w = qobject_cast<QWidget *>(watched);
        if (!w)
            if (auto *window = qobject_cast<QWindow *>(watched))
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (top->windowHandle() == window)
                        w = top;
        // Input for this dialog's own controls passes (they are disabled where it matters).
        if (w && (w == this || isAncestorOf(w)))
            return false;
        // Closing the main window ends the program once the user has said so (the window asks while a run
        // is under way), as SIGTERM does: the event loop ends, and this dialog's destructor stops the run at
        // its next step and still resets the controller into its application.
        if (event->type() == QEvent::Close && w == &m_window)
            return false;
        // So does input for a modal box (one the run itself raised, an internal check of the worker, or
        // any other): Qt keeps the rest of the program behind it anyway, and a box that could be neither
        // answered nor closed would wait for ever, and the run with it.
        if (w && w->window()->isModal())
            return false;
        event->ignore();  // a close event that is filtered out must not count as accepted
        return true;
    }
    default:
        return false;
    }
}

void FirmwareUpdate::postText(const std::string &text) {
    if (QThread::currentThread() == thread() && !m_running) {
        appendLog(QString::fromLocal8Bit(text.c_str()));
        return;
    }
    std::lock_guard lock(m_pendingMutex);
    m_pending.push_back(text);
}

void FirmwareUpdate::logf(const char *format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    postText(buffer);
}

void FirmwareUpdate::appendLog(const QString &text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.remove(QLatin1Char('\r'));
    AppendDlgItemTextF(this, IDC_FW_LOG, "%s", t.toLocal8Bit().constData());
}

}  // namespace xakvo
