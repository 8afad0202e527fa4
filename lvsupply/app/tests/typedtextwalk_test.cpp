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
#include "testsupport/typedtextwalk.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <iostream>

using namespace xakvo;

namespace {

// The fields the rule leaves alone as free text, each with its reason. None among the dialogs the main window
// keeps: the read dialog's file name (1119), a path edited in place, is the program's one free-text field.
const std::vector<platform::test::FreeTextField> kFreeText = {};

using XakvoTypedTextWalk = test::ProgramFixture;

}  // namespace

TEST_F(XakvoTypedTextWalk, EveryFieldOfTheMainWindowAndItsDialogsTakesTheRule)
{
    sim.add("product 0010\nchannel 0\nchannel 3");
    window = startProgram("");
    ASSERT_TRUE(window);
    platform::test::TypedTextWalk walk{kFreeText};
    walk.walk(window.get());
    for (int slot = 0; slot < static_cast<int>(DialogSlot::Count); ++slot) {
        SCOPED_TRACE(slot);
        window->command(kDialogCommands[slot]);
        QPointer<QWidget> dialog = window->dialog(static_cast<DialogSlot>(slot));
        ASSERT_TRUE(dialog) << "the command opened no dialog";
        ASSERT_TRUE(platform::test::waitPumping([&] { return dialog->isVisible(); }, 5000));
        walk.walk(dialog);
        window->command(kDialogCommands[slot]);  // closes it again
    }
    EXPECT_GT(walk.fields, 15);
    // The network dialog's hardware address outside expert mode.
    EXPECT_GT(walk.disabled, 0);
    walk.expectFreeTextSeen();
    std::cout << "walked " << walk.fields << " fields: " << walk.typed << " typed into (" << walk.boxes << " boxes), "
              << walk.disabled << " disabled\n";
}
