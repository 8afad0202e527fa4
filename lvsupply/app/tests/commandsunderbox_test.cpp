// Every source of a user's command while the "Communication Problem" box is up over the poll: the command
// is carried out once the controller answers again, or the user is told it was not; a save whose reads
// failed changes no file.
#include "areawriter.h"
#include "configfile.h"
#include "dialogutilities.h"
#include "inputhold.h"
#include "programfixture.h"

#include "testsupport/testwait.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QThread>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <thread>
#include <atomic>
#include <fstream>
#include <functional>

using namespace xakvo;

namespace {

const auto waitFor = [](auto condition, int ms = 10000) { return platform::test::waitPumping(condition, ms); };

QWidget *retryBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == "ComTimeout" && w->isVisible())
            return w;
    return nullptr;
}

// As the user clicks it: through the box's window, so that whatever blocks or filters input meets it.
void clickCancel(QWidget *box)
{
    auto *cancel = box->findChild<QPushButton *>("CANCEL");
    QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, cancel->mapTo(box, cancel->rect().center()));
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string tempPath(const char *name)
{
    return std::string(qPrintable(qEnvironmentVariable("OVRA_TEST_TMP", "/tmp"))) + "/" + name;
}

struct Source;

class CommandsUnderTheBox : public test::ProgramFixture, public ::testing::WithParamInterface<int> {
public:
    // The box up, CANCEL, the line still failing: what the user is told, and the file to be replaced unchanged.
    void toldAfterCancel(const Source &s);
    using ProgramFixture::prompts;
    using ProgramFixture::window;
    void start()
    {
        sim.add("product 0010\nchannel 0\nchannel 3");
        window = startProgram("");
        ASSERT_TRUE(window);
        ASSERT_TRUE(waitFor([&] { return window->pollCounter() >= 2; }));
    }
    sim::lvsim::Controller &controller() { return sim.controller(); }
    int lineY(int id) { return Connections::channel[id].screenLine + MainWindow::kLineStep / 2; }
    QWidget *outputConfiguration() { return window->dialog(DialogSlot::UserConfiguration); }
    void click(int control) { QTest::mouseClick(GetDlgItem(outputConfiguration(), control), Qt::LeftButton); }
    // Opens "Output Configuration" on a channel as the user does: a right click on its line.
    void openOutputConfiguration(int id)
    {
        QTest::mouseClick(window->channelView(), Qt::RightButton, {}, QPoint(20, lineY(id)));
        ASSERT_TRUE(waitFor([&] { return outputConfiguration() != nullptr; }));
    }
    // The controller falls silent; once the box is up (inside the exchange's own event loop) act runs, and
    // then either the controller answers again or the user cancels and it stays silent.
    // The user's way out of everything: the box cancelled, the controller back, each modal dialog closed in
    // turn (one a tick, as its loop unwinds). True once none is left.
    bool closeEverything()
    {
        if (retryBox())
            lvsupply::abortRetries();
        controller().setFaults({});
        QWidget *active = QApplication::activeModalWidget();
        if (active)
            active->close();
        return !active;
    }
    // The line fails: the controller falls silent, or (bridgeStops) the bridge stops reading its end of the link.
    bool bridgeStops = false;
    void silence()
    {
        if (bridgeStops) {
            sim.bridge().setReading(false);
            return;
        }
        sim::lvsim::Faults silent;
        silent.noAnswer = -1;
        controller().setFaults(silent);
    }
    void TearDown() override
    {
        sim.bridge().setReading(true);
        ProgramFixture::TearDown();
    }
    void underTheBox(const std::function<void()> &act, bool cancel)
    {
        silence();
        bool done = false;
        QTimer user;
        user.setInterval(20);
        QObject::connect(&user, &QTimer::timeout, [&] {
            QWidget *box = retryBox();
            if (!box || done)
                return;
            done = true;
            act();
            if (cancel)
                clickCancel(box);
            else
                controller().setFaults({});
        });
        user.start();
        ASSERT_TRUE(waitFor([&] { return done; })) << "the box did not come up";
        user.stop();
        if (cancel) {
            ASSERT_TRUE(waitFor([&] { return !retryBox(); })) << "CANCEL did not end the exchange";
        }
    }
};

using F = CommandsUnderTheBox;

// Each source of a command: what it needs first (the controller answering), what the user does under the
// box, and what shows it carried out (controller back) or what the user is told (CANCEL, still silent).
struct Source {
    const char *name;
    std::function<void(F &)> prepare;
    std::function<void(F &)> act;
    std::function<bool(F &)> carriedOut;
    const char *toldAfterCancel;  // null: a command that needs no answer, carried out after CANCEL too
};

const std::string kSaved = tempPath("underbox.pscfg");
constexpr char kKept[] = "<PsConfig>kept</PsConfig>\n";

const Source kSources[] = {
    {"main window line click", [](F &) {},
     [](F &f) { QTest::mouseClick(f.window->channelView(), Qt::LeftButton, {}, QPoint(20, f.lineY(0))); },
     [](F &f) { return f.controller().channel(0).on; }, "\"U0 on\": the power supply did not answer"},
    {"menu all on", [](F &) {}, [](F &f) { f.window->action(CMD_ALL_ON)->trigger(); },
     [](F &f) { return f.controller().channel(0).on && f.controller().channel(3).on; }, "\"all on\": the power supply did not answer"},
    {"Output Configuration ON", [](F &f) { f.openOutputConfiguration(3); }, [](F &f) { f.click(4); },
     [](F &f) { return f.controller().channel(3).on; }, "\"U3 ON\": the power supply did not answer"},
    {"Output Configuration OFF",
     [](F &f) {
         f.openOutputConfiguration(3);
         f.click(4);
         ASSERT_TRUE(waitFor([&] { return f.controller().channel(3).on; }));
     },
     [](F &f) { f.click(3); }, [](F &f) { return !f.controller().channel(3).on; }, "\"U3 OFF\": the power supply did not answer"},
    {"Output Configuration value typed, Enter", [](F &f) { f.openOutputConfiguration(0); },
     [](F &f) {
         auto *unom = GetDlgItem(f.outputConfiguration(), 1007);
         QTest::mouseClick(unom, Qt::LeftButton);
         QTest::keyClicks(unom, "3");
         QTest::keyClick(unom, Qt::Key_Return);
     },
     [](F &) { return std::abs(lvsupply::userPhysical(0, lvsupply::UsrField::Unom) - 3.0) < 0.01; },
     "Error code"},
    // Talks to nobody: after CANCEL it opens all the same.
    {"menu DVM", [](F &) {}, [](F &f) { f.window->action(CMD_DVM)->trigger(); },
     [](F &f) { return f.window->dialogOpen(DialogSlot::Measurement); }, nullptr},
    {"menu save", [](F &) {},
     [](F &f) {
         f.prompts.answerFile(QString::fromStdString(kSaved));
         f.window->action(CMD_SAVE_FILE)->trigger();
     },
     [](F &) {
         const std::string text = fileText(kSaved);
         return text.find("<U0") != std::string::npos && text.find("<U3") != std::string::npos;
     },
     "left as it was"},
};

void CommandsUnderTheBox::toldAfterCancel(const Source &s)
{
    SCOPED_TRACE(s.name);
    std::ofstream(kSaved, std::ios::binary) << kKept;
    start();
    s.prepare(*this);
    prompts.clear();
    underTheBox([&] { s.act(*this); }, true);
    if (s.toldAfterCancel)
        EXPECT_TRUE(waitFor([&] { return prompts.messageTexts().join("|").contains(s.toldAfterCancel); }))
            << prompts.messageTexts().join(" | ").toStdString();
    else
        EXPECT_TRUE(waitFor([&] { return s.carriedOut(*this); }));
    EXPECT_EQ(fileText(kSaved), kKept);
}

// The box up, then the controller back: the command is carried out, nothing said.
TEST_P(CommandsUnderTheBox, IsCarriedOutOnceTheControllerAnswersAgain)
{
    const Source &s = kSources[GetParam()];
    SCOPED_TRACE(s.name);
    std::remove(kSaved.c_str());
    start();
    s.prepare(*this);
    prompts.clear();
    underTheBox([&] { s.act(*this); }, false);
    EXPECT_TRUE(waitFor([&] { return s.carriedOut(*this); })) << "the command given under the box was lost";
    EXPECT_EQ(heldInputEvents(), 0);
    EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(" | ").toStdString();
}

// The box up, CANCEL, the line still failing: the user is told that the command may not have been
// carried out (a switch frame may have reached a controller that takes commands without answering); the save
// leaves the file it was to replace as it was.
TEST_P(CommandsUnderTheBox, IsToldAfterCancel)
{
    toldAfterCancel(kSources[GetParam()]);
}

// The same when the bridge stops reading its end of the link instead.
TEST_P(CommandsUnderTheBox, IsToldAfterCancelWhenTheBridgeStopsReading)
{
    bridgeStops = true;
    toldAfterCancel(kSources[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Sources, CommandsUnderTheBox, ::testing::Range(0, int(std::size(kSources))),
                         [](const ::testing::TestParamInfo<int> &info) {
                             std::string name = kSources[info.param].name;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// The Read dialog's OK, clicked while the box is up under it: held, and the file is read once the controller
// answers again (the dialog then closes by itself).
TEST_F(CommandsUnderTheBox, ReadDialogOkUnderTheBoxIsCarriedOut)
{
    const std::string file = tempPath("underbox-read.pscfg");
    start();
    ASSERT_TRUE(lvsupply::saveConfiguration(file));
    ASSERT_TRUE(lvsupply::writeUserPhysical(0, lvsupply::UsrField::Unom, 3.0));
    lvsupply::configFileState().fileName = file;
    lvsupply::configFileState().options = lvsupply::ReadOptions{};
    const double saved = 5.0;
    enum class Step { OpenDialog, Ok, Back, Done } step = Step::OpenDialog;
    bool forced = false;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget *active = QApplication::activeModalWidget();
        if (elapsed.elapsed() > 20000 && step != Step::Done) {
            forced = true;
            if (closeEverything())
                step = Step::Done;
            return;
        }
        switch (step) {
        case Step::OpenDialog:
            if (active) {
                silence();
                step = Step::Ok;
            }
            return;
        case Step::Ok:
            if (retryBox() && active) {
                auto *ok = active->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
                QTest::mouseClick(ok, Qt::LeftButton);
                controller().setFaults({});
                step = Step::Back;
            }
            return;
        case Step::Back:
            if (!active)
                step = Step::Done;
            return;
        case Step::Done:
            return;
        }
    });
    user.start();
    QTimer::singleShot(0, window.get(), [&] { window->command(CMD_READ_FILE); });
    ASSERT_TRUE(waitFor([&] { return step == Step::Done; }, 40000));
    user.stop();
    EXPECT_FALSE(forced) << "the Read dialog's OK given under the box was lost";
    EXPECT_NEAR(lvsupply::userPhysical(0, lvsupply::UsrField::Unom), saved, 0.01);
    EXPECT_TRUE(prompts.messageTexts().isEmpty()) << prompts.messageTexts().join(" | ").toStdString();
}

// Clicks held under the box are given back in the user's order, also when the first one given back meets a
// slow answer and brings the box up again, and the user clicks once more meanwhile: that click comes after
// the rest of the first ones, never before them.
TEST_F(CommandsUnderTheBox, HeldClicksKeepTheUsersOrderWhenOneBringsTheBoxAgain)
{
    start();
    // The channels switched, in order (copies of one switch command sent one after the other count once).
    auto switchedIds = [&] {
        std::vector<int> ids;
        for (const auto &r : controller().requests())
            if (r.size() == 5 && r[1] == 0x31 && (ids.empty() || ids.back() != r[0] - 0x80))
                ids.push_back(r[0] - 0x80);
        return ids;
    };
    auto clickLine = [&](int id) { QTest::mouseClick(window->channelView(), Qt::LeftButton, {}, QPoint(20, lineY(id))); };
    enum class Step { FirstBox, SecondBox, Done } step = Step::FirstBox;
    controller().clearRequests();
    silence();
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        switch (step) {
        case Step::FirstBox:
            if (retryBox()) {
                clickLine(0);
                clickLine(3);
                // The poll's exchange is answered; U0's switch, given back first, waits 2 s for its answer.
                sim::lvsim::Faults slow;
                slow.stallMs = 2000;
                slow.stallAnswerBytes = 3;
                controller().setFaults(slow);
                step = Step::SecondBox;
            }
            return;
        case Step::SecondBox:
            if (retryBox() && switchedIds() == std::vector<int>{0}) {
                clickLine(0);
                step = Step::Done;
            }
            return;
        case Step::Done:
            return;
        }
    });
    user.start();
    ASSERT_TRUE(waitFor([&] { return step == Step::Done; }, 20000));
    EXPECT_TRUE(waitFor([&] { return switchedIds().size() >= 3; }, 20000));
    user.stop();
    EXPECT_EQ(switchedIds(), (std::vector<int>{0, 3, 0}));
    EXPECT_EQ(heldInputEvents(), 0);
}

// After CANCEL with the controller still silent, in the direct-measurement and the default mode on twelve
// channels (a poll of 36 requests, each one time-out): a click on a line and a menu command that come while the
// poll runs are carried out (their switch command sent) within one exchange's time-out plus half a second,
// never behind the rest of the poll; and a poll costs no more than one time-out per request.
class UserInputAfterCancel : public CommandsUnderTheBox {};

TEST_P(UserInputAfterCancel, WaitsForOneExchangeNeverForThePoll)
{
    const char *mode = GetParam() == 0 ? "COM4 0xB00" : "COM4 0xA00";
    SCOPED_TRACE(mode);
    std::string description = "product 0010";
    for (int id = 0; id < 12; ++id)
        description += "\nchannel " + std::to_string(id);
    sim.add(description);
    window = startProgram(mode);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitFor([&] { return window->pollCounter() >= 2; }));
    underTheBox([] {}, true);
    const unsigned polls = window->pollCounter();
    QElapsedTimer poll;
    poll.start();
    ASSERT_TRUE(waitFor([&] { return window->pollCounter() >= polls + 2; }, 20000));
    EXPECT_LT(poll.elapsed(), 2 * 36 * 100 + 1500);  // at most two polls of 36 time-outs, and slack
    // The switch command to an addressee has reached the controller.
    auto switched = [&](int addressee) {
        for (const auto &r : controller().requests())
            if (r.size() == 5 && r[0] == addressee && r[1] == 0x31)
                return true;
        return false;
    };
    struct Input {
        const char *name;
        int addressee;
        std::function<void()> give;
    };
    QWidget *view = window->channelView();
    const Input inputs[] = {
        {"click on U0", 0x80, [&] { QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(20, lineY(0))); }},
        {"click on U11", 0x8B, [&] { QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(20, lineY(11))); }},
        {"menu all on", 0, [&] { window->action(CMD_ALL_ON)->trigger(); }},
    };
    for (const Input &input : inputs) {
        SCOPED_TRACE(input.name);
        controller().clearRequests();
        // The input comes while the poll is under way (queued for the GUI thread, as the window system's input
        // waits for its event loop); the user watches the controller for the switch command.
        std::atomic<qint64> took{-1};
        std::atomic<bool> done{false};
        std::thread user([&] {
            QThread::msleep(700);
            QElapsedTimer clock;
            clock.start();
            QMetaObject::invokeMethod(view, input.give, Qt::QueuedConnection);
            while (clock.elapsed() < 15000 && took < 0) {
                if (switched(input.addressee))
                    took = clock.elapsed();
                QThread::msleep(5);
            }
            done = true;
        });
        waitFor([&] { return done.load(); }, 20000);
        user.join();
        ASSERT_GE(took.load(), 0) << "the input was lost";
        std::printf("%s: %s carried out after %lld ms\n", mode, input.name, static_cast<long long>(took.load()));
        EXPECT_LE(took, 100 + 500);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, UserInputAfterCancel, ::testing::Range(0, 2));

// A box that is open (one of the program's message boxes, or the save's file dialog) answers its button or key
// at once, also while an exchange that began after it runs inside its loop (the controller silent, the
// "Communication Problem" box up beside it), never once that exchange has ended.
class OpenBoxDuringAnExchange : public CommandsUnderTheBox {};

TEST_P(OpenBoxDuringAnExchange, AnswersAtOnce)
{
    enum { MessageOk, MessageReturn, FileDialogCancel };
    const int which = GetParam();
    SCOPED_TRACE(which == MessageOk ? "message box, OK clicked" : which == MessageReturn ? "message box, Return"
                                                                                          : "file dialog, Cancel");
    platform::QtPrompt qtBoxes;
    platform::setPrompt(&qtBoxes);
    std::ofstream(kSaved, std::ios::binary) << kKept;
    start();
    // The box opens inside the command, so the command runs from the event loop.
    QTimer::singleShot(0, window.get(), [&] {
        if (which == FileDialogCancel)
            window->command(CMD_SAVE_FILE);
        else
            RefusalBox("Value refused", "%s", "a box opened before the exchange");
    });
    bool answered = false, silenced = false, duringExchange = false, closedAtOnce = false;
    QPointer<QWidget> box;
    QElapsedTimer shown;
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget *active = QApplication::activeModalWidget();
        if (!box) {
            if (active && (which == FileDialogCancel ? qobject_cast<QFileDialog *>(active) != nullptr
                                                     : qobject_cast<QMessageBox *>(active) != nullptr)) {
                box = active;
                shown.start();
            }
            return;
        }
        // Past the half second in which a box drops keys, the controller falls silent.
        if (answered || shown.elapsed() < 700)
            return;
        if (!silenced) {
            silenced = true;
            silence();
            return;
        }
        if (!lvsupply::exchangeBusy())
            return;
        answered = true;
        if (which == MessageOk) {
            QTest::mouseClick(qobject_cast<QMessageBox *>(box.data())->button(QMessageBox::Ok), Qt::LeftButton);
        } else if (which == MessageReturn) {
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box.data(), Qt::Key_Return);
        } else {
            auto *cancel = box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel);
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
        closedAtOnce = !box || !box->isVisible();
        duringExchange = lvsupply::exchangeBusy();
        controller().setFaults({});  // the exchange under way ends, and with it the box's loop
    });
    user.start();
    ASSERT_TRUE(waitFor([&] { return answered; }, 20000)) << "no box came up";
    EXPECT_TRUE(duringExchange);
    EXPECT_TRUE(closedAtOnce) << "the box's answer was held behind the exchange";
    EXPECT_TRUE(waitFor([&] { return !box || !box->isVisible(); }));
    user.stop();
    EXPECT_TRUE(waitFor([&] { return heldInputEvents() == 0; }));
    EXPECT_EQ(fileText(kSaved), kKept);
    platform::setPrompt(&prompts);
}

INSTANTIATE_TEST_SUITE_P(Boxes, OpenBoxDuringAnExchange, ::testing::Range(0, 3));

// The box comes up while a modal dialog is open (the poll runs in the dialog's own loop): the box belongs to
// that dialog, so that its CANCEL, clicked through the window system as the user does, is not blocked.
class BoxUnderAModalDialog : public CommandsUnderTheBox {};

TEST_P(BoxUnderAModalDialog, CancelAnswers)
{
    enum { Read, Save, Browse };
    const int which = GetParam();
    SCOPED_TRACE(which == Read ? "Read dialog" : which == Save ? "Save file dialog" : "BROWSE file dialog");
    platform::QtPrompt qtBoxes;  // real file dialogs
    platform::setPrompt(&qtBoxes);
    start();
    // The dialogs run their own loops: the user's steps are a timer's, turned by those loops.
    enum class Step { OpenDialog, Cancel, BoxGone, CloseDialogs, Done } step = Step::OpenDialog;
    bool boxTheDialogs = false, cancelAnswered = false, forced = false;
    QPointer<QWidget> modal;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget *active = QApplication::activeModalWidget();
        if (elapsed.elapsed() > 20000 && step != Step::CloseDialogs && step != Step::Done) {
            forced = true;
            step = Step::CloseDialogs;
        }
        switch (step) {
        case Step::OpenDialog:
            if (which == Browse && active && !qobject_cast<QFileDialog *>(active)) {
                if (auto *browse = qobject_cast<QPushButton *>(GetDlgItem(active, 1103)))
                    QTimer::singleShot(0, browse, &QPushButton::click);
                return;
            }
            if (active && (which == Read || qobject_cast<QFileDialog *>(active))) {
                modal = active;
                silence();
                step = Step::Cancel;
            }
            return;
        case Step::Cancel:
            if (QWidget *box = retryBox()) {
                boxTheDialogs = modal && box->parentWidget() == modal;
                clickCancel(box);
                step = Step::BoxGone;
            }
            return;
        case Step::BoxGone:
            if (!retryBox()) {
                cancelAnswered = true;
                controller().setFaults({});
                step = Step::CloseDialogs;
            } else if (elapsed.elapsed() > 10000) {
                step = Step::CloseDialogs;
            }
            return;
        case Step::CloseDialogs:
            if (closeEverything())
                step = Step::Done;
            return;
        case Step::Done:
            return;
        }
    });
    user.start();
    QTimer::singleShot(0, window.get(), [&] { window->command(which == Save ? CMD_SAVE_FILE : CMD_READ_FILE); });
    ASSERT_TRUE(waitFor([&] { return step == Step::Done; }, 40000));
    user.stop();
    EXPECT_FALSE(forced);
    EXPECT_TRUE(boxTheDialogs) << "the box is not the modal dialog's";
    EXPECT_TRUE(cancelAnswered) << "CANCEL in the box did not answer";
    platform::setPrompt(&prompts);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, BoxUnderAModalDialog, ::testing::Range(0, 3));

}  // namespace
