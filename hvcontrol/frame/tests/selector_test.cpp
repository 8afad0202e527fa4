// The module selector of every module window that takes typing (the high-precision two-channel window's never
// does): a name typed in upper, lower or mixed case is found as the
// completion finds it, and the window, its label and the next value go to that module; a name that no module of
// the window has is refused aloud with the text marked, and the window, its label and the next value stay on the
// module shown.
#include "classicfixture.h"

#include "families/classic.h"
#include "families/iocard.h"
#include "families/nim2.h"
#include "families/objectset.h"
#include "windows/hvviset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset2chstd.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"
#include "windows/vmecanhviset12ch.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

using namespace hvcontrol;
using namespace classictest;

namespace {

// Two modules of every family; simulator indexes in order.
const char *kModules =
    "module address=1  class=0  channels=16 vnom=2000 inom=2000 ramp=instant\n"
    "module address=9  class=0  channels=16 vnom=2000 inom=2000 ramp=instant\n"
    "module address=2  class=1  channels=8  vnom=3000 inom=3000 ramp=instant\n"
    "module address=3  class=1  channels=8  vnom=3000 inom=3000 ramp=instant\n"
    "module address=4  class=6  channels=8  vnom=3000 inom=3000 ramp=instant\n"
    "module address=6  class=6  channels=8  vnom=3000 inom=3000 ramp=instant\n"
    "module address=5  class=7  channels=8  vnom=4000 inom=2000\n"
    "module address=7  class=7  channels=8  vnom=4000 inom=2000\n"
    "module address=8  class=4  channels=8  vnom=3000 inom=3000\n"
    "module address=13 class=4  channels=8  vnom=3000 inom=3000\n"
    "module address=10 class=10 channels=2  vnom=3000 inom=3000\n"
    "module address=11 class=10 channels=2  vnom=3000 inom=3000\n"
    "module address=17 class=21 channels=16 vnom=3000 inom=3000\n"
    "module address=19 class=21 channels=16 vnom=3000 inom=3000\n"
    "module address=18 class=24 channels=8  vnom=6000 inom=1000\n"
    "module address=20 class=24 channels=8  vnom=6000 inom=1000\n"
    "module address=15 class=3  channels=8  vnom=6000 inom=1000 chvnom=6000,6000,4000,4000,2000,2000,500,500\n"
    "module address=21 class=3  channels=8  vnom=6000 inom=1000 chvnom=6000,6000,4000,4000,2000,2000,500,500\n";

struct Selector {
    const char *family;
    int first, second;      // addresses: the window opens on the first, the user types the second's name
    size_t firstIndex;      // the first module's simulator index, the second's follows
    ModuleWindow *window;
    std::function<void()> hotkeysOff;
    std::function<void()> setVoltage;  // the set-voltage dialog of the selected channel
};

class SelectorTest : public ClassicFixture {
protected:
    // The set voltage the simulated module at index holds in its channel 1 (raw, whatever the family's form).
    double held(size_t index)
    {
        double v = 0;
        bus->withDevice<hvsim::Device>(index, [&](hvsim::Device &d) {
            if (auto *m = dynamic_cast<hvsim::ClassicModule *>(&d))
                v = m->setVoltage(1);
            else if (auto *c = dynamic_cast<hvsim::IoCard *>(&d))
                v = c->setVoltage(1);
            else if (auto *n = dynamic_cast<hvsim::Nim2Module *>(&d))
                v = n->setVoltage(1);
            else if (auto *o = dynamic_cast<hvsim::ObjectSetModule *>(&d))
                v = o->channel(1).vset;
        });
        return v;
    }
    template <class W>
    Selector classic(const char *family, int first, int second, size_t index, W *w)
    {
        return {family, first, second, index, w,
                [w] {
                    if (w->hotkeyMode())
                        w->run(ClassicCmd::Hotkeys);
                },
                [w] {
                    w->SelectChannel(1);
                    w->run(ClassicCmd::SetVoltage);
                }};
    }
    std::vector<Selector> selectors()
    {
        THV720xxx *nim = HV720xxx;
        return {
            classic("16-channel", 1, 9, 0, HV638xxx),
            classic("8-channel", 2, 3, 2, HV639xxx),
            classic("8-channel set current", 4, 6, 4, HV650xxx),
            classic("8-channel, class 7", 5, 7, 6, HV658xxx),
            classic("I/O card", 8, 13, 8, HV613xxx),
            {"two-channel", 10, 11, 10, nim,
             [nim] {
                 if (nim->hotkeyMode())
                     nim->run(ClassicCmd::Hotkeys);
             },
             [nim] {
                 nim->SelectChannel(1);
                 nim->run(ClassicCmd::SetVoltage);
             }},
            classic("object set", 17, 19, 12, HV638xxxf),
            classic("VME object set", 18, 20, 14, HV690xxx),
            classic("8-channel, class 3", 15, 21, 16, HV639xx3),
        };
    }
    // The address the window's label names (its last number).
    static int labelled(ModuleWindow *w)
    {
        static const QRegularExpression last(QStringLiteral("(\\d+)\\s*$"));
        const QRegularExpressionMatch m = last.match(w->StatusLabel3->text());
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    static void type(ModuleWindow *w, const QString &name)
    {
        QLineEdit *field = w->MBox->lineEdit();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, name);
        QTest::keyClick(field, Qt::Key_Return);
    }
};

}  // namespace

TEST_F(SelectorTest, ANameTypedInAnyCaseIsTheModuleShownLabelledAndSentTo)
{
    startProgram(kModules);
    for (const Selector &s : selectors()) {
        SCOPED_TRACE(s.family);
        ModuleWindow *w = openWindow(s.window, s.first);
        s.hotkeysOff();
        ASSERT_TRUE(w->MBox->isEnabled());
        ASSERT_GE(w->MBox->count(), 2);
        QString secondName, firstName;
        for (int i = 0; i < w->MBox->count(); ++i) {
            const int a = w->MBox->itemText(i).section(QLatin1Char(' '), -1).toInt();
            if (a == s.second)
                secondName = w->MBox->itemText(i);
            if (a == s.first)
                firstName = w->MBox->itemText(i);
        }
        ASSERT_FALSE(secondName.isEmpty());
        const QString mixed = secondName.left(1).toLower() + secondName.mid(1, 1).toUpper() + secondName.mid(2).toLower();
        struct Typed {
            QString text;
            bool found;
        };
        // Back and forth: each found name switches, the refused one leaves the module before it.
        const Typed typed[] = {{secondName.toLower(), true}, {firstName.toUpper(), true}, {mixed, true},
                               {QStringLiteral("zxq 99"), false}};
        int shown = s.first, value = 100;
        size_t shownIndex = s.firstIndex;
        for (const Typed &t : typed) {
            SCOPED_TRACE(t.text.toStdString());
            prompts.clear();
            type(w, t.text);
            if (t.found) {
                shown = shown == s.first ? s.second : s.first;
                shownIndex = shown == s.first ? s.firstIndex : s.firstIndex + 1;
                EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(QLatin1Char('|')).toStdString();
                EXPECT_EQ(w->MBox->currentText().toUpper(), w->MBox->currentText()) << "the list's own spelling";
            } else {
                ASSERT_EQ(prompts.messageTexts().size(), 1) << "refused without a word";
                EXPECT_TRUE(prompts.messageTexts().front().contains(t.text));
                EXPECT_EQ(w->MBox->lineEdit()->selectedText(), t.text) << "the refused text is marked";
            }
            for (int i = 0; i < 4; ++i)
                w->RefreshStep();
            EXPECT_EQ(labelled(w), shown) << w->StatusLabel3->text().toStdString();
            // The next value goes to the module the label names, and to no other.
            const double other = held(shownIndex == s.firstIndex ? s.firstIndex + 1 : s.firstIndex);
            const double before = held(shownIndex);
            prompts.clear();
            prompts.answerInput(QString::number(value += 10));
            s.setVoltage();
            EXPECT_TRUE(frametest::waitFor([&] { return held(shownIndex) != before; }, 2000)) << "not sent to the shown module";
            EXPECT_EQ(held(shownIndex == s.firstIndex ? s.firstIndex + 1 : s.firstIndex), other);
        }
        w->close();
    }
}
