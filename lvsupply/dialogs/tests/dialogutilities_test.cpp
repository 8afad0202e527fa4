// Getter/setter family over real Qt controls, with the message boxes answered by a scripted prompt.
#include "dialogutilities.h"
#include "testapp.h"

#include "prompt/prompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <string>

namespace {

// Runs the dialog getters and setters against real Qt controls placed on one dialog. The fixture
// names the controls by number, which is how the getters find them, and type() writes straight
// into the line edit so that the text counts as the user's. A typical test seeds a stored value,
// types a text, calls a getter, then checks the returned flag, the stored value and often the
// message boxes gathered in prompts. The rounding test at the end is plain arithmetic and does
// without the fixture.
class DialogUtilities : public ::testing::Test {
protected:
    void SetUp() override
    {
        edit = add<QLineEdit>(1000);
        check = add<QCheckBox>(1001);
        combo = add<QComboBox>(1002);
        label = add<QLabel>(1003);
        log = add<QPlainTextEdit>(1004);
        ip = add<IpAddressEdit>(1005);
    }
    template <typename W>
    W *add(int id)
    {
        // The dialog is the parent and deletes the control, so the fixture's raw pointers need no
        // cleanup.
        auto *w = new W(&dialog);
        w->setObjectName(QString::number(id));
        return w;
    }
    // Text typed by the user (not put there by a setter).
    void type(const QString &text) { edit->setText(text); }

    // Must stay declared before dialog: members are built in order, and Qt needs its application
    // object before the first widget exists.
    QApplication &app = testApp();
    QDialog dialog;
    QLineEdit *edit;
    QCheckBox *check;
    QComboBox *combo;
    QLabel *label;
    QPlainTextEdit *log;
    IpAddressEdit *ip;
    platform::ScriptedPrompt prompts;
    // Holds the address of prompts, so it is declared after it and destroyed before it.
    platform::PromptGuard guard{&prompts};
};

TEST_F(DialogUtilities, GetterPatternComparesVetoesAndStores)
{
    int16_t stored = 5;
    type("5");
    EXPECT_FALSE(GetDlgItemInt16(&dialog, 1000, stored));  // same value
    type("7");
    // The value differs this time, but the validator answers false, so the getter reports no
    // change and 5 stays.
    EXPECT_FALSE(GetDlgItemInt16(&dialog, 1000, stored, "%i", [](int16_t) { return false; }));
    EXPECT_EQ(stored, 5);
    int16_t seen = 0;
    // The same text is read again, now with a consenting validator, which must have been handed
    // the new value 7.
    EXPECT_TRUE(GetDlgItemInt16(&dialog, 1000, stored, "%i", [&](int16_t v) { seen = v; return true; }));
    EXPECT_EQ(stored, 7);
    EXPECT_EQ(seen, 7);
    type("0x10");  // %i takes hexadecimal and octal notations too
    EXPECT_TRUE(GetDlgItemInt16(&dialog, 1000, stored));
    EXPECT_EQ(stored, 16);
    type("abc");
    EXPECT_FALSE(GetDlgItemInt16(&dialog, 1000, stored));
    EXPECT_EQ(stored, 16);
    // No control is named 4711; the getter answers false instead of failing on the missing widget.
    EXPECT_FALSE(GetDlgItemInt16(&dialog, 4711, stored));  // no such control
}

TEST_F(DialogUtilities, IntegersOutsideTheirFieldAreRefusedNotWrapped)
{
    // Texts on both sides of the limits of the three types, with the getters that must accept
    // them. The last one exceeds even 64 bits, so it must not slip through by wrapping during
    // parsing.
    struct Case {
        const char *text;
        bool int8ok, int16ok, uint16ok;
    } cases[] = {
        {"127", true, true, true},      {"128", false, true, true},     {"-128", true, true, false},
        {"-129", false, true, false},   {"32768", false, false, true},  {"65535", false, false, true},
        {"65536", false, false, false}, {"-1", true, true, false},
        {"99999999999999999999999", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The seed 3 appears in none of the texts, so an accepted value counts as a change and
        // returns true.
        int8_t s8 = 3;
        int16_t s16 = 3;
        uint16_t u16 = 3;
        type(c.text);
        EXPECT_EQ(GetDlgItemInt8(&dialog, 1000, s8), c.int8ok);
        EXPECT_EQ(GetDlgItemInt16(&dialog, 1000, s16), c.int16ok);
        EXPECT_EQ(GetDlgItemUInt16(&dialog, 1000, u16), c.uint16ok);
        // For "-1" this rules out a wrapped 65535, and for "65536" a wrapped 0.
        if (!c.uint16ok) {
            EXPECT_EQ(u16, 3);
        }
    }
    EXPECT_TRUE(prompts.messageTexts().contains("Value 65536 is too large (maximum is 65535)"));
    int32_t s32 = 0;
    // As a 32-bit word 0xFFFFFFFF is the same as -1, so the signed field takes it. The next text,
    // 0x100000000, needs a 33rd bit and is refused.
    type("0xFFFFFFFF");
    EXPECT_TRUE(GetDlgItemInt32(&dialog, 1000, s32, "%x"));
    EXPECT_EQ(s32, -1);
    type("0x100000000");
    EXPECT_FALSE(GetDlgItemInt32(&dialog, 1000, s32, "%x"));
}

TEST_F(DialogUtilities, FloatingFieldsReadInfMarkerAndRefuseNonNumbers)
{
    float f = 0.0f;
    type("1.#INF");
    EXPECT_TRUE(GetDlgItemFloat(&dialog, 1000, f));
    EXPECT_EQ(f, 1e38f);
    // The marker reads as 1e38 again, which now equals the stored value.
    EXPECT_FALSE(GetDlgItemFloat(&dialog, 1000, f));  // unchanged on the second read
    double d = 2.0;
    // The text is still "1.#INF", but the double getter has its own substitute, 1e99.
    EXPECT_TRUE(GetDlgItemDouble(&dialog, 1000, d));
    EXPECT_EQ(d, 1e99);
    for (const char *bad : {"nan", "inf", "-infinity", "1e999", "", "x1"}) {
        SCOPED_TRACE(bad);
        type(bad);
        // Both values are seeded again for each text, so a wrong store in one pass cannot hide in
        // the next.
        d = 2.0;
        f = 2.0f;
        EXPECT_FALSE(GetDlgItemDouble(&dialog, 1000, d));
        EXPECT_FALSE(GetDlgItemFloat(&dialog, 1000, f));
        EXPECT_EQ(d, 2.0);
        EXPECT_EQ(f, 2.0f);
    }
    // The largest float is about 3.4e38.
    type("1e39");  // fits a double, not a float
    EXPECT_FALSE(GetDlgItemFloat(&dialog, 1000, f));
    EXPECT_TRUE(GetDlgItemDouble(&dialog, 1000, d));
}

// A field takes one complete number in its format and nothing else: a number followed by more text
// ("7,5" from a user with a decimal comma would otherwise be 7) is refused like text that is no number at
// all, with a box naming the text, counted as a refusal, and the stored value stays.
TEST_F(DialogUtilities, ValueFieldsTakeOnlyOneCompleteNumber)
{
    // One kind of field under test. The closure hides the differing value types, so that a single
    // loop can drive all the getters.
    struct Field {
        const char *name;
        std::function<bool()> get;
        bool whole;  // an integer field: its message asks for a whole number
    };
    double d = 2.0;
    float f = 2.0f;
    // At 2^-10 the raw value 2048 stands for 2.0, the same start as in the other fields.
    int16_t raw = 2048, s16 = 2;
    uint16_t u16 = 2;
    int32_t s32 = 2;
    // The closures capture the variables above by reference, so the checks after the loop see what
    // any of the getters stored.
    const Field fields[] = {
        {"double", [&] { return GetDlgItemDouble(&dialog, 1000, d); }, false},
        {"float", [&] { return GetDlgItemFloat(&dialog, 1000, f, "%.3f"); }, false},
        {"scaled", [&] { return GetDlgItemScaled16(&dialog, 1000, raw, -10); }, false},
        {"int16", [&] { return GetDlgItemInt16(&dialog, 1000, s16); }, true},
        {"uint16", [&] { return GetDlgItemUInt16(&dialog, 1000, u16); }, true},
        {"int32", [&] { return GetDlgItemInt32(&dialog, 1000, s32); }, true},
    };
    // Covers a decimal comma, units, blanks, a second number, a detached sign and a cut-off
    // infinity marker. Several begin with a valid 7, which a parser stopping at the first odd
    // character would accept.
    for (const char *text : {"7,5", "7 V", "7V", "abc", "", "   ", "7.5.1", "7,5 V", "- 7", "7 7", "1.#IN", "x7"}) {
        for (const Field &field : fields) {
            SCOPED_TRACE(std::string(field.name) + " \"" + text + "\"");
            // Emptied for each field, so the size check below means exactly one box per refused
            // read.
            prompts.clear();
            // The counter runs on from earlier refusals, so the test compares against a starting
            // value and not against zero.
            const unsigned refusals = DlgRefusals();
            type(text);
            EXPECT_FALSE(field.get());
            // ASSERT rather than EXPECT, because the next check indexes the first message and must
            // not run on an empty list.
            ASSERT_EQ(prompts.messageTexts().size(), 1);
            EXPECT_EQ(prompts.messageTexts()[0],
                      QString("\"%1\" is not a valid number: %2").arg(text, field.whole ? "one whole number is expected"
                              : "one number with a decimal point (such as 7.5) is expected"));
            EXPECT_EQ(DlgRefusals(), refusals + 1);
        }
    }
    EXPECT_EQ(d, 2.0);
    EXPECT_EQ(f, 2.0f);
    EXPECT_EQ(raw, 2048);
    EXPECT_EQ(s16, 2);
    EXPECT_EQ(u16, 2);
    EXPECT_EQ(s32, 2);

    // One number, with blanks around it, is taken silently; so is a whole number in a decimal field.
    prompts.clear();
    type(" 7.5 ");
    EXPECT_TRUE(GetDlgItemDouble(&dialog, 1000, d));
    EXPECT_EQ(d, 7.5);
    EXPECT_TRUE(GetDlgItemScaled16(&dialog, 1000, raw, -10));
    // 7.5 × 1024 = 7680.
    EXPECT_EQ(raw, 7680);
    type("7");
    EXPECT_TRUE(GetDlgItemFloat(&dialog, 1000, f));
    EXPECT_EQ(f, 7.0f);
    EXPECT_TRUE(GetDlgItemInt16(&dialog, 1000, s16));
    EXPECT_EQ(s16, 7);
    // With "%x" the digits need no 0x prefix: "1f" is 31.
    type("1f");
    EXPECT_TRUE(GetDlgItemInt32(&dialog, 1000, s32, "%x"));
    EXPECT_EQ(s32, 0x1f);
    // Covers every accepted read since the clear above: a valid number must not raise a box.
    EXPECT_TRUE(prompts.messageTexts().isEmpty());
    // A decimal number is not a whole number.
    type("7.5");
    // s16 is already 7, so a getter that wrongly took the leading 7 would return false as well.
    // The message checked below tells the two cases apart.
    EXPECT_FALSE(GetDlgItemInt16(&dialog, 1000, s16));
    EXPECT_EQ(s16, 7);
    EXPECT_EQ(prompts.messageTexts(), QStringList{"\"7.5\" is not a valid number: one whole number is expected"});
}

TEST_F(DialogUtilities, Scaled16RangeBoxesAndRounding)
{
    int16_t raw = 0;
    // With e = -10 one raw step is 1/1024, so the range runs from -32768/1024 = -32 to 32767/1024
    // = 31.9990234375. 32 would need raw 32768, one step too many.
    type("32");
    EXPECT_FALSE(GetDlgItemScaled16(&dialog, 1000, raw, -10));
    type("-33");
    EXPECT_FALSE(GetDlgItemScaled16(&dialog, 1000, raw, -10));
    // The whole list is compared, so the order counts and an extra box would fail the test too.
    EXPECT_EQ(prompts.messageTexts(),
              QStringList({"Value 32.000000 is too large (maximum is 31.999023)",
                           "Value -33.000000 is too small (minimum is -32.000000)"}));
    EXPECT_EQ(prompts.messages().front().caption, "Value refused");
    EXPECT_EQ(prompts.messages().front().icon, platform::PromptIcon::Warning);
    EXPECT_EQ(raw, 0);

    // The text is the limit as the box prints it, cut to six decimals. 31.999023 × 1024 is
    // 32766.9996, which rounds to 32767, so a user can type the number from the message.
    type("31.999023");  // the limit itself is inside the range
    EXPECT_TRUE(GetDlgItemScaled16(&dialog, 1000, raw, -10));
    EXPECT_EQ(raw, 32767);
    type("1");
    EXPECT_TRUE(GetDlgItemScaled16(&dialog, 1000, raw, -10));
    EXPECT_EQ(raw, 1024);
    type("-0.00244140625");  // -2.5 raw steps: halves go away from zero
    EXPECT_TRUE(GetDlgItemScaled16(&dialog, 1000, raw, -10));
    EXPECT_EQ(raw, -3);
}

TEST_F(DialogUtilities, UntouchedSetterTextIsNeverWrittenBackRounded)
{
    // Raw 21 at 2^-10 shows as 0.021, which would read back as 22.
    int16_t raw = 21;
    // 21/1024 is 0.0205078, printed as "0.021"; read back, 0.021 × 1024 = 21.504 would round to
    // 22.
    SetDlgItemDouble(&dialog, 1000, raw * std::ldexp(1.0, -10), "%.3f");
    EXPECT_EQ(edit->text(), "0.021");
    int writes = 0;
    // The validator counts its calls: untouched text must end the getter before the validator is
    // asked, since dialogs may act on the value there.
    EXPECT_FALSE(GetDlgItemScaled16(&dialog, 1000, raw, -10, [&](int16_t) { ++writes; return true; }));
    EXPECT_EQ(raw, 21);
    EXPECT_EQ(writes, 0);
    type("0.022");  // the user edits: now it counts
    EXPECT_TRUE(GetDlgItemScaled16(&dialog, 1000, raw, -10));
    EXPECT_EQ(raw, 23);  // 0.022 × 1024 = 22.5 → 23
}

TEST_F(DialogUtilities, ComboCheckBoxAndBitGetters)
{
    // Starts at 5 so that the 0 read from an empty combo box is a change.
    uint32_t sel = 5;
    EXPECT_TRUE(GetComboSelection(&dialog, 1002, sel));  // empty combo: no selection counts as 0
    EXPECT_EQ(sel, 0u);
    const char *const texts[] = {"Ignore this failure.", "Switch this channel off.", nullptr};
    FillComboBox(&dialog, 1002, texts, 1);
    EXPECT_EQ(combo->count(), 2);
    const char *const other[] = {"x", "y", "z", nullptr};
    FillComboBox(&dialog, 1002, other, 0);  // already filled: only the selection changes
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(1), "Switch this channel off.");
    EXPECT_EQ(combo->currentIndex(), 0);

    bool flag = false;
    SetCheckBox(&dialog, 1001, true);
    EXPECT_TRUE(check->isChecked());
    // A half-checked box must read as false. flag is false already, so the getter reports no
    // change.
    check->setTristate(true);
    check->setCheckState(Qt::PartiallyChecked);
    EXPECT_FALSE(GetCheckBox(&dialog, 1001, flag));
    check->setCheckState(Qt::Checked);
    EXPECT_TRUE(GetCheckBox(&dialog, 1001, flag));
    EXPECT_TRUE(flag);

    uint32_t word = 0;
    uint32_t seen = 0;
    // Bit 5 is worth 0x20. The validator sees the complete new word, not just the bit.
    EXPECT_TRUE(GetCheckBoxBit(&dialog, 1001, word, 5, [&](uint32_t w) { seen = w; return true; }));
    EXPECT_EQ(word, 0x20u);
    EXPECT_EQ(seen, 0x20u);
    // Clearing bit 5 must leave its neighbours alone: 0xFF - 0x20 = 0xDF.
    word = 0xFF;
    check->setChecked(false);
    EXPECT_TRUE(GetCheckBoxBit(&dialog, 1001, word, 5));
    EXPECT_EQ(word, 0xDFu);
    EXPECT_FALSE(GetCheckBoxBit(&dialog, 1001, word, 32));  // refused, never shifted by 32
    EXPECT_EQ(word, 0xDFu);
}

TEST_F(DialogUtilities, SettersAndIpAddress)
{
    SetDlgItemTextF(&dialog, 1003, "U%d Output", 7);
    EXPECT_EQ(label->text(), "U7 Output");
    SetWindowTextF(&dialog, "%s", "Title");
    EXPECT_EQ(dialog.windowTitle(), "Title");
    SetDlgItemInt32(&dialog, 1000, -5, "%i");
    EXPECT_EQ(edit->text(), "-5");
    // Typed by a user, an infinity would be refused with a box. As text from a setter it counts as
    // unchanged, so the getter returns false without judging it.
    SetDlgItemDouble(&dialog, 1000, INFINITY, "%f");
    float f = 0;
    EXPECT_FALSE(GetDlgItemFloat(&dialog, 1000, f));  // shown, untouched
    log->setPlainText("a\n");
    // Appending adds no line break of its own, so the result has just the breaks given in the
    // texts.
    AppendDlgItemTextF(&dialog, 1004, "b%d\n", 1);
    AppendDlgItemTextF(&dialog, 1004, "c");
    EXPECT_EQ(log->toPlainText(), "a\nb1\nc");

    // The first field is the top byte: 0xC0 = 192, 0xA8 = 168, then 1 and 5.
    SetIpAddress(&dialog, 1005, 0xC0A80105);
    EXPECT_EQ(ip->text(), "192.168.1.5");
    uint32_t address = 0;
    // Unlike the number getters, this one reads text that a setter wrote: it compares the address
    // with the stored 0 and returns true.
    EXPECT_TRUE(GetIpAddress(&dialog, 1005, address));
    EXPECT_EQ(address, 0xC0A80105u);
    // One field is missing here and one is above 255 below; both leave the stored address as it
    // was.
    ip->setText("192.168.1");
    EXPECT_FALSE(GetIpAddress(&dialog, 1005, address));
    ip->setText("192.168.1.300");
    EXPECT_FALSE(GetIpAddress(&dialog, 1005, address));
    EXPECT_EQ(address, 0xC0A80105u);
}

TEST(RoundScaled, HalvesAwayFromZeroAndSaturates)
{
    // A negative e multiplies: 1.0 at -10 gives 1024. A positive e divides: 3.0 at 1 is 1.5 and
    // rounds to 2. The signed and unsigned results part below zero, where -2.5 gives -3 and 0, and
    // 1e300 stops at INT_MAX instead of overflowing.
    struct Case {
        double x;
        int e, rounded, unsignedRounded;
    } cases[] = {
        {1.0, -10, 1024, 1024},     {2.5, 0, 3, 3},   {-2.5, 0, -3, 0},      {-0.4, 0, 0, 0},
        {0.49, 0, 0, 0},            {3.0, 1, 2, 2},   {1e300, 0, INT_MAX, INT_MAX}, {-1e300, 0, INT_MIN, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(RoundScaled(c.x, c.e), c.rounded);
        EXPECT_EQ(RoundScaledUnsigned(c.x, c.e), c.unsignedRounded);
    }
}

}  // namespace
