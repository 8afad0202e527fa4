// Modules waiting in their boot loader at start-up: the announcement goes back with its second byte
// cleared and the family's firmware window opens for that module.
#include "formfixture.h"

#include "service/flashzxr.h"
#include "service/flashzxt.h"

#include "access/ccommunication.h"
#include "hvsim/simbus.h"
#include "families/objsetboot.h"
#include "service/firmware/loaderrun.h"

#include <QDir>
#include <QElapsedTimer>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>

using namespace hvcontrol;
using frametest::FrameFixture;
using frametest::writeFile;

TEST_F(FrameFixture, BootLoaderAnnouncementsOpenTheFirmwareWindows)
{
    hvsim::SimBus bus("module address=4 class=6 channels=8 vnom=3000 inom=3000\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    bus.node().setTracing(true);
    setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
    setStartupPauseScale(0.05);
    writeFile(QStringLiteral("CFG/Can.cfg"), "3\n0\n0\n125\n1\n0\n0\n");
    createForms();

    // The firmware windows are modal: note what they were given and close them.
    std::atomic<bool> classicSeen{false}, objectSeen{false};
    uint16_t classicId = 0, objectId = 0;
    int bootMode = -1, noList = -1;
    TCANComunicator *list = nullptr;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (ZXRflash->isVisible()) {
            classicId = ZXRflash->GetCanId();
            bootMode = ZXRflash->bootMode();
            classicSeen = true;
            ZXRflash->reject();
        }
        if (ZXTFlash->isVisible()) {
            objectId = ZXTFlash->GetCanId();
            noList = ZXTFlash->noModuleList();
            list = ZXTFlash->moduleList();
            objectSeen = true;
            ZXTFlash->reject();
        }
    });
    closer.start();

    // Two modules in their boot loaders keep calling until their windows have opened.
    std::atomic<bool> stop{false};
    std::thread loaders([&] {
        for (int i = 0; i < 500 && !stop && !(classicSeen && objectSeen); ++i) {
            if (!classicSeen)
                bus.node().inject(hvsim::Frame::make(0x228, {0xFC, 0x07, 0x11}));
            if (!objectSeen)
                bus.node().inject(hvsim::Frame::make(0x239, {0x15, 0x99, 0x22}));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    HVMainForm->ActivateTimer1Timer();
    stop = true;
    loaders.join();

    EXPECT_TRUE(classicSeen);
    EXPECT_TRUE(objectSeen);
    EXPECT_EQ(classicId, 0x228);
    EXPECT_EQ(bootMode, 1);
    EXPECT_EQ(objectId, 0x238);  // bit 0 cleared
    EXPECT_EQ(noList, 0);
    EXPECT_EQ(list, HVMainForm->GetCANComunicator());
    EXPECT_TRUE(HVMainForm->LogOnTimer->isActive());

    // The answers: the same frames with the second byte cleared, on the module's identifier.
    bool classicAnswer = false, objectAnswer = false;
    for (const auto &t : bus.node().takeTrace()) {
        if (t.sent)
            continue;
        const auto &f = t.frame;
        classicAnswer |= f.id == 0x228 && f.len == 3 && f.data[0] == 0xFC && f.data[1] == 0x00 && f.data[2] == 0x11;
        objectAnswer |= f.id == 0x238 && f.len == 3 && f.data[0] == 0x15 && f.data[1] == 0x00 && f.data[2] == 0x22;
    }
    EXPECT_TRUE(classicAnswer);
    EXPECT_TRUE(objectAnswer);

    // Closed without a load, each window said that its module still waits in its boot loader, where it is
    // kept: every loader goes straight to its boot loader.
    const QStringList texts = prompts.messageTexts();
    for (const char *module : {"The module at address 05 (CAN line 0)", "The module at address 07 (CAN line 0)"})
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString &t) {
            return t.startsWith(QLatin1String(module) + QStringLiteral(" still waits in its boot loader"));
        })) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(waitsInBootLoader(0x228));
    EXPECT_TRUE(waitsInBootLoader(0x238));

    exitLeavingModulesOn();
}

// A boot-loader call queued right behind a log-on announcement is read by the log-on scan, which ends
// there: the call is kept for the check after the scans, so the module is still handed to its window.
TEST_F(FrameFixture, BootLoaderCallBehindALogOnAnnouncementIsNotLost)
{
    hvsim::SimBus bus("module address=4 class=6 channels=8 vnom=3000 inom=3000\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
    setStartupPauseScale(0.05);
    writeFile(QStringLiteral("CFG/Can.cfg"), "3\n0\n0\n125\n1\n0\n0\n");
    createForms();

    // Once, as soon as the connection stands: an announcement of the listed module, the call behind it.
    bool injected = false, objectSeen = false, classicSeen = false;
    uint16_t objectId = 0;
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!injected && HVMainForm->GetCANComunicator()) {
            injected = true;
            bus.node().inject(hvsim::Frame::make(0x220, {0xD8, 0x00, 0x06}));
            bus.node().inject(hvsim::Frame::make(0x239, {0x15, 0x99, 0x22}));
            bus.node().inject(hvsim::Frame::make(0x220, {0xD8, 0x00, 0x06}));
            bus.node().inject(hvsim::Frame::make(0x228, {0xFC, 0x07, 0x11}));
        }
        if (ZXTFlash->isVisible()) {
            objectId = ZXTFlash->GetCanId();
            objectSeen = true;
            ZXTFlash->reject();
        }
        if (ZXRflash->isVisible()) {
            classicSeen = ZXRflash->GetCanId() == 0x228;
            ZXRflash->reject();
        }
    });
    driver.start();
    HVMainForm->ActivateTimer1Timer();
    driver.stop();

    EXPECT_TRUE(injected);
    EXPECT_TRUE(objectSeen);
    EXPECT_EQ(objectId, 0x238);
    EXPECT_TRUE(classicSeen);

    exitLeavingModulesOn();
}

// A simulated object-set module that starts in its boot loader: the start-up hands it to the firmware
// window, which programs and then compares it; afterwards it runs its new firmware and joins the map.
TEST_F(FrameFixture, AnObjectSetModuleInItsBootLoaderIsProgrammedAfterTheHandOff)
{
    hvsim::SimBus bus("module address=7 class=24 boot=1\n");
    ASSERT_TRUE(bus.ok()) << bus.error();
    setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
    // The start-up's own pauses against the module's real announcement period (every 2 s).
    setStartupPauseScale(1.0);
    firmware::setLoaderWaitScale(0.01);
    writeFile(QStringLiteral("CFG/Can.cfg"), "3\n0\n0\n125\n1\n0\n0\n");
    // Two data records and the end record.
    writeFile(QStringLiteral("fw.hex"),
              "S1071000112233443E\nS1071004556677882A\nS9031000EC\n");
    createForms();

    // Program, then compare, then close.
    QStringList programTexts, compareTexts;
    QStringList *texts = &programTexts;
    int runs = 0, ended = 0;
    uint16_t target = 0;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!ZXTFlash->isVisible())
            return;
        if (runs == 0) {
            runs = 1;
            target = ZXTFlash->GetCanId();
            QObject::connect(ZXTFlash, &firmware::LoaderDialog::messageShown, [&](const QString &t) { *texts << t; });
            QObject::connect(ZXTFlash, &firmware::LoaderDialog::runFinished, [&] { ++ended; });
            prompts.answerFile(QDir::current().filePath(QStringLiteral("fw.hex")));
            ZXTFlash->OpenBtnClick();
            ZXTFlash->Button1Click();
        } else if (runs == 1 && ended == 1) {
            runs = 2;
            texts = &compareTexts;
            ZXTFlash->Button2Click();
        } else if (ended == 2) {
            ZXTFlash->reject();
        }
    });
    driver.start();
    HVMainForm->ActivateTimer1Timer();
    driver.stop();

    EXPECT_EQ(target, 0x238);
    // The module list exists at start-up: the loader runs its own start exchange.
    EXPECT_TRUE(programTexts.contains(QStringLiteral("Ready81")));
    const QStringList programEnd = {QStringLiteral("PostFlash!"), QStringLiteral("Programmed!"),
                                    QStringLiteral("Restart of the HV module!"), QStringLiteral("Finished!")};
    EXPECT_EQ(programTexts.mid(programTexts.size() - 4), programEnd) << programTexts.join(QLatin1Char('|')).toStdString();
    const QStringList compareEnd = {QStringLiteral("Veryfied!"), QStringLiteral("Restart of the HV module!"),
                                    QStringLiteral("Finished!")};
    EXPECT_EQ(compareTexts.mid(compareTexts.size() - 3), compareEnd) << compareTexts.join(QLatin1Char('|')).toStdString();
    bus.withDevice<hvsim::ObjSetBootModule>(0, [](hvsim::ObjSetBootModule &m) {
        EXPECT_TRUE(m.bootLoader().flashValid());
        EXPECT_EQ(m.bootLoader().image().size(), 8u);
    });
    // Back in its application, the module logs on to the map.
    QElapsedTimer clock;
    clock.start();
    auto listed = [] {
        TCANComunicator *list = HVMainForm->GetCANComunicator();
        return list && list->modules().size() == 1;
    };
    while (!listed() && clock.elapsed() < 10000) {
        if (TCANComunicator *list = HVMainForm->GetCANComunicator())
            list->ScanLogOn();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(listed());

    exitLeavingModulesOn();
    firmware::setLoaderWaitScale(1.0);
}
