// The flash-all loader of the object-set modules end to end: TFlashAllZXTs over a module list taken in
// by the real log-on scan, against hvsim's object-set boot loaders.
#include "loader_fixture.h"

#include "service/flashallzxt.h"
#include "service/flashzxt.h"
#include "service/firmware/classicsequence.h"
#include "ui/ports.h"

#include "families/objsetboot.h"

using namespace loadertest;
using hvsim::ObjSetBootLoader;
using hvsim::ObjSetBootModule;

namespace {

// Device index = address - 1: a classic module between three object-set modules.
const char *kDescription =
    "module address=1 class=24\n"
    "module address=2 class=2 release=3.02\n"
    "module address=3 class=20\n"
    "module address=4 class=24\n";
constexpr int kModules = 4;
const int kObjSet[] = {1, 3, 4};

::testing::Environment *const kBench = ::testing::AddGlobalTestEnvironment(new Bench(kDescription));

class FlashAllObj : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlashAllZXTs = &dlg;
        ZXTFlash = &single;
        ModuleList = &list;
        for (int a : kObjSet)
            withObjBoot(a, [](ObjSetBootLoader &b) { b.clearFaults(); });
        ASSERT_TRUE(waitUntil([&] {
            list.ScanLogOn();
            return list.modules().size() == size_t(kModules);
        }, 10000));
        dlg.SetModuleList(&list);
        single.SetNoModuleList(0);
        // The object-set modules in list (log-on) order.
        order.clear();
        for (auto *e : list.modules())
            if (e->Mod24f)
                order.push_back((e->object()->GetIdentifier() >> 3) & 0x3F);
        ASSERT_EQ(order.size(), 3u);
        image = makeImage(QStringLiteral("allplain"));
    }
    void TearDown() override
    {
        ModuleList = nullptr;
        FlashAllZXTs = nullptr;
        ZXTFlash = nullptr;
        forgetShownModules();
    }
    RunRecord run(const QString &file)
    {
        // The modules the last run restarted take no start command until they run their application again.
        EXPECT_TRUE(waitUntilObjSetModulesRestarted(std::vector<int>(std::begin(kObjSet), std::end(kObjSet))));
        for (auto *e : list.modules())
            e->Selected = 0;
        dlg.hide();
        dlg.show();
        programFrames();
        return runLoader(dlg, file);
    }
    bool allSelected()
    {
        for (auto *e : list.modules())
            if (!e->Selected)
                return false;
        return true;
    }

    std::vector<int> order;
    TZXTFlash single;
    TCANComunicator list;
    TFlashAllZXTs dlg;
    QString image;
};

}  // namespace

TEST_F(FlashAllObj, EveryObjectSetModuleIsProgrammedInListOrder)
{
    const RunRecord rec = run(image);
    const auto frames = programFrames();
    EXPECT_EQ(rec.last, QStringLiteral("Finished!"));
    EXPECT_EQ(rec.texts.count(QStringLiteral("Programmed!")), 3);
    for (int a : kObjSet) {
        const ObjSetSent s = objSetSent(frames, idOf(a));
        EXPECT_EQ(s.count(0x00), 1) << a;
        EXPECT_EQ(s.count(0x06), 1) << a;
        EXPECT_EQ(s.commands.back(), 0x09) << a;
        withObjBoot(a, [&](ObjSetBootLoader &b) { EXPECT_EQ(b.image(), imageBytes()) << a; });
    }
    // The classic module gets nothing of the exchange and no acknowledgement.
    for (const auto &f : frames)
        EXPECT_FALSE((f.id & 0x7FE) == idOf(2)) << std::hex << f.id;
    EXPECT_TRUE(allSelected());
    EXPECT_EQ(single.GetCanId(), idOf(order.back()));  // the last module handled
    EXPECT_EQ(dlg.Results->text().count(QStringLiteral(": programmed")), 3);
}

TEST_F(FlashAllObj, AModuleWithoutReadyReplyIsRestartedAndTheRunGoesOn)
{
    withObjBoot(order[0], [](ObjSetBootLoader &b) { b.noReady = true; });
    const RunRecord rec = run(image);
    const auto frames = programFrames();
    const ObjSetSent first = objSetSent(frames, idOf(order[0]));
    EXPECT_EQ(first.count(0x00), 2);
    EXPECT_EQ(first.commands.back(), 0x09);
    EXPECT_EQ(first.chunks.size(), 0u);
    for (int a : {order[1], order[2]})
        withObjBoot(a, [&](ObjSetBootLoader &b) { EXPECT_EQ(b.image(), imageBytes()) << a; });
    EXPECT_EQ(rec.texts.count(QStringLiteral("Programmed!")), 2);
    EXPECT_TRUE(rec.last.startsWith(QStringLiteral("Finished! 1 of 3 modules not programmed"))) << rec.last.toStdString();
    EXPECT_TRUE(dlg.Results->text().contains(QStringLiteral("no ready reply")));
}

TEST_F(FlashAllObj, ALineFailingOnTheSecondModuleEndsTheRun)
{
    withObjBoot(order[1], [](ObjSetBootLoader &b) {
        b.failLine = 2;
        b.failCode = 0x93;
        b.failTimes = 100;
    });
    const RunRecord rec = run(image);
    const auto frames = programFrames();
    EXPECT_EQ(objSetSent(frames, idOf(order[0])).commands.back(), 0x09);
    const ObjSetSent second = objSetSent(frames, idOf(order[1]));
    EXPECT_EQ(second.count(0x09), 0);
    EXPECT_EQ(second.count(0x06), 0);
    const ObjSetSent third = objSetSent(frames, idOf(order[2]));
    EXPECT_TRUE(third.commands.empty());
    EXPECT_EQ(third.chunks.size(), 0u);
    EXPECT_TRUE(rec.texts.contains(QStringLiteral("ERROR S19_FLASH")));
    EXPECT_TRUE(rec.last.startsWith(QStringLiteral("Finished! 2 of 3 modules not programmed"))) << rec.last.toStdString();
    const QString results = dlg.Results->text();
    EXPECT_TRUE(results.contains(QStringLiteral("failed: Line 2 failed 21 times (ERROR S19_FLASH)"))) << results.toStdString();
    EXPECT_TRUE(results.contains(QStringLiteral("not reached")));
    // Back to its application for the next test.
    withObjBoot(order[1], [](ObjSetBootLoader &b) { b.clearFaults(); });
    ASSERT_TRUE(run(image).last == QStringLiteral("Finished!"));
}

TEST_F(FlashAllObj, AListWithoutObjectSetModulesSendsNothing)
{
    // Only the classic module stays listed.
    TCANComunicator classicOnly;
    const ShownModulesForgotten forgotten;
    for (int a : kObjSet)
        bench().bus->withDevice<ObjSetBootModule>(size_t(a - 1), [](ObjSetBootModule &m) { m.faults.silent = true; });
    bench().bus->withDevice<hvsim::ModuleBase>(1, [](hvsim::ModuleBase &m) { m.restartLogOn(); });
    ASSERT_TRUE(waitUntil([&] {
        classicOnly.ScanLogOn();
        return classicOnly.modules().size() == 1;
    }, 10000));
    dlg.SetModuleList(&classicOnly);
    dlg.hide();
    dlg.show();
    programFrames();
    const RunRecord rec = runLoader(dlg, image);
    for (int a : kObjSet)
        bench().bus->withDevice<ObjSetBootModule>(size_t(a - 1), [](ObjSetBootModule &m) { m.faults.silent = false; });
    for (const auto &f : programFrames())
        EXPECT_FALSE(f.len >= 1 && f.data[0] == 0x15);
    EXPECT_EQ(rec.last, QStringLiteral("Finished!"));
    EXPECT_EQ(classicOnly.modules().front()->Selected, 1);
    EXPECT_EQ(dlg.Results->text(), QStringLiteral("No object-set module in the module list."));
    dlg.SetModuleList(&list);
}

// A module that a cancelled run left in its boot loader is loaded by the next run and restarts in its application:
// it is no longer noted as waiting there, though it never announces itself (the run acknowledges it after its
// restart). Every read and command would leave it alone otherwise.
TEST_F(FlashAllObj, ALoadEndingInTheApplicationTakesTheBootLoaderNoteAway)
{
    const uint16_t waiting = idOf(order[1]);
    hvcontrol::firmware::noteWaitingInBootLoader(waiting, {});  // as a Cancel after the program command leaves it
    ASSERT_TRUE(hvcontrol::waitsInBootLoader(waiting));
    const RunRecord rec = run(image);
    EXPECT_EQ(rec.last, QStringLiteral("Finished!"));
    for (int a : kObjSet)
        EXPECT_FALSE(hvcontrol::waitsInBootLoader(idOf(a))) << a;
}
