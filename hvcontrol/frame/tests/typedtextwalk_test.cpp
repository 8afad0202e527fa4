// Every window and dialog of the program, as its form list makes them, opened in turn: every field that takes
// typing follows the typed-text rule (the program's text is replaced by the first edit), except the named
// free-text fields, where the user edits what the program proposes.
#include "classicfixture.h"

#include "entry/typedtext.h"
#include "testsupport/typedtextwalk.h"
#include "windows/classicwindow.h"
#include "windows/hvvset2chstd.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <iostream>
#include <set>

using namespace classictest;

namespace {

// The fields the rule leaves alone as free text, each with its reason. None: every field of this program that
// the program fills shows a value (a number, an address, an identifier, a module's name), which a typed value
// replaces; the channel's new name is asked in an input box that leaves its proposed caption to edit.
const std::vector<platform::test::FreeTextField> kFreeText = {};

class TypedTextWalk : public ClassicFixture {};

}  // namespace

TEST_F(TypedTextWalk, EveryFieldOfEveryWindowAndDialogTakesTheRuleOutsideTheNamedFreeTextFields)
{
    startProgram(frametest::defaultDescription());
    ASSERT_GT(forms.size(), 30u);
    // Every module window on a module of its family, as a click on the map opens it, its fields taking input.
    const QString description = QString::fromStdString(frametest::defaultDescription());
    for (const QRegularExpressionMatch &m : QRegularExpression(QStringLiteral("^module address=(\\d+)"),
                                                                QRegularExpression::MultilineOption)
                                                 .globalMatch(description)) {
        const int address = m.captured(1).toInt();
        HVMainForm->FormMouseDown(hvcontrol::mapColumnX(address) + 1, hvcontrol::mapBankY(address) + 5, Qt::LeftButton);
        for (QWidget *form : forms) {
            if (!form->isVisible())
                continue;
            if (auto *w = dynamic_cast<hvcontrol::ClassicModuleWindow *>(form); w && w->hotkeyMode())
                w->run(hvcontrol::ClassicCmd::Hotkeys);
            if (auto *w = dynamic_cast<THV720xxx *>(form); w && w->hotkeyMode())
                w->run(hvcontrol::ClassicCmd::Hotkeys);
            if (auto *w = dynamic_cast<hvcontrol::ModuleWindow *>(form)) {
                w->TimerHVChRefresh->stop();
                w->RefreshStep();
            }
        }
    }
    platform::test::TypedTextWalk walk{kFreeText};
    for (QWidget *form : forms) {
        SCOPED_TRACE(form->objectName().toStdString());
        const bool wasVisible = form->isVisible();
        form->show();
        QCoreApplication::processEvents();
        walk.walk(form);
        if (!wasVisible)
            form->hide();
    }
    EXPECT_GT(walk.fields, 100);
    EXPECT_GT(walk.typed, 60);
    EXPECT_GT(walk.disabled, 0);
    EXPECT_GT(walk.boxes, 10);  // the module selectors, the CAN hardware dialog's boxes
    walk.expectFreeTextSeen();
    std::cout << "walked " << walk.fields << " fields: " << walk.typed << " typed into (" << walk.boxes << " boxes), "
              << walk.disabled << " disabled\n";
}
