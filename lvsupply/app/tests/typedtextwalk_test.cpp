// The main window and every dialog it keeps (each opened by its menu command), against the simulated
// controller: every field that takes typing follows the typed-text rule (the program's text is replaced by the
// first edit), except the named free-text fields, where the user edits what the program proposes.
#include "appstate.h"
#include "channels.h"
#include "communicate.h"
#include "mainwindow.h"
#include "siusb.h"
#include "startup.h"
#include "programfixture.h"
#include "testapp.h"

#include "entry/typedtext.h"
#include "lvsim/fixture.h"
#include "prompt/prompt.h"
#include "testsupport/testwait.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace xakvo;

namespace {

// The fields the rule leaves alone, each with its reason. None among the dialogs the main window keeps: the
// read dialog's file name (1119), a path edited in place, is the program's one free-text field.
const std::vector<std::pair<const char *, const char *>> kFreeText = {};

using XakvoTypedTextWalk = test::ProgramFixture;

// Walks a window's fields: the count of fields walked.
int walk(QWidget *form)
{
    int fields = 0;
    for (QLineEdit *field : form->findChildren<QLineEdit *>()) {
        if (field->isReadOnly() || field->echoMode() != QLineEdit::Normal)
            continue;
        QWidget *box = field->parentWidget();
        if (!qobject_cast<QComboBox *>(box) && !qobject_cast<QAbstractSpinBox *>(box))
            box = nullptr;
        QWidget *named = box ? box : field;
        const std::string where = form->objectName().toStdString() + "/" + named->objectName().toStdString();
        ++fields;
        bool free = false;
        for (const auto &f : kFreeText)
            free |= form->objectName() == QLatin1String(f.first) && named->objectName() == QLatin1String(f.second);
        EXPECT_EQ(platform::takesTypedTextRule(field), !free) << where;
        if (free || !field->isEnabled() || qobject_cast<QAbstractSpinBox *>(box))
            continue;
        const QString before = field->text();
        field->setText(QStringLiteral("12"));
        QTest::keyClick(box ? box : static_cast<QWidget *>(field), Qt::Key_3);
        EXPECT_EQ(field->text().toStdString(), "3") << where << " merged the key into the program's text";
        field->setText(before);
    }
    return fields;
}

}  // namespace

TEST_F(XakvoTypedTextWalk, EveryFieldOfTheMainWindowAndItsDialogsTakesTheRule)
{
    sim.add("product 0010\nchannel 0\nchannel 3");
    window = startProgram("");
    ASSERT_TRUE(window);
    int fields = walk(window.get());
    for (int slot = 0; slot < static_cast<int>(DialogSlot::Count); ++slot) {
        SCOPED_TRACE(slot);
        window->command(kDialogCommands[slot]);
        QPointer<QWidget> dialog = window->dialog(static_cast<DialogSlot>(slot));
        ASSERT_TRUE(dialog) << "the command opened no dialog";
        ASSERT_TRUE(platform::test::waitPumping([&] { return dialog->isVisible(); }, 5000));
        fields += walk(dialog);
        window->command(kDialogCommands[slot]);  // closes it again
    }
    EXPECT_GT(fields, 15);
}
