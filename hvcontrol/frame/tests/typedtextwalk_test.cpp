// Every window and dialog of the program, as its form list makes them, opened in turn: every field that takes
// typing follows the typed-text rule (the program's text is replaced by the first edit), except the named
// free-text fields, where the user edits what the program proposes.
#include "classicfixture.h"

#include "entry/typedtext.h"
#include "windows/classicwindow.h"
#include "windows/hvvset2chstd.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <set>

using namespace classictest;

namespace {

struct FreeText {
    const char *form, *field, *reason;
};
// The fields the rule leaves alone, each with its reason. None: every field of this program that the program
// fills shows a value (a number, an address, an identifier), which a typed value replaces.
const std::vector<FreeText> kFreeText = {};

// Where a field sits: the form's and the field's object names (a box's line edit is named by its box).
std::string where(const QWidget *form, const QWidget *named)
{
    return form->objectName().toStdString() + "/" + named->objectName().toStdString();
}

bool listedFree(const QWidget *form, const QWidget *named)
{
    for (const FreeText &f : kFreeText)
        if (form->objectName() == QLatin1String(f.form) && named->objectName() == QLatin1String(f.field))
            return true;
    return false;
}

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
    std::set<std::string> seenForms, freeSeen;
    int fields = 0, typed = 0;
    for (QWidget *form : forms) {
        SCOPED_TRACE(form->objectName().toStdString());
        seenForms.insert(form->objectName().toStdString());
        const bool wasVisible = form->isVisible();
        form->show();
        QCoreApplication::processEvents();
        for (QLineEdit *field : form->findChildren<QLineEdit *>()) {
            if (field->isReadOnly())
                continue;
            // The line edit of an editable combo box or a spin box takes its keys through the box.
            QWidget *box = field->parentWidget();
            if (!qobject_cast<QComboBox *>(box) && !qobject_cast<QAbstractSpinBox *>(box))
                box = nullptr;
            QWidget *named = box ? box : field;
            if (field->echoMode() != QLineEdit::Normal)
                continue;  // a code entry: no program text to replace
            ++fields;
            if (listedFree(form, named)) {
                freeSeen.insert(where(form, named));
                EXPECT_FALSE(platform::takesTypedTextRule(field)) << where(form, named) << " is listed as free text";
                continue;
            }
            EXPECT_TRUE(platform::takesTypedTextRule(field)) << where(form, named) << " lacks the rule";
            if (!field->isEnabled() || qobject_cast<QAbstractSpinBox *>(box))
                continue;
            // As the user meets it: the program's text, the caret at its end, a digit typed.
            ++typed;
            const QString before = field->text();
            field->setText(QStringLiteral("12"));
            QTest::keyClick(box ? box : static_cast<QWidget *>(field), Qt::Key_3);
            EXPECT_EQ(field->text().toStdString(), "3") << where(form, named) << " merged the key into the program's text";
            field->setText(before);
        }
        if (!wasVisible)
            form->hide();
    }
    EXPECT_GT(fields, 100);
    EXPECT_GT(typed, 60);
    for (const FreeText &f : kFreeText)
        if (*f.form)
            EXPECT_TRUE(freeSeen.count(std::string(f.form) + "/" + f.field)) << f.form << "/" << f.field << " not found";
}
