// Group dialogs, status/control windows, bounds chooser and ADC rate dialog against simulated object-set
// modules through the real CAN library.
#include "objbus.h"

#include "access/mod24f.h"
#include "families/objectset.h"
#include "service/adcspscommongnd.h"
#include "service/bounds.h"
#include "service/chnstatctrl.h"
#include "service/modstatctrl.h"
#include "service/mongroup.h"
#include "service/setgroup.h"
#include "service/statgroup.h"
#include "service/trpgroup.h"
#include "ui/bitlist.h"
#include "ui/modulewindow.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace objbus;
using hvsim::Frame;
using hvsim::ObjectSetModule;
using hvcontrol::GroupDialog;
using hvcontrol::wordFromBitList;
using hvcontrol::access::ModuleWindowId;

// Drives the dialogs as a user would and compares the CAN frames they cause with literal bytes,
// then checks what the simulated modules and the widgets hold. The fixture binds three
// program-side module objects to three simulated modules and clears the shared state before each
// test. Frames collect in a trace that sent and writes consume, so a test calls one of them first
// to drop earlier traffic and again after the action it checks. The simulated modules and the
// bench's windows are reached through one Bench, so a test that changes them beyond what SetUp
// resets has to undo it.
Bench *Bench::instance = nullptr;

namespace {

// Used as index into kAddress, into mods and for the simulated devices, so the order has to match
// the lines of kDescription.
enum Dev { Sixteen = 0, Vme = 1, Twelve = 2 };
constexpr int kAddress[] = {9, 5, 12};
// The address starts at bit 3 and leaves the low bits free: address 9 gives 0x248. Bit 0 marks a
// read request (0x249), and page 2 gives 0x24A.
constexpr uint16_t idOf(int address) { return uint16_t(0x200 | address << 3); }

// The rate 200 of the third module is deliberate: the ADC rate list does not offer it, and
// AdcRateReadSelectedAndWritten relies on that.
const char *kDescription =
    "module address=9 class=21 channels=16\n"
    "module address=5 class=24 channels=8 adcrate=60\n"
    "module address=12 class=23 channels=12 adcrate=200\n";

using Bytes = std::vector<uint8_t>;
// The defaulted comparison lets whole frame lists be compared in one EXPECT_EQ, identifier, order
// and number of frames included.
struct Sent {
    uint16_t id;
    Bytes data;
    bool operator==(const Sent &) const = default;
};
// GoogleTest finds this by argument-dependent lookup and prints identifier and bytes in hex when a
// comparison fails.
void PrintTo(const Sent &s, std::ostream *os)
{
    *os << std::hex << s.id << ":";
    // Without the cast to int a byte would be printed as a character.
    for (uint8_t b : s.data)
        *os << " " << int(b);
}

class DialogBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = Bench::instance;
        b->prompt.clear();
        b->prompt.setMessageHandler({});
        // Each test starts with no module shown in any window and assigns the ones it needs; the
        // label text is there so that a test can see it being emptied.
        for (auto &w : b->windows)
            w.module = nullptr, w.label = QStringLiteral("warning"), w.timer.enabled = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        // Faults such as silent sit in the simulated module and would otherwise carry over from a
        // test that left early.
        for (int d = 0; d < 3; ++d)
            dev(d, [](ObjectSetModule &m) { m.faults = {}; });
        // The table is a global that the group dialogs share, so entries of an earlier test would
        // leak into the bits that Apply keeps.
        GroupTable = {};
        for (int d = 0; d < 3; ++d) {
            mods[d].SetIdentifier(idOf(kAddress[d]));
            // The classes repeat those in kDescription: 21, 24 and 23 for addresses 9, 5 and 12.
            mods[d].SetDeviceClass(d == Sixteen ? 21 : d == Vme ? 24 : 23);
        }
        // Tracing has to be on before the marker is awaited, since the frames are taken from the
        // trace.
        b->bus->node().setTracing(true);
        takeUpToMarker();  // frames of the test before are all in, and dropped
        pending.clear();
    }
    // Changes or inspects the simulated side; the program's own view of the same module is
    // mods[index].
    void dev(int index, const std::function<void(ObjectSetModule &)> &fn) { b->bus->withDevice<ObjectSetModule>(size_t(index), fn); }
    // Frames the program sent to a module since the last call (requests and writes), retries folded.
    std::vector<Sent> sent(int d)
    {
        // Everything up to the marker is collected first, so an empty result means that nothing
        // was sent, not that a frame is still on its way.
        takeUpToMarker();
        std::vector<Sent> out;
        std::vector<Frame> others;
        // Masking the low two bits folds page and direction into the module's identifier: 0x249
        // and 0x24A both match 0x248. Two-byte frames starting with 0xD8 are dropped from the
        // result.
        for (const Frame &f : pending) {
            if ((f.id & ~3u) != idOf(kAddress[d]))
                others.push_back(f);
            else if (!(f.len == 2 && f.data[0] == 0xD8))
                out.push_back({f.id, bytes(f)});
        }
        // Frames of the other modules go back to pending, so asking about one module does not lose
        // what was sent to another.
        pending = std::move(others);
        return out;
    }
    void takeUpToMarker()
    {
        // Appends behind the frames still held for other modules, which keeps the order of
        // sending.
        for (const Frame &f : programFramesUpToMarker())
            pending.push_back(f);
    }
    // Only the writes (identifiers with bit 0 clear).
    std::vector<Sent> writes(int d)
    {
        std::vector<Sent> out;
        // Goes through sent, so the read requests are consumed as well and a later sent call no
        // longer returns them.
        for (const Sent &s : sent(d))
            if (!(s.id & 1))
                out.push_back(s);
        return out;
    }
    // Builds an expected write; page goes into the low identifier bits, so page 2 on address 9
    // gives 0x24A.
    Sent write(int d, Bytes data, int page = 0) { return {uint16_t(idOf(kAddress[d]) | page), std::move(data)}; }

    Bench *b = nullptr;
    // The program's module objects, which the dialogs and windows work on; they talk to the
    // simulated modules over the bus.
    THVMod24f mods[3];
    std::vector<Frame> pending;  // frames taken from the trace for another module
};

// ---- group dialogs ----

void initAll(THVMod24f &module, std::initializer_list<GroupDialog *> dialogs)
{
    // Init binds the dialog to the module and sizes its member list. Tests drain the trace
    // afterwards, so frames sent up to that point do not count.
    for (GroupDialog *g : dialogs)
        g->Init(&module);
}

void tick(QListWidget *list, std::initializer_list<int> rows)
{
    // Sets every row, so rows not named are unticked and an empty list clears all members.
    for (int r = 0; r < list->count(); ++r)
        list->item(r)->setCheckState(std::find(rows.begin(), rows.end(), r) != rows.end() ? Qt::Checked : Qt::Unchecked);
}

std::vector<int> ticked(const QListWidget *list)
{
    std::vector<int> rows;
    // Rows come out in ascending order, so expected lists have to be written that way; a partially
    // checked row does not count.
    for (int r = 0; r < list->count(); ++r)
        if (list->item(r)->checkState() == Qt::Checked)
            rows.push_back(r);
    return rows;
}

int itemOf(const hvcontrol::RadioGroup *g, const char *text)
{
    for (int i = 0; i < g->count(); ++i)
        if (g->button(i)->text() == QLatin1String(text))
            return i;
    // A text that matches no button gives -1, which as an item index means no selection.
    return -1;
}

// Takes each case through a full round trip: set the fields, apply, compare frame and table entry,
// blank the dialog, read the group back and expect the same display.
TEST_F(DialogBus, GroupWordsAndFrames)
{
    TSetGrp set;
    TStatGrp stat;
    TMonGrp mon;
    TTrpGrp trp;
    initAll(mods[Sixteen], {&set, &stat, &mon, &trp});
    EXPECT_EQ(set.ChnListBox->count(), 16);
    EXPECT_EQ(set.ChnListBox->item(15)->text(), QStringLiteral("15"));
    EXPECT_EQ(trp.windowTitle(), QStringLiteral("Ttrip group"));
    sent(Sixteen);

    struct Case {
        const char *name;
        // The base class pointer lets one loop serve all four dialogs; a control that a dialog
        // does not have is null there.
        GroupDialog *dialog;
        std::function<void()> setup;
        // The member mask has one bit per channel, so channels 0 to 3 give 0x000F. The word holds
        // the group type, its function and the type's own settings.
        uint16_t mask, word;
    };
    std::vector<Case> cases = {
        {"set I Set channels 0-3", &set, [&] {
             // For a set group the low four bits are the master channel and bits 4 to 7 the
             // function: 0x0100 | 0x20 | 0 gives 0x0120.
             set.GrpNbr->setText("0"); set.MstrChn->setText("0"); tick(set.ChnListBox, {0, 1, 2, 3});
             set.FunctionList->setItemIndex(itemOf(set.FunctionList, "I Set")); }, 0x000F, 0x0120},
        {"set master channel 15", &set, [&] {
             // The highest master channel fills the low four bits: 0x0100 | 0x10 | 15 gives
             // 0x011F.
             set.GrpNbr->setText("1"); set.MstrChn->setText("15"); tick(set.ChnListBox, {15});
             set.FunctionList->setItemIndex(itemOf(set.FunctionList, "V set")); }, 0x8000, 0x011F},
        {"status keeps bits 8-13 of the entry", &stat, [&] {
             // The table entry is preloaded because Apply merges with it: 0xBFA5 & 0x3F00 leaves
             // 0x3F00, and with 0x4000 and 0xD0 the word becomes 0x7FD0. The old low nibble 5 is
             // gone.
             stat.GrpNbr->setText("2"); GroupTable[2].config = 0xBFA5; tick(stat.ChnListBox, {2});
             stat.FunctionList->setItemIndex(itemOf(stat.FunctionList, "CheckIsTrip")); }, 0x0004, 0x7FD0},
        {"monitoring keeps bits 9-11", &mon, [&] {
             // 0x7FFF & 0x0E00 keeps 0x0E00; with 0x8000, action 2 as 0x2000 and 0x0130 the word
             // becomes 0xAF30. Members 0 and 15 are the two ends of the mask.
             mon.GrpNbr->setText("3"); GroupTable[3].config = 0x7FFF; tick(mon.ChnListBox, {0, 15});
             mon.FunctionList->setItemIndex(itemOf(mon.FunctionList, "MonitorIsOn"));
             mon.RadioActGrp->setItemIndex(2); }, 0x8001, 0xAF30},
    };
    // A trip word is 0xC000, the action in bits 12 and 13 and the time-out in the low twelve bits,
    // so 4095 fills them: actions 0 to 3 give 0xCFFF, 0xDFFF, 0xEFFF and 0xFFFF. The lambda copies
    // action, since it runs after this loop has ended.
    for (int action = 0; action < 4; ++action)
        cases.push_back({"trip 4095 ms", &trp, [&, action] {
                             trp.GrpNbr->setText("23"); trp.EdtTTout->setText("4095"); tick(trp.ChnListBox, {1});
                             trp.RadioActGrp->setItemIndex(action); }, 0x0002, uint16_t(0xCFFF | action << 12)});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        // Taken from the field that setup has just filled, so a case states its group number once.
        const uint8_t n = uint8_t(c.dialog->GrpNbr->text().toInt());
        c.dialog->AplBtn->click();
        // Exactly one write is expected, with mask and word high byte first. For the first case
        // the data is 20 00 00 00 00 0F 01 20.
        EXPECT_EQ(writes(Sixteen), (std::vector<Sent>{write(Sixteen, {0x20, 0x00, n, 0x00, uint8_t(c.mask >> 8), uint8_t(c.mask),
                                                                      uint8_t(c.word >> 8), uint8_t(c.word)}, 2)}));
        EXPECT_EQ(GroupTable[n].mask, c.mask);
        EXPECT_EQ(GroupTable[n].config, c.word);

        // Read back what the module now holds: the dialog shows it again.
        const std::vector<int> members = ticked(c.dialog->ChnListBox);
        // -1 stands in for a control the dialog lacks; the checks after the read are guarded in
        // the same way.
        const int function = c.dialog->FunctionList ? c.dialog->FunctionList->itemIndex() : -1;
        const int act = c.dialog->RadioActGrp ? c.dialog->RadioActGrp->itemIndex() : -1;
        // Everything shown is blanked before the read, so a match afterwards can come only from
        // the module's answer and not from leftover input.
        tick(c.dialog->ChnListBox, {});
        if (c.dialog->FunctionList)
            c.dialog->FunctionList->setItemIndex(-1);
        if (c.dialog->RadioActGrp)
            c.dialog->RadioActGrp->setItemIndex(-1);
        if (c.dialog->EdtTTout)
            c.dialog->EdtTTout->setText("0");
        c.dialog->RdBtn->click();
        // A read is the same object and group without data, sent on the identifier with bit 0 set,
        // here 0x249.
        EXPECT_EQ(sent(Sixteen), (std::vector<Sent>{{uint16_t(idOf(9) | 1), {0x20, 0x00, n, 0x00}}}));
        EXPECT_EQ(ticked(c.dialog->ChnListBox), members);
        if (c.dialog->FunctionList) {
            EXPECT_EQ(c.dialog->FunctionList->itemIndex(), function);
        }
        if (c.dialog->RadioActGrp) {
            EXPECT_EQ(c.dialog->RadioActGrp->itemIndex(), act);
        }
        // The text and the spin box show the same time-out, so both have to follow the read.
        if (c.dialog->EdtTTout) {
            EXPECT_EQ(c.dialog->EdtTTout->text(), QStringLiteral("4095"));
            EXPECT_EQ(c.dialog->TimeOutUpDwn->value(), 4095);
        }
    }
    // The second case was the last to use the set dialog, and its read-back gave channel 15.
    EXPECT_EQ(set.MstrChn->text(), QStringLiteral("15"));
}

// The group number, master channel and time-out fields show what the program put there; the user's keys replace
// it ("2" typed where "1" stands is channel 2, never 12; "5" where "100" stands is 5 ms, never 1005).
TEST_F(DialogBus, WhatTheUserTypesIntoAGroupFieldIsWhatIsSent)
{
    TSetGrp set;
    TTrpGrp trp;
    initAll(mods[Sixteen], {&set, &trp});
    sent(Sixteen);
    // setText plays the program's part and the key clicks the user's; the old values differ from
    // the typed ones, so an appended digit would show in the frame.
    set.GrpNbr->setText("4");
    set.MstrChn->setText("1");
    tick(set.ChnListBox, {2});
    set.FunctionList->setItemIndex(itemOf(set.FunctionList, "V set"));
    QTest::keyClicks(set.GrpNbr, "2");
    QTest::keyClicks(set.MstrChn, "2");
    set.AplBtn->click();
    // Group 2, member 2 as mask 0x0004, and 0x0100 | 0x10 | 2 as word 0x0112. An old digit left in
    // a field would change the group byte or the low nibble.
    EXPECT_EQ(writes(Sixteen), (std::vector<Sent>{write(Sixteen, {0x20, 0x00, 2, 0x00, 0x00, 0x04, 0x01, 0x12}, 2)}));

    trp.GrpNbr->setText("23");
    trp.EdtTTout->setText("100");
    tick(trp.ChnListBox, {1});
    trp.RadioActGrp->setItemIndex(0);
    QTest::keyClicks(trp.EdtTTout, "5");
    trp.AplBtn->click();
    // Time-out 5 with action 0 gives 0xC000 | 5, and member 1 gives mask 0x0002.
    EXPECT_EQ(writes(Sixteen), (std::vector<Sent>{write(Sixteen, {0x20, 0x00, 23, 0x00, 0x00, 0x02, 0xC0, 0x05}, 2)}));
    EXPECT_EQ(trp.TimeOutUpDwn->value(), 5);
}

TEST_F(DialogBus, ReadOfAnotherTypeClearsWhatItsTypeShowsAndApplyKeepsItsBits)
{
    TSetGrp set;
    TMonGrp mon;
    TTrpGrp trp;
    initAll(mods[Sixteen], {&set, &mon, &trp});
    // The module holds a monitoring group 4 with bits 9-11 set and members 0 and 5.
    mods[Sixteen].SetGroup(GroupEntry{0x0021, 0x9E31}, 4);
    // Drops the write that prepared the group, so that it cannot be taken for one of a dialog.
    sent(Sixteen);

    // The monitoring dialog reads it; the set dialog, on the same table entry, keeps its bits 9-13.
    mon.GrpNbr->setText("4");
    mon.RdBtn->click();
    EXPECT_EQ(ticked(mon.ChnListBox), (std::vector<int>{0, 5}));
    // Bits 12 and 13 of 0x9E31 hold 1, which is the second action button.
    EXPECT_EQ(mon.RadioActGrp->itemIndex(), 1);
    EXPECT_EQ(mon.FunctionList->itemIndex(), itemOf(mon.FunctionList, "MonitorIsOn"));

    // The set dialog is filled in first, so that the read has something visible to clear.
    tick(set.ChnListBox, {7});
    set.FunctionList->setItemIndex(0);
    set.GrpNbr->setText("4");
    set.MstrChn->setText("9");
    set.RdBtn->click();
    EXPECT_TRUE(ticked(set.ChnListBox).empty());
    EXPECT_EQ(set.FunctionList->itemIndex(), -1);
    EXPECT_EQ(set.MstrChn->text(), QStringLiteral("9"));  // keeps its text
    // The read stores the whole word although the set dialog cannot show a monitoring group; the
    // Apply further down takes its kept bits from this entry.
    EXPECT_EQ(GroupTable[4].config, 0x9E31);

    // The trip dialog gets the same treatment: its members are cleared, while action and time-out
    // are left as they are.
    trp.RadioActGrp->setItemIndex(3);
    trp.EdtTTout->setText("77");
    tick(trp.ChnListBox, {2});
    trp.GrpNbr->setText("4");
    trp.RdBtn->click();
    EXPECT_TRUE(ticked(trp.ChnListBox).empty());
    EXPECT_EQ(trp.RadioActGrp->itemIndex(), 3);  // action and time-out keep what they show
    EXPECT_EQ(trp.EdtTTout->text(), QStringLiteral("77"));

    sent(Sixteen);
    // All three dialogs have now read group 4, and the entry still holds the monitoring word.
    // Applying turns it into a set group.
    tick(set.ChnListBox, {1});
    set.FunctionList->setItemIndex(itemOf(set.FunctionList, "ON"));
    set.MstrChn->setText("2");
    set.AplBtn->click();
    // (0x9E31 & 0x3E00) | 0x0100 | 0xA0 | 2
    EXPECT_EQ(writes(Sixteen), (std::vector<Sent>{write(Sixteen, {0x20, 0x00, 0x04, 0x00, 0x00, 0x02, 0x1F, 0xA2}, 2)}));
}

TEST_F(DialogBus, TwelveChannelModuleShowsAndSendsTwelveMembers)
{
    TSetGrp set;
    set.Init(&mods[Twelve]);
    ASSERT_EQ(set.ChnListBox->count(), 12);
    // Mask bits 12 to 15 have no channel on this module. They must not show after the read, nor
    // come back in the mask that Apply sends.
    mods[Twelve].SetGroup(GroupEntry{0xF00F, 0x0150}, 6);
    sent(Twelve);
    set.GrpNbr->setText("6");
    QTest::keyClick(set.GrpNbr, Qt::Key_Return);  // Enter reads as the Read button does
    EXPECT_EQ(ticked(set.ChnListBox), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(set.FunctionList->itemIndex(), itemOf(set.FunctionList, "I Bounds"));
    set.AplBtn->click();
    // 0xF00F comes back as 0x000F, cut to the twelve items of the list, while the word 0x0150
    // returns unchanged.
    EXPECT_EQ(writes(Twelve), (std::vector<Sent>{write(Twelve, {0x20, 0x00, 0x06, 0x00, 0x00, 0x0F, 0x01, 0x50}, 2)}));
}

TEST_F(DialogBus, EraseSendsAnEmptyGroupAndLeavesTheDialog)
{
    TMonGrp mon;
    mon.Init(&mods[Sixteen]);
    tick(mon.ChnListBox, {4});
    mon.RadioActGrp->setItemIndex(1);
    // Filled beforehand, so that the zeroed entry below is an effect of the erase.
    GroupTable[3] = {0x00FF, 0x8123};
    sent(Sixteen);
    mon.GrpNbr->setText("3");
    mon.ErsBtn->click();
    // Erasing is an ordinary group write with mask and word 0, not a command of its own.
    EXPECT_EQ(writes(Sixteen), (std::vector<Sent>{write(Sixteen, {0x20, 0x00, 0x03, 0x00, 0, 0, 0, 0}, 2)}));
    EXPECT_EQ(GroupTable[3].mask, 0);
    EXPECT_EQ(GroupTable[3].config, 0);
    // Only the module and the table are emptied; the ticks and the action stay in the dialog,
    // ready for another Apply.
    EXPECT_EQ(ticked(mon.ChnListBox), (std::vector<int>{4}));
    EXPECT_EQ(mon.RadioActGrp->itemIndex(), 1);
}

TEST_F(DialogBus, RefusedInputsSendNothing)
{
    TSetGrp set;
    TMonGrp mon;
    TTrpGrp trp;
    initAll(mods[Sixteen], {&set, &mon, &trp});
    // Valid choices are made first, so a missing selection does not stand in for the reason a case
    // is about.
    set.FunctionList->setItemIndex(0);
    mon.FunctionList->setItemIndex(0);
    mon.RadioActGrp->setItemIndex(0);
    trp.RadioActGrp->setItemIndex(0);
    // Several cases aim at group 1; its non-zero entry would show an Apply that got as far as the
    // table.
    GroupTable[1] = {0x0003, 0x0E00};
    const auto tableBefore = GroupTable;
    sent(Sixteen);

    // The cases run in order on the same dialogs and inherit each other's fields. That is why the
    // case without a function first puts the master channel back to 1, and the case without an
    // action puts the time-out back to 100.
    struct Case {
        const char *name;
        std::function<void()> act;
    } cases[] = {
        {"group 24 apply", [&] { set.GrpNbr->setText("24"); set.AplBtn->click(); }},
        {"group 24 read", [&] { set.GrpNbr->setText("24"); set.RdBtn->click(); }},
        {"group 24 erase", [&] { trp.GrpNbr->setText("24"); trp.ErsBtn->click(); }},
        {"group -1", [&] { set.GrpNbr->setText("-1"); set.AplBtn->click(); }},
        {"group not a number", [&] { set.GrpNbr->setText("1x"); set.RdBtn->click(); }},
        {"master 17", [&] { set.GrpNbr->setText("1"); set.MstrChn->setText("17"); set.AplBtn->click(); }},
        {"master not a number", [&] { set.GrpNbr->setText("1"); set.MstrChn->setText("a"); set.AplBtn->click(); }},
        {"time-out 5000", [&] { trp.GrpNbr->setText("1"); trp.EdtTTout->setText("5000"); trp.AplBtn->click(); }},
        {"no function", [&] { set.MstrChn->setText("1"); set.FunctionList->setItemIndex(-1); set.AplBtn->click(); }},
        {"no monitoring function", [&] { mon.GrpNbr->setText("1"); mon.FunctionList->setItemIndex(-1); mon.AplBtn->click(); }},
        {"no action", [&] { trp.GrpNbr->setText("1"); trp.EdtTTout->setText("100"); trp.RadioActGrp->setItemIndex(-1); trp.AplBtn->click(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        b->prompt.clear();
        c.act();
        // Uses sent and not writes: a refused input may not even cause a read.
        EXPECT_TRUE(sent(Sixteen).empty());
        // One box for each refusal; the prompt was cleared just before the action.
        EXPECT_EQ(b->prompt.messages().size(), 1u);
        // Compares the whole table byte by byte, so a change to any group would fail and not just
        // one to the group named.
        EXPECT_EQ(0, std::memcmp(&GroupTable, &tableBefore, sizeof GroupTable));
    }
}

// ---- status/control windows ----

QListWidgetItem *item(QListWidget *list, const char *text)
{
    const auto items = list->findItems(QLatin1String(text), Qt::MatchExactly);
    // Null when the text is missing or occurs more than once, so a test never acts on an ambiguous
    // item.
    return items.size() == 1 ? items.front() : nullptr;
}

void checkOnly(QListWidget *list, std::initializer_list<const char *> texts)
{
    // Rows that cannot be checked are left alone, since setting a check state on them would give
    // them a box.
    for (int r = 0; r < list->count(); ++r)
        if (list->item(r)->flags() & Qt::ItemIsUserCheckable)
            list->item(r)->setCheckState(Qt::Unchecked);
    for (const char *t : texts) {
        QListWidgetItem *i = item(list, t);
        // A failed ASSERT leaves this helper but not the calling test, which then goes on with the
        // boxes ticked so far.
        ASSERT_TRUE(i) << t;
        i->setCheckState(Qt::Checked);
    }
}

TEST_F(DialogBus, ChannelWindowWritesItsChannelAndRestoresTheModulesChannel)
{
    // Window 1 is registered as HV638xxxf and window 0 as HV690xxx. Both show a module, so frames
    // to the wrong one would be noticed.
    b->windows[1].module = &mods[Sixteen];
    b->windows[0].module = &mods[Vme];
    TChnStatCtrlInfo w;
    w.SetOpener(ModuleWindowId::HV638xxxf);
    w.SetChannel(3);
    // Differs from the window's channel 3 on purpose: every later check for 7 proves that the
    // window put the module's channel back.
    mods[Sixteen].SetChannel(7);
    dev(Sixteen, [](ObjectSetModule &m) { m.latchChannelEvents(3, 0x2000); m.forceChannelStatus(3, 0x0400); });
    w.FormActivate();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Channel 3"));
    EXPECT_TRUE(w.ChStatTimer->isActive());
    EXPECT_EQ(mods[Sixteen].GetChannel(), 7);
    const uint16_t id = idOf(9);
    // Activation reads the settings that can be edited: event mask and control of channel 3, then
    // the module's event channel mask. The status lists wait for the timer tick.
    EXPECT_EQ(sent(Sixteen), (std::vector<Sent>{{uint16_t(id | 1), {0x40, 0x03, 0x03}}, {uint16_t(id | 1), {0x40, 0x01, 0x03}},
                                                {uint16_t(id | 1), {0x10, 0x05}}}));
    EXPECT_TRUE(sent(Vme).empty());

    w.OnChStatTimer();
    // The tick fetches the states prepared above: event 0x2000 is ETRIP, status 0x0400 is isCBNDs,
    // and the event on channel 3 sets C3 in the module's list.
    EXPECT_EQ(wordFromBitList(w.CkLBoxEventStatus), 0x2000);
    EXPECT_EQ(item(w.CkLBoxEventStatus, "ETRIP")->checkState(), Qt::Checked);
    EXPECT_EQ(item(w.CkLBoxStatus, "isCBNDs")->checkState(), Qt::Checked);
    EXPECT_EQ(item(w.CkLBoxMdECS, "C3")->checkState(), Qt::Checked);
    EXPECT_FALSE(w.CkLBoxStatus->isEnabled());
    EXPECT_EQ(mods[Sixteen].GetChannel(), 7);
    sent(Sixteen);

    struct Case {
        // Each case ticks items of one list, presses its button and expects a single write.
        // Objects starting with 0x40 carry the channel as third byte, those starting with 0x10
        // belong to the module and have none. C15, C3 and C0 give 0x8000 | 0x0008 | 0x0001, sent
        // as 80 09.
        const char *name;
        QListWidget *list;
        std::initializer_list<const char *> checked;
        QPushButton *button;
        std::vector<Sent> writes;
    } cases[] = {
        {"event mask", w.CkLBoxEventMask, {"MEON", "MEVLIM"}, w.Button2, {write(Sixteen, {0x40, 0x03, 0x03, 0x80, 0x08})}},
        {"control", w.CkLBoxCtrl, {"setEMCY"}, w.Button3, {write(Sixteen, {0x40, 0x01, 0x03, 0x00, 0x20})}},
        {"event channel mask", w.CkLBoxMdECM, {"C15", "C3", "C0"}, w.Button4, {write(Sixteen, {0x10, 0x05, 0x80, 0x09})}},
        {"event status reset", w.CkLBoxEventStatus, {"ETRIP"}, w.Button1, {write(Sixteen, {0x40, 0x02, 0x03, 0x20, 0x00})}},
        {"event channel status reset", w.CkLBoxMdECS, {"C3"}, w.BtnModChnStatReset, {write(Sixteen, {0x10, 0x04, 0x00, 0x08})}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        checkOnly(c.list, c.checked);
        c.button->click();
        // Compares writes alone, because setting a word also reads before and after it.
        EXPECT_EQ(writes(Sixteen), c.writes);
        EXPECT_EQ(mods[Sixteen].GetChannel(), 7);
    }
    // Read-backs show what the module took; the resets cleared the latched events.
    EXPECT_EQ(wordFromBitList(w.CkLBoxEventMask), 0x8008);
    EXPECT_EQ(wordFromBitList(w.CkLBoxCtrl), 0x0020);
    // The simulated module is asked directly, so the result does not depend on what the lists
    // display. Writing a one to an event status bit has cleared it.
    dev(Sixteen, [](ObjectSetModule &m) {
        EXPECT_EQ(m.channel(3).eventStatus, 0);
        EXPECT_EQ(m.channel(3).eventMask, 0x8008);
        EXPECT_EQ(m.moduleEventChannelMask(), 0x8009);
        EXPECT_EQ(m.moduleEventChannelStatus(), 0);
        // Takes back the status forced at the start, which SetUp would not reset.
        m.forceChannelStatus(3, 0);
    });
}

TEST_F(DialogBus, WindowsActOnTheModuleOfTheirOpener)
{
    // The 16-channel window once showed a module; the VME window opened the status windows.
    b->windows[1].module = &mods[Sixteen];
    b->windows[0].module = &mods[Vme];
    TChnStatCtrlInfo chn;
    TModStatCtrlInfo mod;
    // Before any window named itself as the opener they guess no module.
    chn.FormActivate();
    mod.FormActivate();
    // FormActivate without an opener leaves this window's timer off as well, so nothing polls
    // until a window has named itself.
    EXPECT_FALSE(mod.MdStatTimer->isActive());
    EXPECT_TRUE(sent(Sixteen).empty());
    EXPECT_TRUE(sent(Vme).empty());
    chn.SetOpener(ModuleWindowId::HV690xxx);
    mod.SetOpener(ModuleWindowId::HV690xxx);
    chn.SetChannel(1);
    chn.FormActivate();
    mod.FormActivate();
    checkOnly(chn.CkLBoxCtrl, {"setON"});
    chn.Button3->click();
    EXPECT_TRUE(sent(Sixteen).empty());
    const std::vector<Sent> vme = writes(Vme);
    // Guards back below, which is undefined on an empty vector.
    ASSERT_FALSE(vme.empty());
    // Looks at the last write because the trace was not drained after the activations; the
    // button's write is the newest one.
    EXPECT_EQ(vme.back(), write(Vme, {0x40, 0x01, 0x01, 0x00, 0x08}));

    // No hardware-voltage-limit items for a VME module: bit 5 is neither shown nor written.
    for (QListWidget *list : {mod.CkLBoxMdStat, mod.CkLBoxMdEvntStat, mod.CkLBoxMdEvntMask}) {
        EXPECT_TRUE(list->item(9)->text().isEmpty()) << list->objectName().toStdString();
        EXPECT_FALSE(list->item(9)->flags() & Qt::ItemIsUserCheckable);
    }
    // Bits 5 and 6 are set in the module, but only bit 6 has an item here. Applying the list
    // therefore writes 0x0040 and drops bit 5.
    mods[Vme].SetModuleEventMask(0x0060);
    mod.FormActivate();
    EXPECT_EQ(item(mod.CkLBoxMdEvntMask, "MEIERR")->checkState(), Qt::Checked);
    sent(Vme);
    mod.Button2->click();
    EXPECT_EQ(writes(Vme), (std::vector<Sent>{write(Vme, {0x10, 0x03, 0x00, 0x40})}));

    // The window's module is asked anew: once the VME window shows none, nothing is read or written.
    b->windows[0].module = nullptr;
    // Both windows were opened with a module; after the opener loses it, the buttons must find
    // none instead of using the earlier one.
    chn.Button3->click();
    mod.Button3->click();
    EXPECT_TRUE(sent(Vme).empty());
    EXPECT_TRUE(sent(Sixteen).empty());
}

TEST_F(DialogBus, ModuleWindowControlAndEventLists)
{
    b->windows[1].module = &mods[Sixteen];
    TModStatCtrlInfo w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Module Status / Control"));
    w.SetOpener(ModuleWindowId::HV638xxxf);
    // The same mask 0x0060 as in the VME test, but modules of the 16-channel window have an item
    // for bit 5, so both bits show as ticked.
    mods[Sixteen].SetModuleEventMask(0x0060);
    dev(Sixteen, [](ObjectSetModule &m) { m.latchModuleEvents(0x4020); });
    w.FormActivate();
    EXPECT_TRUE(w.MdStatTimer->isActive());
    EXPECT_EQ(item(w.CkLBoxMdEvntMask, "MEIERR")->checkState(), Qt::Checked);
    EXPECT_EQ(item(w.CkLBoxMdEvntMask, "MEHwVLIMngd")->checkState(), Qt::Checked);
    EXPECT_EQ(w.CkLBoxMdEvntMask->item(9)->text(), QStringLiteral("MEHwVLIMngd"));
    EXPECT_FALSE(w.CkLBoxMdEvntMask->item(0)->flags() & Qt::ItemIsUserCheckable);
    w.MdStatTimerTimer();
    EXPECT_EQ(wordFromBitList(w.CkLBoxMdEvntStat), 0x4020);
    EXPECT_EQ(item(w.CkLBoxMdStat, "isTMPgd")->checkState(), Qt::Checked);  // 0x7700

    sent(Sixteen);
    w.Button1->click();
    // Reset writes back the latched word 0x4020 that the tick has put into the list, and the
    // module clears those bits.
    EXPECT_EQ(writes(Sixteen), (std::vector<Sent>{write(Sixteen, {0x10, 0x02, 0x40, 0x20})}));
    dev(Sixteen, [](ObjectSetModule &m) { EXPECT_EQ(m.moduleEventStatus(), 0); });

    // Only setKILENA is ticked, yet the word has two bits set and setENDN shows as checked
    // afterwards. The single item of CkLBoxMdCtrl1 adds 0x0040, so 0x4800 becomes 0x4840, and that
    // case also empties the windows' labels.
    struct Case {
        std::initializer_list<const char *> control;
        bool clear;
        uint16_t word;
        bool labelsEmptied;
    } cases[] = {{{"setKILENA"}, false, 0x4800, false}, {{"setKILENA"}, true, 0x4840, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // Refilled for each case, so an emptied label belongs to the click that follows.
        for (auto &win : b->windows)
            win.label = QStringLiteral("warning");
        checkOnly(w.CkLBoxMdCtrl, c.control);
        w.CkLBoxMdCtrl1->item(0)->setCheckState(c.clear ? Qt::Checked : Qt::Unchecked);
        w.Button3->click();
        const std::vector<Sent> all = writes(Sixteen);
        ASSERT_FALSE(all.empty());
        // The control word has to be the first write, on page 2; further writes after it are
        // allowed.
        EXPECT_EQ(all.front(), write(Sixteen, {0x10, 0x01, uint8_t(c.word >> 8), uint8_t(c.word)}, 2));
        EXPECT_EQ(item(w.CkLBoxMdCtrl, "setENDN")->checkState(), Qt::Checked);
        EXPECT_EQ(item(w.CkLBoxMdCtrl, "setKILENA")->checkState(), Qt::Checked);
        // Checks every window of the bench, not just the opener.
        for (auto &win : b->windows)
            EXPECT_EQ(win.label.isEmpty(), c.labelsEmptied);
    }
}

TEST_F(DialogBus, ShownChannelWindowActivatesAndClosingStopsItsTimer)
{
    TChnStatCtrlInfo w;
    w.SetOpener(ModuleWindowId::HV638xxxf);  // showing no module: nothing is read
    w.SetChannel(5);
    w.show();
    w.activateWindow();
    // The window system delivers the activation through the event loop, so the test waits for the
    // title that FormActivate sets.
    EXPECT_TRUE(platform::test::waitPumping([&] { return w.windowTitle() == QStringLiteral("Channel 5"); }));
    EXPECT_TRUE(w.ChStatTimer->isActive());
    EXPECT_EQ(w.ToolButton1->toolTip(), QStringLiteral("Close"));
    w.ToolButton1->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.ChStatTimer->isActive());
    // Opening, activating and closing caused no traffic, because the opener shows no module.
    EXPECT_TRUE(sent(Sixteen).empty());
}

void activation(QWidget &w, QEvent::Type type)
{
    QEvent e(type);
    // sendEvent delivers at once and needs no real focus change, so the tests below control the
    // exact order of activations.
    QApplication::sendEvent(&w, &e);
}

TEST_F(DialogBus, ActivationAfterABoxReadsNothingAgain)
{
    b->windows[1].module = &mods[Sixteen];
    TModStatCtrlInfo w;
    w.SetOpener(ModuleWindowId::HV638xxxf);
    activation(w, QEvent::WindowActivate);
    EXPECT_FALSE(sent(Sixteen).empty());
    // A communication-error box inside a tick takes the activation and gives it back.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), QStringLiteral("Communication error!"), QMessageBox::Ok, &w);
    // Runs inside the loop of box.exec, so the window loses its activation while the modal box is
    // open. That is what sets it apart from the user turning to another window.
    QTimer::singleShot(20, &box, [&] {
        activation(w, QEvent::WindowDeactivate);
        box.accept();
    });
    box.exec();
    activation(w, QEvent::WindowActivate);
    // The activation that comes back after the box counts as no change, so FormActivate does not
    // run and nothing is read.
    EXPECT_TRUE(sent(Sixteen).empty());
    // The user turning back to the window is an activation again.
    activation(w, QEvent::WindowDeactivate);
    activation(w, QEvent::WindowActivate);
    EXPECT_FALSE(sent(Sixteen).empty());
    w.MdStatTimer->stop();
}

TEST_F(DialogBus, SilentModuleStopsTheStatusTimersAndRetryRestartsThem)
{
    b->windows[1].module = &mods[Sixteen];
    TChnStatCtrlInfo chn;
    TModStatCtrlInfo mod;
    chn.SetOpener(ModuleWindowId::HV638xxxf);
    mod.SetOpener(ModuleWindowId::HV638xxxf);
    chn.FormActivate();
    mod.FormActivate();
    ASSERT_TRUE(chn.ChStatTimer->isActive());
    ASSERT_TRUE(mod.MdStatTimer->isActive());

    // Both timers run at this point; from here on a read goes unanswered and raises the box.
    dev(Sixteen, [](ObjectSetModule &m) { m.faults.silent = true; });
    bool stoppedAtBox = false;
    // Runs while the box is open: it records whether both timers stand still, then lets the module
    // answer again so that the repeat chosen by Retry succeeds.
    b->prompt.setMessageHandler([&](const platform::MessageRequest &) {
        stoppedAtBox = !chn.ChStatTimer->isActive() && !mod.MdStatTimer->isActive();
        dev(Sixteen, [](ObjectSetModule &m) { m.faults.silent = false; });
        return unsigned(platform::Retry);
    });
    // The tick is called directly instead of waiting for the timer. Only the channel window reads
    // here, yet the module window's timer has to stop and restart with it.
    chn.OnChStatTimer();
    EXPECT_TRUE(stoppedAtBox);
    EXPECT_TRUE(chn.ChStatTimer->isActive());
    EXPECT_TRUE(mod.MdStatTimer->isActive());

    // Abort leaves them stopped.
    dev(Sixteen, [](ObjectSetModule &m) { m.faults.silent = true; });
    b->prompt.setMessageHandler({});
    // With the handler removed the prompt gives this stored answer.
    b->prompt.answerMessage(platform::Abort);
    mod.MdStatTimerTimer();
    EXPECT_FALSE(chn.ChStatTimer->isActive());
    EXPECT_FALSE(mod.MdStatTimer->isActive());
    dev(Sixteen, [](ObjectSetModule &m) { m.faults.silent = false; });
}

// ---- bounds chooser ----

// A module window with bound commands, registered under the id of an object-set window.
class BoundsWindow : public hvcontrol::ModuleWindowOf<THVMod24f>, public hvcontrol::BoundCommands {
public:
    explicit BoundsWindow(const hvcontrol::ModuleWindowTraits &t) : ModuleWindowOf<THVMod24f>(t) {}
    void Vbounds2Click() override { runs << "V"; }
    void Ibounds2Click() override { runs << "I"; }
    // Keeps the commands in the order they ran, so swapped buttons would be noticed as well as
    // missing calls.
    QStringList runs;
};

TEST_F(DialogBus, BoundsChooserRunsTheCommandOfTheWindowServingTheClass)
{
    {
        // The inner block ends the lives of these windows and the chooser before the bench's own
        // windows are registered again.
        const hvcontrol::ModuleWindowTraits vmeTraits{ModuleWindowId::HV690xxx, "HV690xxx", "vme", 0, 1, 1, 8, 32, 32, 60, 60};
        const hvcontrol::ModuleWindowTraits sixteenTraits{ModuleWindowId::HV638xxxf, "HV638xxxf", "16", 0, 1, 1, 16, 32, 32, 30, 300};
        BoundsWindow vme(vmeTraits), sixteen(sixteenTraits);
        TBoundForm chooser;
        EXPECT_EQ(chooser.windowTitle(), QStringLiteral("Bounds for voltage or curent"));
        // Classes 20 and 25 go to the VME window and 21 to the 16-channel window. For 23, 24 and 0
        // no command runs, but the chooser still closes as accepted.
        struct Case {
            int deviceClass;
            QStringList vme, sixteen;
        } cases[] = {{20, {"V", "I"}, {}}, {25, {"V", "I"}, {}}, {21, {}, {"V", "I"}}, {23, {}, {}}, {24, {}, {}}, {0, {}, {}}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.deviceClass);
            vme.runs.clear();
            sixteen.runs.clear();
            hvcontrol::port<hvcontrol::BoundsChooserPort>()->SetDeviceClass(uint8_t(c.deviceClass));
            // Button2 is the voltage button and Button1 the current button, which gives the
            // expected order V, I.
            for (QPushButton *button : {chooser.Button2, chooser.Button1}) {
                // exec blocks until the dialog closes, so the click is queued first and fires once
                // the dialog's own loop runs.
                QTimer::singleShot(0, button, &QPushButton::click);
                EXPECT_EQ(chooser.exec(), QDialog::Accepted);
                EXPECT_FALSE(chooser.isVisible());
            }
            EXPECT_EQ(vme.runs, c.vme);
            EXPECT_EQ(sixteen.runs, c.sixteen);
        }
    }
    // The doubles took the windows' registrations; give them back to the bench.
    Services::setModuleWindow(ModuleWindowId::HV690xxx, &b->windows[0]);
    // Later tests reach their modules through these two registrations, so they have to be in place
    // again whatever order the tests run in.
    Services::setModuleWindow(ModuleWindowId::HV638xxxf, &b->windows[1]);
}

// ---- ADC sample rate ----

TEST_F(DialogBus, AdcRateReadSelectedAndWritten)
{
    TADCSPS dlg;
    EXPECT_EQ(dlg.CB_ADC_SPS->currentText(), QStringLiteral("CB_ADC_SPS"));
    // Hands over the module, opens the dialog and returns the text it showed before act ran. act
    // has to press a button that closes the dialog, or exec would not return.
    auto showWith = [&](int d, const std::function<void()> &act) {
        hvcontrol::port<hvcontrol::AdcRatePort>()->SetModule(&mods[d]);
        QString shown;
        QTimer::singleShot(0, &dlg, [&] {
            shown = dlg.CB_ADC_SPS->currentText();
            act();
        });
        dlg.exec();
        return shown;
    };
    // 60 read and written again on OK.
    EXPECT_EQ(showWith(Vme, [&] { dlg.Button1->click(); }), QStringLiteral("60"));
    EXPECT_EQ(dlg.result(), 1);
    // The read is the single byte F0 on the request identifier; OK then writes 60 as 00 3C even
    // though the rate has not changed.
    EXPECT_EQ(sent(Vme), (std::vector<Sent>{{uint16_t(idOf(5) | 1), {0xF0}}, write(Vme, {0xF0, 0x00, 0x3C})}));

    // 200 is no rate of the list: the selection from the module before is cleared and nothing is written.
    EXPECT_EQ(showWith(Twelve, [&] { dlg.Button1->click(); }), QStringLiteral("CB_ADC_SPS"));
    // The index has to be -1 and not the 60 of the module shown before, or OK would write that
    // rate to this module.
    EXPECT_EQ(dlg.CB_ADC_SPS->currentIndex(), -1);
    EXPECT_EQ(writes(Twelve), std::vector<Sent>{});

    // A rate chosen in this showing is written; typed text is not.
    showWith(Twelve, [&] { dlg.CB_ADC_SPS->setCurrentIndex(0); dlg.Button1->click(); });
    // Item 0 of the list is 500, sent high byte first as 01 F4.
    EXPECT_EQ(writes(Twelve), (std::vector<Sent>{write(Twelve, {0xF0, 0x01, 0xF4})}));
    dev(Twelve, [](ObjectSetModule &m) { EXPECT_EQ(m.adcRate(), 500); });
    showWith(Vme, [&] { dlg.CB_ADC_SPS->setEditText("50"); dlg.CB_ADC_SPS->setCurrentIndex(-1); dlg.Button1->click(); });
    EXPECT_EQ(writes(Vme), std::vector<Sent>{});

    // Cancel writes nothing.
    showWith(Vme, [&] { dlg.CB_ADC_SPS->setCurrentIndex(3); dlg.Button2->click(); });
    // Result 2 is Cancel, where OK gives 1; item 3 was selected and still nothing is written.
    EXPECT_EQ(dlg.result(), 2);
    EXPECT_EQ(writes(Vme), std::vector<Sent>{});
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Has to exist before the first widget is made, which happens inside RUN_ALL_TESTS.
    QApplication app(argc, argv);
    ::testing::AddGlobalTestEnvironment(new Bench(kDescription));
    // Runs the Bench environment around all tests; it is registered before this call, and
    // GoogleTest owns and deletes it.
    return RUN_ALL_TESTS();
}
