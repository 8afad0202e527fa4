// Fixtures of the lost-bus and module-health tests: the classic set and the default simulated set, with the
// map's bus reads on as the running program has them, and the health readers' helpers on top of it.
#pragma once

#include "entry/typedtext.h"
#include "busfixture.h"
#include "classicfixture.h"

#include "families/crate.h"
#include "families/iocard.h"
#include "families/nim2.h"
#include "families/objectset.h"
#include "frame/modulelistport.h"
#include "frame/modulemap.h"
#include "frame/systemcrate.h"
#include "access/hvframes.h"
#include "access/mod24f.h"
#include "access/requestcycle.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset8chm.h"
#include "service/bounds.h"
#include "service/confighvm.h"
#include "service/chnstatctrl.h"
#include "service/modstatctrl.h"
#include "service/setgroup.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"
#include "service/firmware/classicsequence.h"
#include "ui/servicedialog.h"
#include "access/cancom.h"
#include "access/requestpass.h"
#include "windows/hvviset8ch.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSet>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <set>
#include <utility>

using namespace hvcontrol;
using frametest::waitFor;

namespace lostbustest {

// An input box that stays open while the event loop runs, as the real one does: `during` runs inside the
// box's loop, then the box is answered with `text`.
class OpenInputBox : public platform::ScriptedPrompt {
public:
    std::function<void()> during;
    QString text;
    std::optional<QString> input(const platform::InputRequest &request) override
    {
        ScriptedPrompt::input(request);  // recorded
        frametest::inOwnEventLoop([this] {
            if (during)
                during();
        });
        return text;
    }
};

class LostBusTest : public classictest::ClassicFixture {
protected:
    // Answers every "Communication error!" box with Abort and counts them; other boxes fall through.
    void abortEveryBox(platform::ScriptedPrompt &prompt)
    {
        prompt.setMessageHandler([this](const platform::MessageRequest &r) -> unsigned {
            if (r.text != QLatin1String("Communication error!"))
                return platform::NoButton;
            ++aborts;
            return platform::Abort;
        });
    }
    int aborts = 0;
};

class DefaultSetTest : public frametest::BusFixture {
protected:
    void SetUp() override
    {
        BusFixture::SetUp();
        overrideFirstCommandLineParameter(QString());
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override
    {
        prompts.setMessageHandler({});
        overrideFirstCommandLineParameter(std::nullopt);
        BusFixture::TearDown();
    }
    // The program on the default set; the general-status timer runs at `periodMs`, the map reads the bus.
    void start(int periodMs)
    {
        connect(frametest::defaultDescription(), 12);
        HVMainForm->StatusReadsEnabled = 1;
        HVMainForm->setGeneralStatusPeriod(periodMs);
        HVMainForm->GesStatTimer->start(periodMs);
        QObject::connect(HVMainForm->GesStatTimer, &QTimer::timeout, HVMainForm, [this] { ++ticks; });
        QObject::connect(HVMainForm->WatchTimer, &QTimer::timeout, HVMainForm, [this] { ++watchTicks; });
        prompts.setMessageHandler([this](const platform::MessageRequest &r) -> unsigned {
            if (r.text != QLatin1String("Communication error!"))
                return platform::NoButton;
            ++boxes;
            return answer;
        });
    }
    void setSilent(size_t device, bool on)
    {
        bus->withDevice<hvsim::ClassicModule>(device, [on](hvsim::ClassicModule &m) { m.faults.silent = on; });
    }
    int indexOfAddress(int address)
    {
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i)
            if (int(access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord)) == address)
                return i;
        return -1;
    }
    // Whether the module at `address` is drawn as not answering and every other one as answering.
    bool onlyDrawnSilent(int address)
    {
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i) {
            const ModuleEntryInfo e = HVMainForm->moduleList()->entry(i);
            const bool good = int(access::moduleAddress(e.idWord)) != address;
            if (frametest::colourOf(e.name) != fullMapColour(good, e.selected, true))
                return false;
        }
        return true;
    }
    // Types into a field as a user does: the old text taken back key by key, the new one typed, Enter.
    static void retype(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End);
        while (!field->text().isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Module 1 falls silent; a general-status tick meets it and the box is answered Abort, with the adapter's
    // bus status reading `status` (nullptr: as the adapter says).
    void abortInATick(const char *status)
    {
        start(300);
        ASSERT_TRUE(waitTicks(1, 10000));
        ASSERT_TRUE(waitFor([&] { return allDrawn(true); }, 10000));
        HVMainForm->GesStatTimer->stop();
        static const char *s_status = nullptr;
        s_status = status;
        const PFN_GetCanStatus adapterStatus = access::Communication->GetCanStatus;
        if (status)
            access::Communication->GetCanStatus = [](uint16_t) { return s_status; };
        setSilent(0, true);  // address 1, one of the first to log on
        HVMainForm->GesStatTimerTimer();
        access::Communication->GetCanStatus = adapterStatus;
        EXPECT_EQ(boxes, 1);
        EXPECT_TRUE(onlyDrawnSilent(1));
        EXPECT_TRUE(HVMainForm->moduleList()->entry(indexOfAddress(1)).object->givenUp());
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i) {
            if (i != indexOfAddress(1))
                EXPECT_FALSE(HVMainForm->moduleList()->entry(i).object->givenUp()) << i;
        }
        EXPECT_FALSE(CrateContr->GetCrate()->givenUp());
    }
    // Module 1 falls silent under its open window; the box is answered `given` (Retry once, then Abort); the
    // module answers again.
    void comesBackAfter(unsigned given)
    {
        start(300);
        int retries = 0;
        prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
            if (r.text != QLatin1String("Communication error!"))
                return platform::NoButton;
            ++boxes;
            if (given == platform::Retry)
                return retries++ == 0 ? unsigned(platform::Retry) : unsigned(platform::Abort);
            return given;
        });
        THV638xxx *w = openSixteen();
        ASSERT_TRUE(waitTicks(1, 10000));
        setSilent(0, true);
        ASSERT_TRUE(waitFor([&] { return w->refreshStoppedAfterAbort(); }, 20000));
        const int asked = boxes;
        setSilent(0, false);
        EXPECT_TRUE(waitFor([&] { return !w->refreshStoppedAfterAbort(); }, 20000));
        EXPECT_TRUE(waitFor([&] { return allDrawn(true); }, 20000));
        EXPECT_FALSE(HVMainForm->moduleList()->entry(indexOfAddress(1)).object->givenUp());
        // After Ignore a tick that began before the module answered again may still have asked once.
        EXPECT_LE(boxes, asked + (given == platform::Ignore ? 1 : 0));
        prompts.setMessageHandler({});
    }
    unsigned answer = platform::Abort;
    // Moves the pointer over every listed module and between them, `rounds` times; afterEach runs after each move.
    int pointerMoves(int rounds, const std::function<void()> &afterEach = {})
    {
        int moves = 0;
        for (int r = 0; r < rounds; ++r)
            for (int i = 0; HVMainForm->moduleList() && i < HVMainForm->moduleList()->count(); ++i) {
                const int a = int(access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord));
                for (const auto &[x, y] : {std::pair{mapColumnX(a) + 2 + r % 3, mapBankY(a) + 6},
                                           std::pair{mapColumnX(a) + 60, mapBankY(a) + 20}}) {  // on it, between cells
                    HVMainForm->FormMouseMove(x, y);
                    ++moves;
                    if (afterEach)
                        afterEach();
                }
            }
        return moves;
    }
    bool waitTicks(int n, int ms)
    {
        const int until = ticks + n;
        return waitFor([&] { return ticks >= until; }, ms);
    }
    // Whether every listed module is drawn as answering (true) or as not answering (false).
    bool allDrawn(bool good)
    {
        for (int i = 0; i < HVMainForm->moduleList()->count(); ++i) {
            const ModuleEntryInfo e = HVMainForm->moduleList()->entry(i);
            if (frametest::colourOf(e.name) != fullMapColour(good, e.selected, true))
                return false;
        }
        return true;
    }
    THV638xxx *openSixteen()
    {
        HVMainForm->FormMouseDown(mapColumnX(1) + 1, mapBankY(1) + 5, Qt::LeftButton);
        HV638xxx->activateNow();
        HV638xxx->TimerHVChRefresh->start(100);
        return HV638xxx;
    }
    // The crate window on the set's crate unit, showing its 24 V supply read; nullptr when it shows nothing.
    TCrateContr *openCrateWindow()
    {
        bus->withDevice<hvsim::CrateUnit>(kCrate, [](hvsim::CrateUnit &c) { c.setSupplies(2048, 2048, 1024); });
        TCrateContr *w = CrateContr;
        if (!w)
            return nullptr;
        w->GetCrate()->setPowerWaitMs(10);
        w->SetModuleList(HVMainForm->GetCANComunicator());
        w->FormActivate();
        return waitFor([&] { return w->Vcc24->text() == QLatin1String("24.0"); }, 10000) ? w : nullptr;
    }
    static constexpr size_t kCrate = 12;  // the crate unit follows the twelve modules of the set
    int boxes = 0;
    int ticks = 0;       // of the general-status timer
    int watchTicks = 0;  // of the watch, at the same period
};

// ---- one health state per module: what the readers do with it ----


class HealthTest : public DefaultSetTest {
protected:
    // The program with the general-status timer and the watch at `periodMs`, and the crate unit chosen in its window
    // (its own poll off), as the user meets it.
    void startWithCrateUnit(int periodMs)
    {
        start(periodMs);
        HVMainForm->WatchTimer->start(periodMs);
        ASSERT_NE(CrateContr, nullptr);
        CrateContr->FormActivate();
        CrateContr->FormDeactivate();
        ASSERT_TRUE(CrateContr->hasCrate());
    }
    bool waitWatchTicks(int n, int ms)
    {
        const int until = watchTicks + n;
        return waitFor([&] { return watchTicks >= until; }, ms);
    }
    access::CommandObject *objectAt(int address)
    {
        const int i = indexOfAddress(address);
        return i < 0 ? nullptr : HVMainForm->moduleList()->entry(i).object;
    }
    // A window on the module at `address`, refreshing.
    ModuleWindow *refreshingWindowOf(int address)
    {
        ModuleWindow *w = openWindowOf(address);
        if (!w)
            return nullptr;
        w->activateNow();
        const int before = w->refreshTicks();
        return waitFor([&] { return w->refreshTicks() > before + 1; }, 10000) ? w : nullptr;
    }
    static bool stillRefreshes(ModuleWindow *w)
    {
        const int before = w->refreshTicks();
        return waitFor([&] { return w->refreshTicks() > before + 2; }, 10000) && !w->refreshStoppedAfterAbort();
    }
    // Whether the module at `address` is drawn as answering.
    bool drawnGood(int address)
    {
        const ModuleEntryInfo e = HVMainForm->moduleList()->entry(indexOfAddress(address));
        return frametest::colourOf(e.name) == fullMapColour(true, e.selected, true);
    }
};

}  // namespace lostbustest

using namespace lostbustest;
