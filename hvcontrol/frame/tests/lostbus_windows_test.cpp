// Module windows and dialogs under a lost bus, through the program against hvsim: a failed read moves no
// values between rows, a dialog's wait is no part of the ticks that run inside it, and a window opened after an
// Abort refreshes.

#include "lostbusfixture.h"

namespace {

// A module window of the default set: the module it shows (its address and its place in the description) and
// the kind of simulated module behind it.
struct LossWindow {
    const char *name;
    int address;
    size_t device;
    enum Kind { Classic, IoCard, TwoChannel, TwoChannelHp, ObjectSet } kind;
    uint32_t step = 0;  // raw steps between the measured voltages of neighbouring classic channels
    // 0: the bus is lost between two ticks of the window; n: inside a tick, after its first n requests (the
    // row's channel has answered its nominal values, the row's own items are not read yet).
    int requestsBeforeLoss = 0;
};

class WindowLostBusTest : public DefaultSetTest, public ::testing::WithParamInterface<LossWindow> {
protected:
    // Every channel gets values of its own: channel 0 tripped with a voltage and a current, channel 1 at 0 V,
    // the others each at a voltage of their own.
    void giveEveryChannelItsOwnValues(const LossWindow &w)
    {
        switch (w.kind) {
        case LossWindow::Classic:
            bus->withDevice<hvsim::ClassicModule>(w.device, [&](hvsim::ClassicModule &m) {
                for (int c = 0; c < m.channels(); ++c)
                    m.setMeasured(c, c == 1 ? 0 : w.step * uint32_t(c + 1), c == 0 ? w.step / 4 : 0);
                m.setStatusBits(0, 0x0001);  // current trip
            });
            break;
        case LossWindow::IoCard:
            bus->withDevice<hvsim::IoCard>(w.device, [](hvsim::IoCard &m) {
                for (int c = 0; c < m.channels(); ++c)
                    m.setMeasured(c, c == 1 ? 0 : uint16_t(1000 * (c + 1)), c == 0 ? 250 : 0);
                m.setChannelStatus(0, 0x0001);  // current trip
            });
            break;
        case LossWindow::TwoChannel:
        case LossWindow::TwoChannelHp:
            bus->withDevice<hvsim::Nim2Module>(w.device, [](hvsim::Nim2Module &m) {
                m.setMeasured(1, 1000, 50);  // channel A
                m.setMeasured(2, 0, 0);
                m.setStatusWord(0x0880);  // A: error, B: off
                m.setChannelNominal(2, 2000, 1000);  // B's nominal values differ from A's
            });
            break;
        case LossWindow::ObjectSet: {
            // Written by the program: the simulated channels measure their set voltage while on.
            auto *m = dynamic_cast<access::THVMod24f *>(HVMainForm->moduleList()->entry(indexOfAddress(w.address)).object);
            ASSERT_NE(m, nullptr);
            int channels = 0;
            bus->withDevice<hvsim::ObjectSetModule>(w.device, [&](hvsim::ObjectSetModule &d) {
                channels = d.channelCount();
                d.forceChannelStatus(0, 0x2000);  // trip
            });
            for (int c = 0; c < channels; ++c) {
                access::HVValue24 v;
                v.value = std::bit_cast<uint32_t>(c == 1 ? 0.0f : float(10 * (c + 1)));
                m->SetChannel(uint8_t(c));
                m->SetVoltage(v);
            }
            m->SetChannelOnMask(uint16_t(~0x0002u));
            break;
        }
        }
    }
    // Channel 1 changes in the module while nobody can read it.
    void changeChannelOne(const LossWindow &w)
    {
        switch (w.kind) {
        case LossWindow::Classic:
            bus->withDevice<hvsim::ClassicModule>(w.device, [&](hvsim::ClassicModule &m) { m.setMeasured(1, w.step * 40, 0); });
            break;
        case LossWindow::IoCard:
            bus->withDevice<hvsim::IoCard>(w.device, [](hvsim::IoCard &m) { m.setMeasured(1, 40000, 0); });
            break;
        case LossWindow::TwoChannel:
        case LossWindow::TwoChannelHp:
            bus->withDevice<hvsim::Nim2Module>(w.device, [](hvsim::Nim2Module &m) { m.setMeasured(2, 2000, 0); });
            break;
        case LossWindow::ObjectSet:
            bus->withDevice<hvsim::ObjectSetModule>(w.device, [](hvsim::ObjectSetModule &m) { m.forceChannelStatus(1, 0x2000); });
            break;
        }
    }
    // The widgets of the window that its refresh-stopped notice covers: every one shown but the notice and what
    // holds it.
    static QStringList coveredByNotice(const ModuleWindow *w)
    {
        const QLabel *notice = w->refreshStoppedNotice();
        const QRect area(notice->mapTo(w, QPoint(0, 0)), notice->size());
        QStringList covered;
        for (const QWidget *c : w->findChildren<QWidget *>())
            if (c->isVisible() && c != notice && !c->isAncestorOf(notice) && !notice->isAncestorOf(c) &&
                QRect(c->mapTo(w, QPoint(0, 0)), c->size()).intersects(area))
                covered << QString::fromLatin1(c->metaObject()->className()) + QLatin1Char(' ') + c->objectName();
        return covered;
    }
    // What every named field of the window shows.
    static QStringList fields(const ModuleWindow *w)
    {
        QStringList shown;
        for (const QLineEdit *f : w->findChildren<QLineEdit *>())
            if (!f->objectName().isEmpty() && !qobject_cast<QComboBox *>(f->parentWidget()))
                shown << f->objectName() + QLatin1Char('=') + f->text();
        return shown;
    }
};

}  // namespace

// The window of each family is open, its channels differ (channel 0 tripped with values, channel 1 at 0 V) and
// the bus is lost under its refresh; every box is answered Ignore. One box; the read that failed draws nothing,
// so no row shows another channel's values, and the notice that the values are not refreshed covers none of
// them; with the bus back the rows follow the module by themselves.
TEST_P(WindowLostBusTest, AFailedReadMovesNoValuesBetweenRows)
{
    const LossWindow &param = GetParam();
    start(300);
    answer = platform::Ignore;
    giveEveryChannelItsOwnValues(param);
    ModuleWindow *w = openWindowOf(param.address);
    ASSERT_NE(w, nullptr);
    w->activateNow();
    w->TimerHVChRefresh->start(50);
    // Every row drawn from its own channel's answer: the fields stay as they are over whole passes.
    QStringList shown;
    ASSERT_TRUE(waitFor([&] {
        const QStringList before = fields(w);
        const int ticks = w->refreshTicks();
        if (!waitFor([&] { return w->refreshTicks() >= ticks + 20; }, 10000))
            return false;
        shown = fields(w);
        return shown == before;
    }, 30000)) << shown.join(QLatin1Char('|')).toStdString();

    // The window's own read meets the lost bus (the watch waits until then).
    HVMainForm->GesStatTimer->stop();
    static PFN_WriteReadfCan s_request;
    static int s_left;
    static hvsim::BusNode *s_node;
    s_request = access::Communication->WriteReadfCan.library();
    s_left = param.requestsBeforeLoss;
    s_node = &bus->node();
    if (s_left == 0)
        bus->node().stop();
    else
        access::Communication->WriteReadfCan = [](uint16_t id, CanMsg *msg, char *time) -> CanBool {
            const CanBool answered = s_request(id, msg, time);
            if (--s_left == 0)
                s_node->stop();
            return answered;
        };
    const bool asked = waitFor([&] { return boxes > 0 && w->refreshStoppedAfterAbort(); }, 20000);
    access::Communication->WriteReadfCan = s_request;
    ASSERT_TRUE(asked);
    EXPECT_EQ(fields(w), shown);
    HVMainForm->GesStatTimer->start(300);
    ASSERT_TRUE(waitTicks(3, 20000));
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(fields(w), shown);
    // The window says why its values stand still, over none of them.
    ASSERT_TRUE(w->refreshStoppedNotice() && w->refreshStoppedNotice()->isVisible());
    EXPECT_EQ(coveredByNotice(w), QStringList()) << coveredByNotice(w).join(QLatin1Char('|')).toStdString();

    changeChannelOne(param);
    std::string error;
    ASSERT_TRUE(bus->node().start(bus->canbusName(), &error)) << error;
    EXPECT_TRUE(waitFor([&] { return !w->refreshStoppedAfterAbort(); }, 20000));
    EXPECT_TRUE(waitFor([&] { return fields(w) != shown; }, 20000));
    EXPECT_EQ(boxes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    DefaultSet, WindowLostBusTest,
    ::testing::Values(LossWindow{"SixteenChannels", 1, 0, LossWindow::Classic, 1000},
                      LossWindow{"EightChannels", 2, 1, LossWindow::Classic, 100000},
                      LossWindow{"EightChannelsWithChannelNominals", 3, 2, LossWindow::Classic, 100000},
                      LossWindow{"EightChannelsVoltageAndCurrent", 4, 3, LossWindow::Classic, 1000},
                      LossWindow{"EightChannelsVoltageAndCurrentWide", 5, 4, LossWindow::Classic, 100000},
                      LossWindow{"IoCard", 8, 5, LossWindow::IoCard},
                      LossWindow{"TwoChannels", 10, 6, LossWindow::TwoChannel},
                      LossWindow{"TwoChannelsHighPrecision", 12, 8, LossWindow::TwoChannelHp},
                      LossWindow{"ObjectSetSixteenChannels", 17, 10, LossWindow::ObjectSet},
                      LossWindow{"ObjectSetVme", 18, 11, LossWindow::ObjectSet},
                      LossWindow{"EightChannelsWithChannelNominalsInsideATick", 3, 2, LossWindow::Classic, 100000, 5},
                      LossWindow{"EightChannelsVoltageAndCurrentInsideATick", 4, 3, LossWindow::Classic, 1000, 3},
                      LossWindow{"EightChannelsVoltageAndCurrentWideInsideATick", 5, 4, LossWindow::Classic, 100000, 3}),
    [](const ::testing::TestParamInfo<LossWindow> &i) { return std::string(i.param.name); });

// The bus is lost while the adapter's status still reads "OK" as the first box is answered (an adapter that
// rejoined a bus where nobody is, none of its frames judged yet): once the status says the bus is lost, the
// other modules are given up quietly, one box in all.
TEST_F(DefaultSetTest, ABusLostWhileItsStatusStillReadsOkAsksOnce)
{
    start(300);
    ASSERT_TRUE(waitTicks(1, 10000));
    ASSERT_TRUE(waitFor([&] { return allDrawn(true); }, 10000));
    static PFN_GetCanStatus s_adapterStatus;
    static int *s_boxes;
    static bool s_answerRead;
    s_adapterStatus = access::Communication->GetCanStatus;
    s_boxes = &boxes;
    s_answerRead = false;
    // "OK" up to the first status read after the first box was answered, then what the adapter says.
    access::Communication->GetCanStatus = [](uint16_t line) -> const char * {
        if (*s_boxes == 0)
            return "OK";
        if (!s_answerRead) {
            s_answerRead = true;
            return "OK";
        }
        return s_adapterStatus(line);
    };
    bus->node().stop();
    ASSERT_TRUE(waitFor([&] { return boxes > 0; }, 20000));
    waitTicks(3, 20000);
    access::Communication->GetCanStatus = s_adapterStatus;
    EXPECT_TRUE(s_answerRead);
    EXPECT_EQ(boxes, 1);
}

// The general-status tick reads every module on the map, whatever its family, and the crate unit, once each: none is
// drawn good a status period after its last answer.
TEST_F(DefaultSetTest, AGeneralStatusTickReadsTheGeneralStatusOfEveryModuleAndTheCrateUnit)
{
    connect(frametest::defaultDescription(), 12);
    HVMainForm->StatusReadsEnabled = 1;
    // The crate unit chosen in its window (its poll off).
    CrateContr->FormActivate();
    CrateContr->FormDeactivate();
    ASSERT_TRUE(CrateContr->hasCrate());
    const int crateId = CrateContr->GetCrate()->GetIdentifier() & 0x7FE;
    hostFrames();
    HVMainForm->GesStatTimerTimer();
    const QList<QByteArray> frames = hostFrames();
    std::map<int, QByteArray> asked;
    int crateReads = 0;
    for (const QByteArray &f : frames) {
        const QList<QByteArray> parts = f.split(':');
        const int id = parts[0].toInt(nullptr, 16);
        if ((id & 0x7FE) == crateId) {
            ++crateReads;
            continue;
        }
        EXPECT_EQ(id & 0x207, 0x201) << f.toStdString();
        EXPECT_FALSE(asked.count((id >> 3) & 0x3F)) << f.toStdString();
        asked[(id >> 3) & 0x3F] = parts.value(1).trimmed();
    }
    std::map<int, QByteArray> expected;
    for (int a : {1, 2, 3, 4, 5, 8})
        expected[a] = "c0";
    for (int a : {10, 11, 12})
        expected[a] = "c4";
    for (int a : {16, 17, 18})
        expected[a] = "10 00";
    EXPECT_EQ(asked, expected) << frames.join(" | ").toStdString();
    EXPECT_EQ(crateReads, 1) << frames.join(" | ").toStdString();
}

// An error-threshold answer {0xD8, ...} of a 16-bit module that came late is drained by a window's read; it
// is no announcement and never reaches the log-on scan or the map.
TEST_F(DefaultSetTest, ALateErrorThresholdAnswerNeverBecomesAModule)
{
    connect(frametest::defaultDescription(), 12);
    THV638xxx *w = openSixteen();
    w->TimerHVChRefresh->stop();
    // Module 2 (class 1) answers its error threshold (10 = 0x000A) on its read-page-2 identifier; a status
    // report of the window's module follows it, so once the window shows the report, the answer was drained.
    bus->node().inject(hvsim::Frame::make(uint16_t(0x200 | (2 << 3) | 3), {0xD8, 0x00, 0x0A}));
    bus->node().inject(hvsim::Frame::make(uint16_t(1 << 3), {0xC0, 0xFE, 0x00}));
    EXPECT_TRUE(waitFor([&] {
        w->RefreshStep();
        return w->StatusLabel1->text().startsWith(QLatin1String("Sumbit"));
    }, 5000)) << w->StatusLabel1->text().toStdString();
    EXPECT_FALSE(access::announcementKept());
    for (int i = 0; i < 3; ++i)
        HVMainForm->LogOnTimerTimer();
    EXPECT_EQ(HVMainForm->moduleList()->count(), 12);
}

namespace {
// The wait of the service dialogs (never instantiated).
struct DialogWait : ServiceDialog {
    using ServiceDialog::settle;
};
}  // namespace

// A set-up dialog's wait runs the event loop while a window's tick meets a silent module and the user answers
// Abort: that Abort ends the tick only, and the dialog's read-back after the wait is asked and answered. The
// reverse too: inside a dialog pass cut by an Abort, a healthy window's tick still reads.
TEST_F(LostBusTest, AWaitOfADialogIsNoPartOfTheTicksThatRunInside)
{
    startProgram();  // 0 class 0 @7, 1 class 0 @12, 2 class 6 @4, 3 class 0 @13
    THV638xxx *w = open(7);
    abortEveryBox(prompts);
    sim(0, [](hvsim::ClassicModule &m) { m.faults.silent = true; });
    ModuleListPort &list = *HVMainForm->moduleList();
    int readBack = -1, silentIndex = -1;
    for (int i = 0; i < list.count(); ++i) {
        const int a = int(access::moduleAddress(list.entry(i).idWord));
        if (a == 4)
            readBack = i;
        if (a == 7)
            silentIndex = i;
    }
    ASSERT_GE(readBack, 0);
    ASSERT_GE(silentIndex, 0);
    access::CommandObject *healthy = list.entry(readBack).object;
    {
        const access::RequestPass dialogPass;  // a guarded poll or command of the dialog
        w->TimerHVChRefresh->start(20);
        for (int n = 0; n < 200 && aborts == 0; ++n)
            DialogWait::settle(100);
        w->TimerHVChRefresh->stop();
        ASSERT_EQ(aborts, 1);
        EXPECT_FALSE(access::RequestPass::aborted());
        list.readStatus(readBack);
        EXPECT_EQ(healthy->transferState(), access::TransferDone);
    }

    // The dialog's own pass is cut by an Abort (its module is the silent one, asked by the user's command);
    // a healthy module's window ticks inside its wait and reads.
    THV638xxx *other = open(13);
    {
        const access::RequestPass dialogPass(access::RequestPass::Asking::Command);
        list.readStatus(silentIndex);
        ASSERT_EQ(aborts, 2);
        ASSERT_TRUE(access::RequestPass::aborted());
        sim(3, [](hvsim::ClassicModule &m) { m.setMeasured(2, 1700, 0); });
        const QString before = other->Vmeas[2]->text();
        other->TimerHVChRefresh->start(20);
        for (int n = 0; n < 100 && other->Vmeas[2]->text() == before; ++n)
            DialogWait::settle(100);
        other->TimerHVChRefresh->stop();
        EXPECT_NE(other->Vmeas[2]->text(), before);
    }
    EXPECT_EQ(aborts, 2);
}

// A window's tick meets its silent module and the box is answered Abort; before the event loop turns again the
// window is opened on a healthy module: the stop asked inside that box is the old module's, and the window on the
// new one refreshes.
TEST_F(LostBusTest, AWindowOpenedOnAnotherModuleRightAfterAnAbortInItsTickRefreshes)
{
    startProgram();  // 0 class 0 @7, 3 class 0 @13
    THV638xxx *w = open(7);
    abortEveryBox(prompts);
    sim(0, [](hvsim::ClassicModule &m) { m.faults.silent = true; });
    w->TimerHVChRefresh->start(20);
    w->RefreshStep();
    ASSERT_EQ(aborts, 1);
    ASSERT_EQ(open(13), w);
    w->TimerHVChRefresh->start(20);
    sim(3, [](hvsim::ClassicModule &m) { m.setMeasured(2, 1700, 0); });
    const QString before = w->Vmeas[2]->text();
    EXPECT_TRUE(waitFor([&] { return w->Vmeas[2]->text() != before; }, 5000)) << w->refreshTicks();
    EXPECT_FALSE(w->refreshStoppedAfterAbort());
    EXPECT_EQ(aborts, 1);
}

