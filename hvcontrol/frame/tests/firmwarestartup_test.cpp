// A classic module that waits in its boot loader when the program starts: the start-up opens the loader
// for it, a generated image is programmed, and after its restart the module joins the module map.
#include "formfixture.h"

#include "service/firmware/classicsequence.h"
#include "service/firmware/loaderrun.h"
#include "service/flashzxr.h"

#include "frame/modulemap.h"

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "families/classic.h"
#include "hvsim/simbus.h"

#include <QElapsedTimer>
#include <cstdlib>
#include <memory>
#include <QTimer>

using namespace hvcontrol;
using frametest::FrameFixture;
using frametest::writeFile;

namespace {

// A simulated classic module (address 5) that waits in its boot loader when the program starts, an image
// for it, and the program's forms.
class BootLoaderStartUp : public FrameFixture {
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        setCanLibraryFolder(qEnvironmentVariable("OVRA_BIN_DIR"));
        setStartupPauseScale(0.05);
        firmware::setLoaderWaitScale(0.01);
        writeFile(QStringLiteral("CFG/Can.cfg"), "3\n0\n0\n125\n1\n0\n0\n");
        image = QDir::current().filePath(QStringLiteral("new.hex"));
        // Made before the bus starts its threads (a fork in a threaded process upsets ThreadSanitizer).
        ASSERT_EQ(std::system(qPrintable(QStringLiteral("srec_cat -generate 0x1000 0x1100 -repeat-data 0x5A 0xA5 "
                                                        "-execution-start-address=0x1000 -o '%1' -Motorola")
                                             .arg(image))),
                  0);
        // The start-up's pauses are shortened: the module calls more often than its usual once a second.
        bus = std::make_unique<hvsim::SimBus>("module address=5 class=2 release=3.02 boot=1 bootannounce=50\n");
        ASSERT_TRUE(bus->ok()) << bus->error();
        createForms();
    }

    // Waits (10 s at most) until the module, back in its application, has logged on to the module list.
    static bool joinsTheMap()
    {
        const auto listed = [] {
            return HVMainForm->GetCANComunicator() && HVMainForm->GetCANComunicator()->find(QStringLiteral("ZXR 05"));
        };
        QElapsedTimer clock;
        clock.start();
        while (!listed() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return listed();
    }
    // The colour the map draws the module in, working or not. The one module listed is selected, which the map
    // shows once the bus-status timer has enabled status reads: two seconds after the start-up, counted while no
    // loader run holds that timer, so earlier or later in this test as the machine's load has it.
    static uint32_t drawn(bool good)
    {
        return fullMapColour(good, HVMainForm->moduleList()->entry(0).selected, HVMainForm->StatusReadsEnabled != 0);
    }
    // Switches the module off and on as a hand does: off until every frame the program sent before has reached the
    // bus. A loaded machine may still hold the acknowledgement of the module's last log-on; reaching the module
    // just switched on, before its first announcement, it would have it count itself logged on, and it would never
    // announce itself again.
    void switchOffAndOn()
    {
        bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) { m.setPowered(false); });
        bus->node().setTracing(true);
        constexpr uint16_t kMarker = 0x7C0;  // no simulated device takes it; the library sends in order
        CanMsg marker{1, {0x5A}};
        access::TimeText time;
        access::presetTime(time);
        access::Communication->Write2Can(kMarker, &marker, time);
        const bool reached = frametest::waitFor([&] {
            for (const auto &t : bus->node().takeTrace())
                if (!t.sent && t.frame.id == kMarker)
                    return true;
            return false;
        }, 10000);
        bus->node().setTracing(false);
        EXPECT_TRUE(reached) << "the program's frames never reached the simulator";
        bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) { m.setPowered(true); });
    }

    QString image;
    std::unique_ptr<hvsim::SimBus> bus;
};

}  // namespace

TEST_F(BootLoaderStartUp, ModuleInItsBootLoaderIsProgrammedAtStartUpAndJoinsTheMap)
{

    // The loader opens modally inside the start-up: choose the file, program, close when done. It opens
    // once however often the module called meanwhile; were it opened again, it is closed and counted.
    bool opened = false, programmed = false, shown = false;
    int opens = 0;
    uint16_t target = 0;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        const bool visible = ZXRflash->isVisible();
        const bool appeared = visible && !shown;
        shown = visible;
        if (!appeared)
            return;
        if (++opens > 1) {
            QTimer::singleShot(0, ZXRflash, [] { ZXRflash->CloseBtnClick(); });
            return;
        }
        opened = true;
        target = ZXRflash->GetCanId();
        EXPECT_EQ(ZXRflash->windowTitle(), QStringLiteral("program flash of ZXR module"));
        // The dialog names the module it was opened for.
        EXPECT_TRUE(ZXRflash->Message->text().contains(QStringLiteral("address 05"))) << ZXRflash->Message->text().toStdString();
        QObject::connect(ZXRflash, &firmware::LoaderDialog::messageShown, [&](const QString &t) {
            programmed |= t == QStringLiteral("Programmed!");
        });
        QObject::connect(ZXRflash, &firmware::LoaderDialog::runFinished, [&] {
            ZXRflash->CloseBtnClick();
            shown = false;  // a dialog shown from here on is another opening
        });
        prompts.answerFile(image);
        ZXRflash->OpenBtnClick();
        ZXRflash->Button1Click();
    });
    // The start-up finds the module in its boot loader and offers the load, which the driver performs.
    const auto startUpLoads = [&] {
        opened = programmed = shown = false;
        opens = 0;
        target = 0;
        // Calls the scans kept for the check (a call behind another module's announcement is kept), two of
        // them, as a module calling once a second leaves behind in a start-up with a busy bus.
        for (int i = 0; i < 2; ++i)
            access::RxQueue.push(0x228, CanMsg{2, {0xFC, 0x07}});
        driver.start();
        HVMainForm->ActivateTimer1Timer();
        driver.stop();
        EXPECT_TRUE(opened);
        EXPECT_EQ(opens, 1);
        EXPECT_EQ(target, 0x228);
        EXPECT_TRUE(programmed);
    };
    startUpLoads();
    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) {
        EXPECT_TRUE(m.bootLoader().programmed());
        EXPECT_EQ(m.bootLoader().image().size(), 0x100u);
    });
    // Restarted into its new firmware, the module logs on and takes its place in the map.
    ASSERT_TRUE(joinsTheMap());
    HVMainForm->PaintModuleMap(true);
    EXPECT_EQ(frametest::colourOf(QStringLiteral("ZXR 05")), drawn(true));

    QElapsedTimer clock;
    clock.start();

    // Loaded again and cancelled mid-stream, it waits in its boot loader: the map does not show it as
    // working (and reads none of its status) until the same dialog has loaded it.
    auto load = [&](bool cancel) {
        ZXRflash->SetCanId(target);
        ZXRflash->show();
        prompts.answerFile(image);
        ZXRflash->OpenBtnClick();
        auto c = QObject::connect(ZXRflash->ProgressBar1, &QProgressBar::valueChanged, ZXRflash, [cancel](int v) {
            if (cancel && v == 2)
                ZXRflash->CancelBtnClick();
        });
        bool ended = false;
        auto e = QObject::connect(ZXRflash, &firmware::LoaderDialog::runFinished, [&] { ended = true; });
        ZXRflash->Button1Click();
        clock.restart();
        while (!ended && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QObject::disconnect(c);
        QObject::disconnect(e);
        EXPECT_TRUE(ended);
    };
    programmed = false;
    load(true);
    EXPECT_FALSE(programmed);
    EXPECT_TRUE(waitsInBootLoader(target));
    HVMainForm->PaintModuleMap(true);
    EXPECT_EQ(frametest::colourOf(QStringLiteral("ZXR 05")), drawn(false));
    load(false);
    EXPECT_TRUE(programmed);
    EXPECT_FALSE(waitsInBootLoader(target));
    HVMainForm->PaintModuleMap(true);
    EXPECT_EQ(frametest::colourOf(QStringLiteral("ZXR 05")), drawn(true));

    // Left in its boot loader by a run but back in its application by itself (a power cycle with its flash
    // intact), the module announces itself again: it no longer counts as waiting for a load.
    firmware::noteWaitingInBootLoader(target, firmware::KnownModule{2, 302, {}});
    ASSERT_TRUE(waitsInBootLoader(target));
    switchOffAndOn();
    clock.restart();
    while (waitsInBootLoader(target) && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(waitsInBootLoader(target));
    HVMainForm->PaintModuleMap(true);
    EXPECT_EQ(frametest::colourOf(QStringLiteral("ZXR 05")), drawn(true));

    // Cancelled mid-stream again, the module is not loaded in this run of the program. The Cancel's text
    // names the way back beside the dialog: switched off and on, its boot loader announces itself, and the
    // next start-up of the program offers the load.
    load(true);
    EXPECT_EQ(ZXRflash->Message->text(), QStringLiteral("Not programmed! ") + firmware::texts::kClassicStaysInLoader);
    exitLeavingModulesOn();
    firmware::forgetWaitingInBootLoader(target);  // a new process knows of no module left waiting
    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) {
        m.setPowered(false);
        m.setPowered(true);
        EXPECT_TRUE(m.bootLoader().active());
    });
    createForms();
    startUpLoads();

    exitLeavingModulesOn();
}

// The start-up answers a module's call from its boot loader, which then calls no more, and the module never
// logged on. Its loader closed without a load, the close says that the module still waits in its boot loader
// and offers the load again; declined, the module stays noted as waiting: the loader opened for it goes
// straight to its boot loader (no entry message) and, loaded, the module joins the map.
TEST_F(BootLoaderStartUp, AModuleLeftUnloadedAtStartUpIsOfferedAgainAndStaysWaiting)
{
    // Each opening is closed without a load; the close's question is answered Yes once, then No.
    int opens = 0;
    bool shown = false;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        const bool visible = ZXRflash->isVisible();
        if (visible && !shown) {
            ++opens;
            QTimer::singleShot(0, ZXRflash, [] { ZXRflash->CloseBtnClick(); });
        }
        shown = visible;
    });
    QStringList questions;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (!r.text.contains(QStringLiteral("boot loader")))
            return platform::NoButton;
        questions << r.text;
        shown = false;  // a dialog shown from here on is another opening
        return questions.size() == 1 ? platform::Yes : platform::No;
    });
    closer.start();
    HVMainForm->ActivateTimer1Timer();
    closer.stop();
    prompts.setMessageHandler({});

    EXPECT_EQ(opens, 2);
    ASSERT_EQ(questions.size(), 2);
    EXPECT_TRUE(questions[0].startsWith(QStringLiteral("The module at address 05 (CAN line 0) still waits in its boot loader")))
        << questions[0].toStdString();
    EXPECT_TRUE(waitsInBootLoader(0x228));
    ASSERT_TRUE(firmware::waitingInBootLoader(0x228).has_value());
    bus->withDevice<hvsim::ClassicModule>(0, [](hvsim::ClassicModule &m) { EXPECT_TRUE(m.bootLoader().active()); });

    // Opened for it again (as by any opener, boot mode not set), the loader goes straight to its boot loader.
    bus->node().setTracing(true);
    bus->node().takeTrace();
    ZXRflash->SetCanId(0x228);
    ZXRflash->show();
    prompts.answerFile(image);
    ZXRflash->OpenBtnClick();
    bool ended = false, programmed = false;
    QObject::connect(ZXRflash, &firmware::LoaderDialog::runFinished, [&] { ended = true; });
    QObject::connect(ZXRflash, &firmware::LoaderDialog::messageShown, [&](const QString &t) {
        programmed |= t == QStringLiteral("Programmed!");
    });
    ZXRflash->Button1Click();
    QElapsedTimer clock;
    clock.start();
    while (!ended && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(programmed);
    for (const auto &t : bus->node().takeTrace())
        if (!t.sent && t.frame.id == 0x228) {
            EXPECT_NE(t.frame.len, 3) << "an entry message";
        }
    EXPECT_FALSE(waitsInBootLoader(0x228));
    ZXRflash->CloseBtnClick();
    EXPECT_TRUE(joinsTheMap());

    exitLeavingModulesOn();
}
