// The firmware dialog's test fixture: main window, the real bridge stand-in and the simulated controller
// with its DSP. Every wait of the update goes to a recorder, so a 30 s erase takes no time.
#pragma once

#include "appstate.h"
#include "channels.h"
#include "communicate.h"
#include "dialogutilities.h"
#include "firmwareupdate.h"
#include "flashlink.h"
#include "mainwindow.h"
#include "module.h"
#include "siusb.h"
#include "startup.h"
#include "termination.h"
#include "testapp.h"

#include "coffwriter.h"
#include "lvsim/fixture.h"
#include "prompt/prompt.h"
#include "support/settings.h"
#include "testsupport/testwait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

using namespace xakvo;
using sim::lvsim::DspMode;

namespace firmwaretest {

const auto waitFor = [](auto condition, int ms = 20000) { return platform::test::waitPumping(condition, ms); };

constexpr auto runEvents = &platform::test::pumpFor;

inline int count(const QString &text, const QString &part) { return text.count(part); }

class FirmwareDialog : public ::testing::Test {
protected:
    void SetUp() override {
        testApp();
        const char *t = std::getenv("OVRA_TEST_TMP");
        folder = std::string(t && *t ? t : "/tmp/fwtest") + "/fw-" + std::to_string(++serial);
        std::filesystem::remove_all(folder);  // a run before this one leaves its settings there
        std::filesystem::create_directories(folder + "/config");
        ::setenv("OVRA_CONFIG_DIR", (folder + "/config").c_str(), 1);
        kernelFolder = folder + "/kernel";
        std::filesystem::create_directories(kernelFolder);
        ASSERT_TRUE(sim::lvsim::standInKernel().write(kernelFolder + "/F2810SerialFlash.out"));
        platform::Settings("xakvo").setValue("firmware/kernelFolder", QString::fromStdString(kernelFolder));
        imagePath = folder + "/demo.out";
        ASSERT_TRUE(sim::lvsim::demoFirmware("DEMO 2.0.1").write(imagePath));
        Connections::reset();
        selectedChannel = -1;
        lvsupply::resetRetryState();
        lvsupply::flash::setFlashSleep([this](int ms) {
            std::lock_guard lock(sleepMutex);
            sleeps.push_back(ms);
        });
    }
    void TearDown() override {
        window.reset();
        finishProgram();
        lvsupply::flash::setFlashSleep({});
    }
    void start(const std::string &commandLine = "") {
        sim.add("product 0010\nchannel 0");
        window = startProgram(commandLine);
        ASSERT_TRUE(window);
    }
    sim::lvsim::Controller &controller() { return sim.controller(); }
    sim::lvsim::Dsp &dsp() { return sim.controller().dsp(); }
    // The run's last reset pulse and line settings reach the simulated bridge as messages of their own,
    // with no exchange behind them: wait until it has taken them.
    ::testing::AssertionResult backInTheApplication() {
        auto &c = controller();
        if (waitFor([&] { return dsp().mode() == DspMode::Application && c.lineControl() == 0x0810 && !c.rts() && !c.dtr(); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "mode " << int(dsp().mode()) << ", line control 0x" << std::hex
                                             << c.lineControl() << ", RTS " << c.rts() << ", DTR " << c.dtr();
    }

    FirmwareUpdate *open() {
        window->command(CMD_FIRMWARE_UPDATE);
        return qobject_cast<FirmwareUpdate *>(window->dialog(DialogSlot::FirmwareUpdate).data());
    }
    QString text(QWidget *d, int id) { return dlgControlText(GetDlgItem(d, id)); }
    QString log(QWidget *d) { return qobject_cast<QPlainTextEdit *>(GetDlgItem(d, IDC_FW_LOG))->toPlainText(); }
    void setChecks(QWidget *d, bool erase, bool program, bool verify) {
        const std::pair<int, bool> wanted[] = {{IDC_FW_ERASE, erase}, {IDC_FW_PROGRAM, program}, {IDC_FW_VERIFY, verify}};
        for (auto [id, on] : wanted) {
            auto *c = qobject_cast<QCheckBox *>(GetDlgItem(d, id));
            if (c->isChecked() != on)
                c->click();
        }
    }
    void browseTo(FirmwareUpdate *d, const std::string &path) {
        prompts.answerFile(QString::fromStdString(path));
        qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_BROWSE))->click();
    }
    // OK, then wait until the worker has ended.
    void runUpdate(FirmwareUpdate *d) {
        qobject_cast<QPushButton *>(GetDlgItem(d, IDC_FW_OK))->click();
        ASSERT_TRUE(waitFor([&] { return !d->updateRunning(); }));
        runEvents(20);  // the last queued log texts
    }
    // The dialog opened with these steps and the demo image chosen, the update run with the DSP's faults set.
    FirmwareUpdate *runWithFaults(bool erase, bool program, bool verify, const sim::lvsim::DspFaults &faults) {
        FirmwareUpdate *d = open();
        setChecks(d, erase, program, verify);
        browseTo(d, imagePath);
        dsp().setFaults(faults);
        runUpdate(d);
        dsp().setFaults({});
        return d;
    }
    // The dialog ready for a full run of the demo image, the poll stopped (so that no poll meets the
    // missing bridge first) and the bridge gone.
    FirmwareUpdate *readyWithoutTheBridge() {
        start();
        FirmwareUpdate *d = open();
        setChecks(d, true, true, true);
        browseTo(d, imagePath);
        window->command(CMD_STOP);
        sim.bridge().unplug();
        return d;
    }
    // Whether the host sent the flash kernel a packet of this command (10 erase, 11 write, 12 verify).
    bool kernelCommandSent(std::uint8_t command) {
        for (const auto &p : dsp().packets())
            if (p.fromHost && p.bytes.size() >= 10 && p.bytes[8] == 0 && p.bytes[9] == command)
                return true;
        return false;
    }
    // The program started again after finishProgram(): the texts of the boxes its start-up asked.
    QStringList restartProgram() {
        lvsupply::resetRetryState();  // a program of its own: the last one's close ended its exchanges
        Connections::reset();
        prompts.clear();
        window = startProgram("");
        EXPECT_TRUE(window);
        return prompts.messageTexts();
    }
    std::vector<int> recordedSleeps() {
        std::lock_guard lock(sleepMutex);
        return sleeps;
    }

    static inline int serial = 0;
    std::string folder, kernelFolder, imagePath;
    std::mutex sleepMutex;
    std::vector<int> sleeps;
    platform::ScriptedPrompt prompts;
    platform::PromptGuard guard{&prompts};
    sim::lvsim::SimFixture sim;
    std::unique_ptr<MainWindow> window;
};

// Answers every modal box that comes up as a user would: Escape typed into the box's window through the
// window system, so that the key meets whatever the program filters. A box still up after ten keys is
// hidden directly and counted as forced, so that a test meeting an unanswerable box still ends.
class BoxAnswerer {
public:
    BoxAnswerer() {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start();
    }
    int answered = 0;
    int forced = 0;
    QStringList texts;

private:
    void tick() {
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!box || !box->windowHandle())
            return;
        if (box != m_box) {
            m_box = box;
            m_keys = 0;
            m_forcing = false;
            m_shown.start();
            texts << box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->text();
            QObject::connect(box, &QDialog::finished, [this] { answered += m_forcing ? 0 : 1; });
        }
        // As a user reads a box before answering it: a box takes no key in its first half second.
        if (m_shown.elapsed() < 700)
            return;
        if (++m_keys <= 10) {
            QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
        } else if (!m_forcing) {
            // Hidden, not closed: a close event is what an input guard might swallow.
            m_forcing = true;
            ++forced;
            box->hide();
        }
    }
    QTimer m_timer;
    QElapsedTimer m_shown;
    QPointer<QDialog> m_box;
    int m_keys = 0;
    bool m_forcing = false;
};

// The Qt boxes, counting the message boxes asked (on any thread) before they are handed to the GUI thread.
class CountingQtPrompt : public platform::QtPrompt {
public:
    unsigned message(const platform::MessageRequest &request) override {
        ++asked;
        return QtPrompt::message(request);
    }
    std::atomic<int> asked{0};
};

}  // namespace firmwaretest

using namespace firmwaretest;
