// The Qt boxes as the user sees them: a box whose question is only in its caption still shows it.
#include "entry/typedtext.h"
#include "prompt/inputbox.h"
#include "prompt/prompt.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

namespace {

QApplication &app()
{
    static int argc = 1;
    static char name[] = "prompt_test";
    static char *argv[] = {name, nullptr};
    // Never destroyed: the input devices that key events create are Qt's statics, gone before a static
    // application would be.
    static QApplication *a = new QApplication(argc, argv);
    return *a;
}

struct Shown {
    QString title, text;
    int width = 0;
    int titleWidth = 0;
};

// Shows the box through the Qt prompt, notes what it shows and answers it with the given button.
Shown showAndAnswer(const QString &text, const QString &caption, unsigned buttons, QMessageBox::StandardButton pick,
                    unsigned &answer)
{
    app();
    Shown shown;
    QTimer::singleShot(50, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown.title = box->windowTitle();
        shown.text = box->text();
        shown.width = box->width();
        shown.titleWidth = box->fontMetrics().horizontalAdvance(caption);
        box->button(pick)->click();
    });
    platform::QtPrompt prompt;
    platform::MessageRequest r;
    r.caption = caption;
    r.text = text;
    r.buttons = buttons;
    answer = prompt.message(r);
    return shown;
}

}  // namespace

TEST(QtPrompt, BlankTextShowsTheCaptionAsText)
{
    const QString question = QStringLiteral("Program terminate with voltage ramping to zero?");
    struct Case {
        QString text, expected;
    };
    for (const Case &c : {Case{QStringLiteral(" "), question}, Case{QString(), question},
                          Case{QStringLiteral("Details"), QStringLiteral("Details")}}) {
        unsigned answer = 0;
        const Shown s = showAndAnswer(c.text, question, platform::Yes | platform::No | platform::Cancel,
                                      QMessageBox::No, answer);
        EXPECT_EQ(s.title, question);
        EXPECT_EQ(s.text, c.expected);
        EXPECT_EQ(answer, unsigned(platform::No));
        // The box is at least as wide as its caption, so the title bar has room for it.
        EXPECT_GE(s.width, s.titleWidth);
    }
}

TEST(QtPrompt, InputBoxShowsItsWholeCaptionAndPrompt)
{
    app();
    struct Case {
        QString caption, prompt;
    };
    for (const Case &c : {Case{QStringLiteral("Input a new name for channel 12 of module 17 of ovradesk"), QStringLiteral("Name")},
                          Case{QStringLiteral("ovradesk"),
                               QStringLiteral("Input the set voltage for all channels of module 17 in V, up to 3000 V")}}) {
        platform::InputRequest r;
        r.caption = c.caption;
        r.label = c.prompt;
        const std::unique_ptr<QInputDialog> box = platform::makeInputDialog(r);
        EXPECT_EQ(box->windowTitle(), c.caption);
        EXPECT_EQ(box->labelText(), c.prompt);
        box->show();
        QApplication::processEvents();
        // The title bar holds the whole caption, the box the whole prompt on one line.
        EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(c.caption) + 100);
        int prompts = 0;
        for (QLabel *l : box->findChildren<QLabel *>())
            if (l->text() == c.prompt) {
                ++prompts;
                EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(c.prompt));
            }
        EXPECT_EQ(prompts, 1);
        box->hide();
    }
}

// An input box that proposes a text to edit (a name) keeps the user's edit at the caret; one that proposes a
// value takes the typed value in its place.
TEST(QtPrompt, AnInputBoxKeepsTheEditOfAProposedNameAndReplacesAProposedValue)
{
    app();
    struct Case {
        const char *proposed;
        bool freeText;
        const char *typed, *expected;
    };
    for (const Case &c : {Case{"Channel 0", true, " HV", "Channel 0 HV"}, Case{"1500", false, "700", "700"}}) {
        SCOPED_TRACE(c.proposed);
        platform::InputRequest r;
        r.caption = QStringLiteral("ovradesk");
        r.text = QString::fromLatin1(c.proposed);
        r.freeText = c.freeText;
        const std::unique_ptr<QInputDialog> box = platform::makeInputDialog(r);
        box->show();
        QApplication::processEvents();
        auto *field = box->findChild<QLineEdit *>();
        ASSERT_NE(field, nullptr);
        platform::replaceProgramTextOnType(field);  // the typed-text rule, as every program has it
        // Key events sent as the window system's (a QTest device would outlive this file's static application).
        auto press = [field](int key, const QString &text) {
            QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(field, &down);
        };
        field->setFocus();
        press(Qt::Key_End, QString());
        for (QChar ch : QString::fromLatin1(c.typed))
            press(ch == QLatin1Char(' ') ? Qt::Key_Space : ch.toUpper().unicode(), QString(ch));
        EXPECT_EQ(box->textValue().toStdString(), c.expected);
        box->hide();
    }
}

// A call queued before the box is shown runs while the box waits to be painted, before its loop: the answer
// it gives is the box's answer, and the box is not shown again.
TEST(QtPrompt, ABoxAnsweredBeforeItsLoopRunsIsNotShownAgain)
{
    app();
    QMetaObject::invokeMethod(
        qApp,
        [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->button(QMessageBox::No)->click();
        },
        Qt::QueuedConnection);
    // A box shown again would wait for ever: it is cancelled after a while.
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Cancel)->click();
    });
    cancel.start(3000);
    platform::QtPrompt prompt;
    platform::MessageRequest r;
    r.text = QStringLiteral("Save the changes?");
    r.buttons = platform::Yes | platform::No | platform::Cancel;
    EXPECT_EQ(prompt.message(r), unsigned(platform::No));
}

// A GUI thread that waits for a worker (joins it) cannot show the worker's boxes: while it holds
// WorkerBoxesClosed, a box the worker asks, before the scope or during it, is answered as closing it
// would and is never shown, and the join returns.
TEST(QtPrompt, WorkerBoxesAreAnsweredAsClosedWhileTheGuiThreadWaitsForTheWorker)
{
    app();
    struct Counting : platform::QtPrompt {
        unsigned message(const platform::MessageRequest &r) override
        {
            ++asked;
            return QtPrompt::message(r);
        }
        std::atomic<int> asked{0};
    };
    for (const bool askedBefore : {true, false}) {
        SCOPED_TRACE(askedBefore ? "box queued before the wait" : "box asked during the wait");
        Counting prompt;
        std::atomic<bool> go{false};
        unsigned answer = 0;
        std::optional<QString> text = QStringLiteral("not cancelled");
        std::thread worker([&] {
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            platform::MessageRequest r;
            r.caption = QStringLiteral("Worker");
            r.text = QStringLiteral("Continue?");
            r.buttons = platform::Yes | platform::No;
            answer = prompt.message(r);
            text = prompt.input(platform::InputRequest{QStringLiteral("Worker"), QStringLiteral("Name"), {}, false});
        });
        if (askedBefore) {
            go = true;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (prompt.asked == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(prompt.asked, 1);
        }
        {
            const platform::WorkerBoxesClosed closed;
            go = true;
            worker.join();  // without the scope this would wait for ever on the queued box
        }
        EXPECT_EQ(answer, unsigned(platform::No));
        EXPECT_FALSE(text.has_value());
        // Nothing queued comes up later either.
        bool shown = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] { shown = shown || QApplication::activeModalWidget(); });
        watch.start(5);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < end)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_FALSE(shown);
        if (auto *box = QApplication::activeModalWidget())
            box->close();
    }
}

// The one file request of both programs: what reaches the dialog, and which names are asked about after it
// returned the name as typed (as every dialog does, Qt's own or the platform's).
TEST(RequestFile, ANameThatGetsItsSuffixIsAskedAboutWhenItNamesAnExistingFile)
{
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile existing(dir.filePath(QStringLiteral("test1.prf")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    struct Case {
        const char *name;
        platform::FileMode mode;
        const char *typed;
        std::vector<unsigned> answers;  // to the questions, in order
        const char *result;             // nullptr: nothing chosen
        int questions;
        int dialogs;
    } cases[] = {
        {"suffix added, no such file", platform::FileMode::Save, "fresh", {}, "fresh.prf", 0, 1},
        {"suffix added, existing file, Yes", platform::FileMode::Save, "test1", {platform::Yes}, "test1.prf", 1, 1},
        {"suffix added, existing file, No: asked again", platform::FileMode::Save, "test1", {platform::No}, nullptr, 1, 2},
        {"typed with the suffix: the dialog's question", platform::FileMode::Save, "test1.prf", {}, "test1.prf", 0, 1},
        {"another extension kept", platform::FileMode::Save, "test1.txt", {}, "test1.txt", 0, 1},
        {"opening adds nothing", platform::FileMode::Open, "test1", {}, "test1", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScriptedPrompt scripted;
        const platform::PromptGuard guard(&scripted);
        scripted.answerFile(dir.filePath(QLatin1String(c.typed)));
        for (unsigned a : c.answers)
            scripted.answerMessage(a);
        platform::FileRequest request;
        request.mode = c.mode;
        request.caption = QStringLiteral("Save it");
        request.defaultSuffix = QStringLiteral("prf");
        const std::optional<platform::FileChoice> chosen = platform::requestFile(request);
        EXPECT_EQ(chosen.has_value(), c.result != nullptr);
        if (chosen && c.result) {
            EXPECT_EQ(chosen->path, dir.filePath(QLatin1String(c.result)));
        }
        const std::vector<platform::MessageRequest> questions = scripted.messages();
        ASSERT_EQ(int(questions.size()), c.questions);
        for (const auto &q : questions) {
            EXPECT_TRUE(q.text.contains(QStringLiteral("test1.prf already exists"))) << q.text.toStdString();
            EXPECT_EQ(q.buttons, unsigned(platform::Yes | platform::No));
            EXPECT_EQ(q.defaultButton, unsigned(platform::No));
        }
        int dialogs = 0;
        for (const auto &a : scripted.asked()) {
            if (a.kind != platform::ScriptedPrompt::Asked::File)
                continue;
            // No dialog is given the suffix: each returns the name as typed, and the question comes after it.
            EXPECT_TRUE(a.file.defaultSuffix.isEmpty());
            // Asked again after No, on the name it would have written.
            if (dialogs++ > 0) {
                EXPECT_EQ(a.file.defaultName, QStringLiteral("test1.prf"));
            }
        }
        EXPECT_EQ(dialogs, c.dialogs);
    }
    // The Qt prompt's dialog is not given the suffix either: it would add it before returning, like a
    // native dialog does, without the question.
    platform::FileRequest request;
    request.mode = platform::FileMode::Save;
    request.defaultSuffix = QStringLiteral("prf");
    EXPECT_TRUE(platform::makeFileDialog(request)->defaultSuffix().isEmpty());
}
