// Group status mask dialog as a caller uses it: caption, channel count, modal result, mask read-out.
#include "service/groupstatmask.h"
#include "ui/bitlist.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace hvcontrol;

namespace {

// Drives the group status mask dialog through its port and compares the returned mask with the
// rows checked. Each dialog test goes through one helper, which sets caption and channel count,
// queues the test's clicks, blocks in the modal loop and reads the mask once the loop has ended.
// The clicks must therefore close the dialog themselves, or the helper does not return. One test
// needs no dialog and feeds check states straight to the conversion.
struct MaskUse {
    int result = 0;
    uint16_t mask = 0;
    QStringList texts;
};

// Shows the dialog modally as the windows do; `act` runs inside the modal loop on the shown dialog.
MaskUse use(TGroupStatusMask &dlg, unsigned char count, const std::function<void(TGroupStatusMask &)> &act)
{
    GroupStatusMaskPort *p = port<GroupStatusMaskPort>();
    EXPECT_EQ(p, &dlg);
    p->dialog()->setWindowTitle(QStringLiteral("Group status error hardware voltage limit!"));
    p->SetChannelCount(count);
    MaskUse out;
    // Queued before exec() blocks, so it fires inside the modal loop. Capturing locals by
    // reference holds because this function stays in exec() until the dialog closes.
    QTimer::singleShot(0, &dlg, [&] {
        for (int k = 0; k < dlg.GroupStatCkLBox->count(); ++k)
            out.texts << dlg.GroupStatCkLBox->item(k)->text();
        act(dlg);
    });
    out.result = p->dialog()->exec();
    out.mask = p->checkedMask();
    return out;
}

void check(TGroupStatusMask &d, const QString &text)
{
    // Exact matching matters with 16 channels: a substring search for "chn1" would also find
    // "chn10" to "chn15".
    const auto items = d.GroupStatCkLBox->findItems(text, Qt::MatchExactly);
    // A failed ASSERT leaves only this function; the caller's lambda goes on to click Button2, so
    // the modal loop still ends.
    ASSERT_EQ(items.size(), 1) << text.toStdString();
    items.front()->setCheckState(Qt::Checked);
}

TEST(GroupStatusMask, MaskFromCheckStates)
{
    // The last state is bit 0 and the first the highest bit, whatever the length: {false, true}
    // gives 0x0001, not 0x0002.
    struct Case {
        std::vector<bool> states;
        uint16_t mask;
    } cases[] = {
        {{true, false, false, false, false, false, false, false}, 0x0080},
        {std::vector<bool>(8, true), 0x00FF},
        {{true, false, false, false, false, false, false, false, false, false, false, false, false, false, false, true}, 0x8001},
        {{}, 0},
        {{false, true}, 0x0001},
    };
    for (const Case &c : cases)
        EXPECT_EQ(channelMaskFromChecks(c.states), c.mask) << c.states.size();
}

TEST(GroupStatusMask, OkGivesTheMaskOfTheCheckedChannels)
{
    TGroupStatusMask dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Group status error"));

    MaskUse leftmost = use(dlg, 8, [](TGroupStatusMask &d) {
        d.GroupStatCkLBox->item(0)->setCheckState(Qt::Checked);
        d.Button2->click();
    });
    EXPECT_EQ(leftmost.result, 1);
    EXPECT_EQ(leftmost.mask, 0x0080);
    EXPECT_EQ(leftmost.texts, (QStringList{"chn7", "chn6", "chn5", "chn4", "chn3", "chn2", "chn1", "chn0"}));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Group status error hardware voltage limit!"));

    MaskUse all = use(dlg, 8, [](TGroupStatusMask &d) {
        d.Button1->click();
        d.Button2->click();
    });
    EXPECT_EQ(all.mask, 0x00FF);

    // The same dialog grows from 8 to 16 rows here; chn15 gives 0x8000 and chn0 gives 0x0001,
    // together 0x8001.
    MaskUse ends = use(dlg, 16, [](TGroupStatusMask &d) {
        check(d, "chn0");
        check(d, "chn15");
        d.Button2->click();
    });
    EXPECT_EQ(ends.result, 1);
    EXPECT_EQ(ends.mask, 0x8001);
    EXPECT_EQ(ends.texts.front(), QStringLiteral("chn15"));
    EXPECT_EQ(ends.texts.size(), 16);

    // Without the effect of Button3 the mask would be 0xFFFF.
    MaskUse cleared = use(dlg, 16, [](TGroupStatusMask &d) {
        d.Button1->click();
        d.Button3->click();
        d.Button2->click();
    });
    EXPECT_EQ(cleared.mask, 0);
}

TEST(GroupStatusMask, CancelAndEscapeAnswerTwo)
{
    TGroupStatusMask dlg;
    MaskUse cancel = use(dlg, 8, [](TGroupStatusMask &d) {
        d.Button1->click();
        d.BitBtn1->click();
    });
    EXPECT_EQ(cancel.result, 2);
    MaskUse escape = use(dlg, 8, [](TGroupStatusMask &d) {
        d.Button1->click();
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(escape.result, 2);
}

TEST(GroupStatusMask, EveryUseStartsUnchecked)
{
    TGroupStatusMask dlg;
    use(dlg, 16, [](TGroupStatusMask &d) {
        d.Button1->click();
        d.Button2->click();
    });
    // Starts true so that the test fails if the second lambda never runs.
    bool anyChecked = true;
    use(dlg, 16, [&](TGroupStatusMask &d) {
        anyChecked = false;
        for (int k = 0; k < d.GroupStatCkLBox->count(); ++k)
            anyChecked |= d.GroupStatCkLBox->item(k)->checkState() == Qt::Checked;
        d.Button2->click();
    });
    EXPECT_FALSE(anyChecked);
}

TEST(GroupStatusMask, ChannelCountKeptWithinOneToSixteen)
{
    TGroupStatusMask dlg;
    for (auto [given, kept] : {std::pair{0, 1}, {17, 16}, {255, 16}, {12, 12}}) {
        MaskUse u = use(dlg, static_cast<unsigned char>(given), [](TGroupStatusMask &d) {
            d.Button1->click();
            d.Button2->click();
        });
        EXPECT_EQ(u.texts.size(), kept) << given;
        // The shift is done in unsigned int, so 16 channels give 0x10000 - 1 = 0xFFFF; a count of
        // 0 is kept as 1 and gives 0x0001.
        EXPECT_EQ(u.mask, uint16_t((1u << kept) - 1)) << given;
    }
}

}  // namespace
