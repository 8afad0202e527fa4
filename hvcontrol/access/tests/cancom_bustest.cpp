// Module list and log-on scan against simulated modules of every family.
#include "objbus.h"

#include "access/mod24f.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/modulio.h"
#include "access/nim2hp.h"
#include "access/nim2std.h"
#include "families/objectset.h"

#include <QFile>
#include <atomic>
#include <map>

using namespace objbus;
using hvsim::Frame;

// Runs the module list and its log-on scan against simulated modules on one virtual bus. A test
// usually sets LogOnMode, puts modules on the bus, builds a TCANComunicator and calls ScanLogOn
// until the expected entries are listed, then checks names, command objects, message boxes and the
// traced frames. The bench, LogOnMode and the kept announcements are shared by the whole
// executable, so the fixture's SetUp silences earlier modules and each test sets the rest of what
// it depends on. The last two suites exercise the announcement store and the receive queue
// directly, without modules.
Bench *Bench::instance = nullptr;

namespace {

// The address sits in bits 3 to 8 under the fixed bit 9: address 5 gives 0x200 | 0x28 = 0x228.
// Bits 0 to 2 stay clear, so a test can set bit 0 itself for a module that announces with it.
constexpr uint16_t idOf(int address) { return uint16_t(0x200 | address << 3); }

// The simulator's default description (one module of every family, as ./run starts it).
std::string defaultDescription()
{
    QFile file(QStringLiteral(OVRA_DEFAULT_DESC));
    // ASSERT cannot be used in a function that returns a value, so a missing file is recorded as a
    // failure and the test goes on with an empty description.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << OVRA_DEFAULT_DESC;
    return file.readAll().toStdString();
}

// Every listed name with the kind of its command object.
std::map<QString, CommandKind> listing(const TCANComunicator &list)
{
    // Keyed by name, so entries with equal names collapse into one; a test that must rule out
    // duplicates also checks modules().size(). An entry without a command object appears with kind
    // None.
    std::map<QString, CommandKind> out;
    for (const auto *e : list.modules()) {
        CommandKind k = CommandKind::None;
        if (e->Modul16Std) k = CommandKind::Modul16Std;
        if (e->Modul24SHP) k = CommandKind::Modul24SHP;
        if (e->ModulIOStd) k = CommandKind::ModulIOStd;
        if (e->Modul8Std) k = CommandKind::Modul8Std;
        if (e->Modul244SHP) k = CommandKind::Modul244SHP;
        if (e->NIM2Std) k = CommandKind::NIM2Std;
        if (e->NIM2HP) k = CommandKind::NIM2HP;
        if (e->Mod24f) k = CommandKind::Mod24f;
        out[e->Name] = k;
    }
    return out;
}

// The bench outlives every test, so whatever a test changes on it is still there for the next one
// unless SetUp resets it.
class CancomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = Bench::instance;
        b->prompt.clear();
        b->main = {};
        // Earlier tests' modules leave the bus; each test puts its own on it.
        b->bus->withDevices([](std::vector<hvsim::Device *> &devs) {
            // The devices are only powered off and stay in the vector, so checks over all devices
            // must skip unpowered ones.
            for (auto *d : devs)
                d->setPowered(false);
        });
        // Frames already on their way still arrive; let them, then forget them.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Must follow the sleep: frames still in flight would otherwise arrive after the drain and
        // show up in the new test's first scan.
        drainLibrary();
        b->bus->node().setTracing(true);
        // Discards what was traced so far, so that a test finds only frames from its own run.
        b->bus->node().takeTrace();
    }

    void add(const std::string &description)
    {
        // A failed ASSERT leaves only this helper, not the calling test; the test then fails
        // further on for want of its modules.
        std::string error;
        ASSERT_TRUE(b->bus->node().addDevices(description, &error)) << error;
    }

    // The index of the device added last.
    size_t lastDevice() const
    {
        // Call this right after add(), while the new device is still the last one; at least one
        // device must be on the bus.
        size_t n = 0;
        b->bus->withDevices([&](std::vector<hvsim::Device *> &d) { n = d.size() - 1; });
        return n;
    }

    static void drainLibrary()
    {
        uint16_t id;
        CanMsg msg;
        char time[OVRACAN_TIME_TEXT_SIZE];
        // The bound ends the loop even if a device keeps sending. ReadfCan is tried only when
        // ReadfBuff had nothing, and the loop stops once both come back empty in the same turn.
        for (int i = 0; i < 100000; ++i) {
            id = 0;
            if (!Communication->ReadfBuff(&id, &msg, time) && !Communication->ReadfCan(&id, &msg, time))
                break;
        }
    }

    // Scans until cond holds or ms pass.
    bool scanUntil(TCANComunicator &list, const std::function<bool()> &cond, int ms = 5000)
    {
        // The result of the scan is ignored on purpose: only cond decides, and it is checked after
        // a scan, so it sees that scan's effect.
        return waitFor([&] {
            list.ScanLogOn();
            return cond();
        }, ms);
    }

    Bench *b = nullptr;
};

TEST_F(CancomTest, DeviceClassTableNamesEveryClass)
{
    struct Row {
        int cls;
        const char *prefix;
        CommandKind kind;
    };
    // Classes 7, 24 and 25 are absent because their prefix depends on the nominal values;
    // PrefixesFollowTheNominalValues covers them. The rows with an empty prefix also require a
    // real empty string, since EXPECT_STREQ tells it apart from a null pointer.
    const Row rows[] = {
        {0, "ZXR ", CommandKind::Modul16Std}, {1, "ZXR ", CommandKind::Modul24SHP}, {2, "ZXR ", CommandKind::Modul24SHP},
        {3, "ZXR ", CommandKind::Modul24SHP}, {4, "BXJ ", CommandKind::ModulIOStd}, {5, "BXJ ", CommandKind::ModulIOStd},
        {6, "ZXR ", CommandKind::Modul8Std}, {8, "BXJ ", CommandKind::ModulIOStd}, {254, "BXJ ", CommandKind::ModulIOStd},
        {10, "NIM ", CommandKind::NIM2Std}, {13, "ZXR ", CommandKind::NIM2Std}, {11, "NIM ", CommandKind::NIM2HP},
        {12, "YXD ", CommandKind::NIM2HP}, {20, "KQF ", CommandKind::Mod24f}, {21, "FQW ", CommandKind::Mod24f},
        {22, "JXM ", CommandKind::Mod24f}, {23, "JXM ", CommandKind::Mod24f}, {9, "", CommandKind::None},
        {14, "", CommandKind::None}, {19, "", CommandKind::None}, {26, "", CommandKind::None},
        {253, "", CommandKind::None}, {255, "", CommandKind::None},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.cls);
        EXPECT_STREQ(moduleFamily(uint8_t(r.cls)).prefix, r.prefix);
        EXPECT_EQ(moduleFamily(uint8_t(r.cls)).kind, r.kind);
    }
    EXPECT_EQ(displayName("ZXR ", idOf(5)), QStringLiteral("ZXR 05"));
    // Only the address bits may count: idOf(42) is 0x350, with the extra bits 0x3351, and bits 3
    // to 8 of that still give 42.
    EXPECT_EQ(displayName("BXJ ", idOf(42) | 0x3001), QStringLiteral("BXJ 42"));
    EXPECT_EQ(displayName("BXJ ", idOf(63)), QStringLiteral("BXJ 63"));
}

TEST_F(CancomTest, DefaultDescriptionListsEveryFamily)
{
    add(defaultDescription());
    LogOnMode = 0;
    TCANComunicator list;
    const std::map<QString, CommandKind> expected = {
        {"ZXR 01", CommandKind::Modul16Std}, {"ZXR 02", CommandKind::Modul24SHP}, {"ZXR 03", CommandKind::Modul24SHP},
        {"ZXR 04", CommandKind::Modul8Std},  {"ZXR 05", CommandKind::Modul244SHP}, {"BXJ 08", CommandKind::ModulIOStd},
        {"NIM 10", CommandKind::NIM2Std},    {"ZXR 11", CommandKind::NIM2Std},    {"NIM 12", CommandKind::NIM2HP},
        {"KQF 16", CommandKind::Mod24f},     {"FQW 17", CommandKind::Mod24f},     {"ZXT 18", CommandKind::Mod24f},
    };
    // Waiting with >= rather than == lets a surplus entry through to the comparison below, which
    // then shows its name instead of a bare timeout.
    EXPECT_TRUE(scanUntil(list, [&] { return list.modules().size() >= expected.size(); }, 10000));
    EXPECT_EQ(listing(list), expected);
    // The first module taken in becomes the selected one; later ones leave the selection alone.
    EXPECT_EQ(list.modules().front()->Selected, 1);
    EXPECT_EQ(list.modules().back()->Selected, 0);
    // The scan itself has moved the mode from 0 to 4 on the way.
    EXPECT_EQ(LogOnMode, 4);
    EXPECT_TRUE(b->prompt.messages().empty()) << b->prompt.messageTexts().join(QStringLiteral("; ")).toStdString();
}

TEST_F(CancomTest, EveryFamilyIsLoggedOffOnItsLogOnIdentifier)
{
    // Every family of the default bus, plus a high-precision module that announces with bit 0 set.
    add(defaultDescription() + "module address=13 class=12 channels=2 idbit0=1\n");
    LogOnMode = 0;
    // The full identifier is the key, so a log-on sent with bit 0 wrong would show up as a
    // separate entry.
    std::map<uint16_t, std::vector<uint8_t>> logOnControl;  // identifier -> states sent, in order
    auto collect = [&] {
        // Keeps what the program sent, not the modules: a log-on control frame has two bytes, 0xD8
        // and the state, while an announcement has three.
        for (const auto &e : b->bus->node().takeTrace())
            if (!e.sent && !e.frame.remote && e.frame.len == 2 && e.frame.data[0] == 0xD8)
                logOnControl[e.frame.id].push_back(e.frame.data[1]);
    };
    {
        TCANComunicator list;
        // Twelve modules of the default description plus the one at address 13.
        ASSERT_TRUE(scanUntil(list, [&] { return list.modules().size() == 13; }, 10000)) << list.modules().size();
        EXPECT_EQ(list.find(QStringLiteral("YXD 13"))->NIM2HP->GetIdentifier(), idOf(13) | 1);
        // Taken while the list still exists, so the log-ons are recorded ahead of the log-offs its
        // destructor sends.
        collect();
    }  // the list logs every module off
    collect();

    ASSERT_EQ(logOnControl.size(), 13u);
    for (const auto &[id, states] : logOnControl) {
        SCOPED_TRACE(id);
        // A module that announced again before its log-on reached it may be logged on more than
        // once, so only the first and the last state are fixed.
        ASSERT_GE(states.size(), 2u);
        EXPECT_EQ(states.front(), 1);
        EXPECT_EQ(states.back(), 0);
    }
    // Address 13 announces as 0x269. A log-on or log-off to 0x268, the same address with bit 0
    // clear, would be the wrong identifier.
    EXPECT_TRUE(logOnControl.count(idOf(13) | 1));
    EXPECT_FALSE(logOnControl.count(idOf(13)));
    // Each module took its log-off: all announce themselves again, ready for the next run.
    EXPECT_TRUE(waitFor([&] {
        bool all = true;
        b->bus->withDevices([&](std::vector<hvsim::Device *> &devs) {
            // Modules of earlier tests are still in the vector but unpowered, so they must not
            // hold up the wait.
            for (hvsim::Device *d : devs)
                if (auto *m = dynamic_cast<hvsim::ModuleBase *>(d); m && m->powered() && m->acknowledged())
                    all = false;
        });
        return all;
    }, 3000));
}

TEST_F(CancomTest, Class20IsTakenInOnlyAfterTheModeSwitch)
{
    LogOnMode = 0;
    add("module address=20 class=20\n");
    TCANComunicator list;
    // The first announcement only switches the mode.
    bool first = true;
    // Stops at whichever comes first, so no further scan runs once the mode has changed. Otherwise
    // the next announcement could fill the list before it is checked for being empty.
    ASSERT_TRUE(waitFor([&] { return list.ScanLogOn() || LogOnMode == 4; }));
    first = list.modules().empty();
    EXPECT_TRUE(first);
    EXPECT_EQ(LogOnMode, 4);
    // The mode switch must also go out on the bus, as the frame E0 04 on identifier 4.
    EXPECT_TRUE(waitFor([&] {
        for (const auto &e : b->bus->node().takeTrace())
            if (!e.sent && e.frame.id == 4 && bytes(e.frame) == std::vector<uint8_t>{0xE0, 0x04})
                return true;
        return false;
    }));
    EXPECT_TRUE(scanUntil(list, [&] { return !list.modules().empty(); }));
    EXPECT_EQ(listing(list), (std::map<QString, CommandKind>{{"KQF 20", CommandKind::Mod24f}}));
    EXPECT_EQ(list.modules().front()->Mod24f->logOnFlag(), 1);
}

TEST_F(CancomTest, PrefixesFollowTheNominalValues)
{
    // Starting in mode 4 spares the switch, so classes from 20 up can be taken in at their first
    // announcement.
    LogOnMode = 4;
    // Each line isolates one influence on the name. Class 24 gives RQZ at 50 V and ZXT at 3000 V,
    // class 7 at 6000 V turns from ZXR to TXW once chvnom is 3000, and class 21 stays FQW whatever
    // its values.
    add("module address=30 class=24 vnom=50 inom=1000\n"
        "module address=31 class=25 vnom=3000 chvnom=3:2000\n"
        "module address=32 class=24 vnom=3000\n"
        "module address=33 class=21 vnom=50 chvnom=1:20\n"
        "module address=34 class=7 vnom=6000\n"
        "module address=35 class=7 vnom=6000 chvnom=3000\n"
        "module address=36 class=7 vnom=40\n");
    TCANComunicator list;
    const std::map<QString, CommandKind> expected = {
        {"RQZ 30", CommandKind::Mod24f},      {"TQG 31", CommandKind::Mod24f},      {"ZXT 32", CommandKind::Mod24f},
        {"FQW 33", CommandKind::Mod24f},      {"ZXR 34", CommandKind::Modul244SHP}, {"TXW 35", CommandKind::Modul244SHP},
        {"RXV 36", CommandKind::Modul244SHP},
    };
    EXPECT_TRUE(scanUntil(list, [&] { return list.modules().size() >= expected.size(); }));
    EXPECT_EQ(listing(list), expected);
}

TEST_F(CancomTest, DuplicatesAndUnknownClassesAddOneEntryEach)
{
    LogOnMode = 4;
    // Three modules but two entries: both modules of class 9 have no family and share the one
    // nameless entry.
    add("module address=40 class=9\nmodule address=41 class=9\nmodule address=42 class=6\n");
    TCANComunicator list;
    EXPECT_TRUE(scanUntil(list, [&] { return list.modules().size() >= 2; }));
    // Let every module announce at least once more: nothing more is added.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 10; ++i)
        list.ScanLogOn();
    ASSERT_EQ(list.modules().size(), 2u);
    const auto l = listing(list);
    EXPECT_EQ(l.at(QString()), CommandKind::None);
    EXPECT_EQ(l.at(QStringLiteral("ZXR 42")), CommandKind::Modul8Std);

    // A listed module announcing again: true, still one entry, acknowledged again.
    b->bus->node().takeTrace();
    // The trace was emptied just before, so the acknowledgement from the first log-on cannot
    // satisfy the check below.
    b->bus->node().inject(Frame::make(idOf(42), {0xD8, 0x25, 6}));
    EXPECT_TRUE(waitFor([&] { return list.ScanLogOn(); }));
    EXPECT_EQ(list.modules().size(), 2u);
    EXPECT_TRUE(waitFor([&] {
        for (const auto &e : b->bus->node().takeTrace())
            if (!e.sent && e.frame.id == idOf(42) && bytes(e.frame) == std::vector<uint8_t>{0xD8, 0x01})
                return true;
        return false;
    }));
}

TEST_F(CancomTest, QueuedAnnouncementsAreTakenInOneScan)
{
    LogOnMode = 4;
    TCANComunicator list;
    // Two announcements that arrive while no scan waits end up in the library's queue.
    b->bus->node().inject(Frame::make(idOf(50), {0xD8, 0x25, 6}));
    b->bus->node().inject(Frame::make(idOf(51), {0xD8, 0x25, 4}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A single call has to take both; a scan that took one announcement per call would leave BXJ
    // 51 for later.
    EXPECT_TRUE(list.ScanLogOn());
    EXPECT_EQ(listing(list), (std::map<QString, CommandKind>{{"ZXR 50", CommandKind::Modul8Std},
                                                             {"BXJ 51", CommandKind::ModulIOStd}}));
    EXPECT_EQ(b->main.logOnInterval, 500);
}

TEST_F(CancomTest, FloodsNeitherStallNorCrashTheScan)
{
    LogOnMode = 4;
    TCANComunicator list;
    // Hundreds of announcements of one module and of unknown classes, mixed with foreign frames.
    for (int i = 0; i < 300; ++i) {
        b->bus->node().inject(Frame::make(idOf(52), {0xD8, 0x25, 6}));
        // The classes run from 100 to 199, each three times and none with a family, all on one
        // identifier. They must still end in a single nameless entry.
        b->bus->node().inject(Frame::make(idOf(53), {0xD8, 0x25, uint8_t(100 + i % 100)}));
        if (i % 3 == 0)
            b->bus->node().inject(Frame::make(0x7A0, {0x11, uint8_t(i)}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i)
        list.ScanLogOn();
    // With 700 frames queued the scans may take time, but the limit catches one that waits or
    // loops on every frame.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(listing(list), (std::map<QString, CommandKind>{{"ZXR 52", CommandKind::Modul8Std},
                                                             {QString(), CommandKind::None}}));
}

TEST_F(CancomTest, FullBusOfMixedFamiliesIsCollected)
{
    LogOnMode = 0;
    // Sixteen classes over 64 addresses put each class on the bus four times; address 17, for
    // example, gets classes[1], which is class 1.
    const int classes[] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 11, 12, 13, 20, 22, 23, 24};
    std::string description;
    for (int a = 0; a < 64; ++a)
        description += "module address=" + std::to_string(a) + " class=" + std::to_string(classes[a % 16]) +
                       " vnom=3000 announce=100\n";
    add(description);
    TCANComunicator list;
    EXPECT_TRUE(scanUntil(list, [&] { return list.modules().size() == 64; }, 20000)) << list.modules().size();
    int withObject = 0;
    // Entries without a command object count towards the size too, so the objects are counted
    // separately.
    for (const auto *e : list.modules())
        withObject += e->object() != nullptr;
    EXPECT_EQ(withObject, 64);
    EXPECT_TRUE(b->prompt.messages().empty());
}

TEST_F(CancomTest, ScanStartedInsideABoxOfAScanReturnsAtOnce)
{
    LogOnMode = 4;
    add("module address=44 class=24\n");
    const size_t index = lastDevice();
    // The module announces but never answers its naming reads.
    b->bus->withDevice<hvsim::ObjectSetModule>(index, [](hvsim::ObjectSetModule &m) {
        // Returning true leaves every read unanswered, so naming the module fails and the scan
        // raises a message box.
        m.muteRead = [](const Frame &) { return true; };
    });
    TCANComunicator list;
    int nested = 0;
    // The handler runs while the outer ScanLogOn is still on the stack. The inner call must return
    // false without reading or asking anything, or it would come back into this handler.
    b->prompt.setMessageHandler([&](const platform::MessageRequest &) {
        if (!list.ScanLogOn())
            ++nested;
        return unsigned(platform::Ignore);
    });
    EXPECT_TRUE(scanUntil(list, [&] { return !list.modules().empty(); }));
    EXPECT_GE(nested, 1);
    ASSERT_EQ(list.modules().size(), 1u);
    EXPECT_EQ(list.modules().front()->Name, QStringLiteral("RQZ 44"));  // nominal values unknown: 0 V
    // The prompt belongs to the bench and outlives this test, while the handler refers to local
    // variables; it must not stay installed.
    b->prompt.setMessageHandler({});
}

// A module whose name comes from its nominal values restarts and announces again, but its naming reads now go
// unanswered (a loaded bus): named from nothing it would come as "RQZ 45", yet it is the module listed as
// "ZXT 45" (same identifier, same class) and keeps its one entry.
TEST_F(CancomTest, AListedModuleWhoseNamingReadsFailOnItsNextAnnouncementKeepsItsOneEntry)
{
    LogOnMode = 4;
    add("module address=45 class=24 vnom=3000\n");
    const size_t index = lastDevice();
    TCANComunicator list;
    ASSERT_TRUE(scanUntil(list, [&] { return !list.modules().empty(); }));
    ASSERT_EQ(list.modules().front()->Name, QStringLiteral("ZXT 45"));

    int boxes = 0;
    b->prompt.setMessageHandler([&](const platform::MessageRequest &) {
        ++boxes;
        return unsigned(platform::Ignore);
    });
    // Reads are muted before the restart, so the new announcement cannot be followed by an
    // answered naming read. Switching the power off and on makes the module announce again.
    b->bus->withDevice<hvsim::ObjectSetModule>(index, [](hvsim::ObjectSetModule &m) {
        m.muteRead = [](const Frame &) { return true; };
        m.setPowered(false);
        m.setPowered(true);
    });
    EXPECT_TRUE(waitFor([&] { return list.ScanLogOn(); }));
    // Without a box the reads would have succeeded, and the unchanged name would prove nothing
    // about a failed naming.
    EXPECT_GE(boxes, 1) << "the naming reads were answered";
    ASSERT_EQ(list.modules().size(), 1u);
    EXPECT_EQ(list.modules().front()->Name, QStringLiteral("ZXT 45"));
    b->prompt.setMessageHandler({});
}

// The status text ILLHW makes a scan that finds nothing ask the user. Cancel leaves the log-on
// timer running and the program open, so the next scan asks again; Ok stops the timer and closes
// the main window.
TEST_F(CancomTest, IllegalHardwareAsksAtEveryEmptyScan)
{
    TCANComunicator list;
    b->main.statLabel3 = QStringLiteral("ILLHW");
    b->prompt.answerMessage(platform::Cancel);
    EXPECT_FALSE(list.ScanLogOn());
    ASSERT_EQ(b->prompt.messages().size(), 1u);
    EXPECT_EQ(b->prompt.messages()[0].caption, QStringLiteral("Illegal CAN hardware found"));
    EXPECT_EQ(b->prompt.messages()[0].text,
              QStringLiteral("Please, close the program ovradesk and select via Windows Control Panel the "
                             "corresponding CAN-Hardware!"));
    EXPECT_TRUE(b->main.logOn.enabled);
    EXPECT_FALSE(b->main.closed);

    b->prompt.answerMessage(platform::Ok);
    EXPECT_FALSE(list.ScanLogOn());
    EXPECT_EQ(b->prompt.messages().size(), 2u);
    EXPECT_FALSE(b->main.logOn.enabled);
    EXPECT_TRUE(b->main.closed);
}

TEST_F(CancomTest, RemovedEntryIsDroppedByItsWindowFirst)
{
    LogOnMode = 4;
    add("module address=60 class=24\nmodule address=61 class=24\n");
    TCANComunicator list;
    ASSERT_TRUE(scanUntil(list, [&] { return list.modules().size() == 2; }));
    auto *gone = list.find(QStringLiteral("ZXT 60"));
    auto *kept = list.find(QStringLiteral("ZXT 61"));
    ASSERT_TRUE(gone && kept);
    FakeWindow &window = b->windows[0];  // the VME window, asked by every channel read's drain
    window.module = gone->Mod24f;
    int told = 0;
    // Stands in for a window's duty on removal: it lets go of the object if it is the one it
    // shows.
    const int handle = list.addRemovalListener([&](CommandObject *o) {
        ++told;
        if (window.module == o)
            window.module = nullptr;
    });
    // Copied now because the entry must not be used after RemoveModule; later the pointer only
    // serves for the comparison in contains().
    CommandObject *goneObject = gone->Mod24f;
    // Announcements kept from before: the one of the module that leaves goes with it.
    forgetKeptAnnouncements();
    // One announcement is kept for each module, so the check after the removal shows that only the
    // matching one was dropped.
    ASSERT_TRUE(keepIfAnnouncement(goneObject->GetIdentifier(), CanMsg{3, {0xD8, 0x25, 24}}));
    ASSERT_TRUE(keepIfAnnouncement(kept->Mod24f->GetIdentifier(), CanMsg{3, {0xD8, 0x25, 24}}));
    list.RemoveModule(gone);
    uint16_t keptId = 0;
    CanMsg keptMsg{};
    ASSERT_TRUE(takeKeptAnnouncement(keptId, keptMsg));
    EXPECT_EQ(keptId, kept->Mod24f->GetIdentifier());
    EXPECT_FALSE(announcementKept());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(window.module, nullptr);
    EXPECT_FALSE(list.contains(goneObject));
    // This read drains received frames and asks the window for its module, so it would run into a
    // pointer to the removed object had the window kept one.
    kept->Mod24f->SetChannel(0);
    EXPECT_EQ(kept->Mod24f->GetChannelStatus().state, kStateValid);

    // A window that was not told keeps a pointer that stays valid: the drain through it is harmless.
    list.removeRemovalListener(handle);
    // This listener counts but does not clear the window, which therefore goes on pointing at the
    // module removed next.
    list.addRemovalListener([&](CommandObject *) { ++told; });
    window.module = kept->Mod24f;
    list.RemoveModule(kept);
    list.RemoveModule(kept);  // no longer listed: nothing happens
    // One call from the first listener and one from the second; the repeated RemoveModule told
    // nobody.
    EXPECT_EQ(told, 2);
    EXPECT_EQ(window.module, kept->Mod24f);
    EXPECT_TRUE(list.modules().empty());
    THVMod24f other;
    other.SetIdentifier(idOf(60));
    other.SetDeviceClass(24);
    // Prepares an answer in case the read of this unlisted object raises a box.
    b->prompt.answerMessage(platform::Ignore);
    other.GetChannelStatus();
    // The window belongs to the bench, so the pointer must not be left for later tests.
    window.module = nullptr;
}

// Only what a module announces with is kept for the log-on scan: {0xD8, S, class} on its module identifier
// (bit 0 as it announces), never the answer of a read such as the 16-bit families' error threshold.
TEST(KeptAnnouncementTest, OnlyAnnouncementsAreKept)
{
    forgetKeptAnnouncements();
    // Gives 0x228; the read answer below then comes on 0x22B and the one without bit 9 on 0x28.
    const uint16_t module = uint16_t(0x200 | (5 << 3));
    EXPECT_FALSE(keepIfAnnouncement(uint16_t(module | 3), CanMsg{3, {0xD8, 0x00, 0x0A}}));  // page-2 read answer
    EXPECT_FALSE(keepIfAnnouncement(uint16_t(5 << 3), CanMsg{3, {0xD8, 0x00, 0x0A}}));       // bit 9 clear
    EXPECT_FALSE(keepIfAnnouncement(module, CanMsg{2, {0xD8, 0x25}}));                     // no device class
    EXPECT_FALSE(announcementKept());
    EXPECT_TRUE(keepIfAnnouncement(module, CanMsg{3, {0xD8, 0x25, 0x01}}));
    EXPECT_TRUE(keepIfAnnouncement(uint16_t(module | 1), CanMsg{3, {0xD8, 0x25, 0x0B}}));  // announced with bit 0
    // Forgetting by the plain identifier must also drop the announcement kept under 0x229, since
    // bit 0 does not make it another module.
    forgetKeptAnnouncement(module);
    EXPECT_FALSE(announcementKept());
}

TEST(RxQueueTest, ParallelProducerAndConsumerLoseNothingBeyondCapacity)
{
    ReceiveQueue q;
    std::atomic<bool> done{false};
    std::atomic<int> pushed{0}, popped{0};
    std::thread producer([&] {
        for (int i = 0; i < 20000; ++i) {
            CanMsg m{2, {0x15, uint8_t(i)}};
            // A full queue refuses the frame and it is not counted, so the test allows refusals
            // but no loss of an accepted frame.
            if (q.push(0x228, m))
                ++pushed;
        }
        // Set only after the last push: once the consumer sees it, usedCount can only fall, and
        // the consumer leaves when it reaches zero.
        done = true;
    });
    std::thread consumer([&] {
        uint16_t id;
        CanMsg m;
        char t[20];
        while (!done || q.usedCount() > 0)
            if (q.pop(id, m, t, sizeof t)) {
                EXPECT_EQ(m.data[0], 0x15);
                ++popped;
            }
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(pushed.load(), popped.load());
}

}  // namespace

// Googletest takes ownership of the environment and sets it up before the first test, so one bench
// serves the whole run.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Bench("module address=62 class=9\n"));
    return RUN_ALL_TESTS();
}
