// On a real X server with a window manager: the "Communication Problem" box comes up under the Read, Save
// and BROWSE dialogs (modal); the user clicks its CANCEL and then the main window's close button. The click
// answers and the close ends the program, although the modal dialog is still open.
#include "appstate.h"
#include "channels.h"
#include "communicate.h"
#include "dialogutilities.h"
#include "mainwindow.h"
#include "startup.h"
#include "testapp.h"

#include "lvsim/fixture.h"
#include "prompt/prompt.h"
#include "testsupport/wmactions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

using namespace xakvo;

namespace {

QWidget *topLevel(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// The program on the desktop with the real boxes, against a simulated controller of two channels; the last
// window closed ends it.
struct DesktopProgram {
    DesktopProgram()
    {
        app.setQuitOnLastWindowClosed(true);
        Connections::reset();
        selectedChannel = -1;
        lvsupply::resetRetryState();
    }
    ~DesktopProgram() { app.setQuitOnLastWindowClosed(false); }
    QApplication &app = testApp();
    platform::QtPrompt qtBoxes;
    platform::PromptGuard guard{&qtBoxes};
    sim::lvsim::SimFixture sim;
    sim::lvsim::Controller &c = sim.add("product 0010\nchannel 0\nchannel 3");
};

// Which dialog is open when the line fails (none: the poll alone), and how it fails: the controller falls
// silent, or the bridge stops reading its end of the link (the program's writes then wait on a full link).
class ModalClose : public ::testing::TestWithParam<std::tuple<int, bool>>, public DesktopProgram {};

TEST_P(ModalClose, CancelAnswersAndTheWindowCloses)
{
    enum { Read, Save, Browse, PollOnly };
    const int which = std::get<0>(GetParam());
    const bool bridgeStops = std::get<1>(GetParam());
    SCOPED_TRACE(which == Read ? "Read dialog" : which == Save ? "Save file dialog" : which == Browse ? "BROWSE file dialog" : "the poll alone");
    SCOPED_TRACE(bridgeStops ? "the bridge stops reading" : "the controller falls silent");
    platform::test::WindowManagerActions wm;
    ASSERT_TRUE(wm.available()) << "needs the xcb platform";

    enum class Step { Polling, OpenDialog, Silence, Cancel, BoxGone, Close, Closing } step = Step::Polling;
    bool boxAnswered = false, forced = false, commanded = false;
    qint64 boxAfter = 0, closedAfter = -1;
    QElapsedTimer elapsed, sinceClose, silenced;
    elapsed.start();
    QTimer user;
    user.setInterval(50);
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto *window = qobject_cast<MainWindow *>(topLevel("MainWindow"));
        QWidget *active = QApplication::activeModalWidget();
        if (elapsed.elapsed() > 40000 || (step == Step::Closing && sinceClose.elapsed() > 5000)) {
            if (!forced) {
                forced = true;
                lvsupply::abortRetries();
                c.setFaults({});
                sim.bridge().setReading(true);
            }
            if (active)
                active->close();
            else if (window)
                window->close();
            QCoreApplication::exit(99);
            return;
        }
        switch (step) {
        case Step::Polling:
            if (window && window->pollCounter() >= 2)
                step = Step::OpenDialog;
            return;
        case Step::OpenDialog:
            if (which == PollOnly) {
                step = Step::Silence;
                return;
            }
            if (!commanded) {
                commanded = true;
                QTimer::singleShot(0, window, [window, which] { window->command(which == Save ? CMD_SAVE_FILE : CMD_READ_FILE); });
                return;
            }
            if (which == Browse && active && !qobject_cast<QFileDialog *>(active)) {
                if (auto *browse = qobject_cast<QPushButton *>(GetDlgItem(active, 1103)))
                    QTimer::singleShot(0, browse, &QPushButton::click);
                return;
            }
            if (active && active->isVisible() && (which == Read || qobject_cast<QFileDialog *>(active)))
                step = Step::Silence;
            return;
        case Step::Silence: {
            if (bridgeStops) {
                sim.bridge().setReading(false);
            } else {
                sim::lvsim::Faults silent;
                silent.noAnswer = -1;
                c.setFaults(silent);
            }
            silenced.start();
            step = Step::Cancel;
            return;
        }
        case Step::Cancel:
            if (QWidget *box = topLevel("ComTimeout")) {
                if (!boxAfter)
                    boxAfter = silenced.elapsed();
                // The user's click through the X server, once the box is on the screen.
                if (auto *cancel = box->findChild<QPushButton *>("CANCEL"); cancel && box->windowHandle() &&
                                                                           box->windowHandle()->isExposed()) {
                    platform::test::userClick(cancel);
                    step = Step::BoxGone;
                }
            }
            return;
        case Step::BoxGone:
            if (!topLevel("ComTimeout")) {
                boxAnswered = true;
                step = Step::Close;
            }
            return;
        case Step::Close:
            // The modal dialog is still open: the close button of the main window, through the window manager.
            if (which != PollOnly)
                ASSERT_NE(active, nullptr);
            sinceClose.start();
            wm.close(window);
            step = Step::Closing;
            return;
        case Step::Closing:
            return;
        }
    });
    user.start();
    const int rc = runProgram("");
    if (sinceClose.isValid())
        closedAfter = sinceClose.elapsed();
    user.stop();
    c.setFaults({});
    sim.bridge().setReading(true);
    std::printf("box %lld ms after the line failed; program ended %lld ms after the close\n",
                static_cast<long long>(boxAfter), static_cast<long long>(closedAfter));
    EXPECT_TRUE(boxAnswered) << "CANCEL in the box did not answer";
    EXPECT_LT(boxAfter, 2500) << "the box came late";
    EXPECT_LT(closedAfter, 1000) << "the close took long to end the program";
    EXPECT_EQ(step, Step::Closing);
    EXPECT_FALSE(forced) << "the program did not end on the close";
    EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ModalClose, ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()));

// A message box of the program is open; the controller falls silent and "Communication Problem" comes up
// beside it (the poll's exchange runs inside the box's loop). The user clicks the box's OK through the X
// server: the box closes while that exchange is still under way, not once it has ended.
class OpenBox : public ::testing::Test, public DesktopProgram {};

TEST_F(OpenBox, AnswersItsOkWhileTheExchangeRuns)
{

    enum class Step { Polling, Box, Silence, Click, Clicked, Done } step = Step::Polling;
    QPointer<QWidget> box;
    bool closedInTheExchange = false, forced = false;
    QElapsedTimer elapsed, clicked;
    elapsed.start();
    QTimer user;
    user.setInterval(10);
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto *window = qobject_cast<MainWindow *>(topLevel("MainWindow"));
        if (elapsed.elapsed() > 30000 && !forced) {
            forced = true;
            c.setFaults({});
            if (box)
                box->close();
        }
        switch (step) {
        case Step::Polling:
            if (window && window->pollCounter() >= 2) {
                QTimer::singleShot(0, window, [] { RefusalBox("Value refused", "%s", "a box opened before"); });
                step = Step::Box;
            }
            return;
        case Step::Box:
            if (auto *m = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                m && m->windowHandle() && m->windowHandle()->isExposed()) {
                box = m;
                step = Step::Silence;
            }
            return;
        case Step::Silence: {
            sim::lvsim::Faults silent;
            silent.noAnswer = -1;
            c.setFaults(silent);
            step = Step::Click;
            return;
        }
        case Step::Click:
            if (QWidget *retry = topLevel("ComTimeout"); retry && retry->windowHandle() &&
                                                          retry->windowHandle()->isExposed()) {
                platform::test::userClick(qobject_cast<QMessageBox *>(box.data())->button(QMessageBox::Ok));
                clicked.start();
                step = Step::Clicked;
            }
            return;
        case Step::Clicked:
            if (!box || !box->isVisible()) {
                closedInTheExchange = lvsupply::exchangeBusy() && topLevel("ComTimeout");
                std::printf("the box closed %lld ms after the click\n", static_cast<long long>(clicked.elapsed()));
                c.setFaults({});
                step = Step::Done;
            } else if (clicked.elapsed() > 3000) {
                c.setFaults({});  // held: it closes once the exchange ends
            }
            return;
        case Step::Done:
            if (window && !topLevel("ComTimeout")) {
                window->close();
                user.stop();
            }
            return;
        }
    });
    user.start();
    const int rc = runProgram("");
    c.setFaults({});
    EXPECT_FALSE(forced);
    EXPECT_EQ(step, Step::Done);
    EXPECT_TRUE(closedInTheExchange) << "the box's OK waited for the exchange to end";
    EXPECT_EQ(rc, 0);
}

}  // namespace
