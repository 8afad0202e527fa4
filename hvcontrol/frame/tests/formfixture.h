// Shared fixture of the frame tests: a temporary working folder, scripted prompts and the program's forms.
#pragma once

#include "access/ccommunication.h"
#include "frame/canhw.h"
#include "frame/ovrahvm.h"
#include "frame/winmain.h"

#include "platform/prompt/prompt.h"
#include "platform/testsupport/unaskedbox.h"
#include "testsupport/testwait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <memory>
#include <string>

// Box texts as text in a failure's report.
inline void PrintTo(const QStringList &l, std::ostream *os) { *os << '{' << l.join(QStringLiteral("}{")).toStdString() << '}'; }

namespace frametest {

// The text of the refusal box: the refused text, then the range the value had to be in, in the unit shown
// (numbers with '.', as under the C locale).
inline QString refusalText(const QString &typed, double low, double high, const QString &unit)
{
    return typed + QStringLiteral("\nallowed: ") + QString::number(low == 0 ? 0.0 : low, 'g', 7) + QStringLiteral(" .. ") +
           QString::number(high == 0 ? 0.0 : high, 'g', 7) + QLatin1Char(' ') + unit;
}

inline QString testRoot()
{
    const QByteArray tmp = qgetenv("OVRA_TEST_TMP");
    return tmp.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(tmp);
}

inline void writeFile(const QString &relative, const QByteArray &text)
{
    const QString path = QDir::current().filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

inline QByteArray readFile(const QString &relative)
{
    QFile f(QDir::current().filePath(relative));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the event loop until done() holds or ms pass; false on time-out.
inline bool waitFor(const std::function<bool()> &done, int ms) { return platform::test::waitPumping(done, ms); }

// The exit question's caption (its text is blank).
inline const QString kExitQuestion = QStringLiteral("Program terminate with voltage ramping to zero?");

// Colour the module map last drew a name in; 0xFFFFFFFF when the name is not drawn.
inline uint32_t colourOf(const QString &name)
{
    for (const hvcontrol::MapCell &c : HVMainForm->ModuleMap->cells())
        if (c.name == name)
            return c.colour;
    return 0xFFFFFFFF;
}

// Sends a channel-on mask through the module's own command object when it is one of Kinds; false otherwise.
template <class... Kinds, class Object>
bool setOnMask(Object *object, uint16_t mask)
{
    return ([&] {
        auto *o = dynamic_cast<Kinds *>(object);
        if (o)
            o->SetChannelOnMask(mask);
        return o != nullptr;
    }() || ...);
}

#ifdef OVRA_DEFAULT_DESC
// The description that ./run starts: one module of every family. Devices in file order: 0 class 0 @1,
// 1 class 1 @2, 2 class 3 @3, 3 class 6 @4, 4 class 7 @5, 5 I/O card @8, 6 NIM class 10 @10, 7 class 13 @11,
// 8 class 11 @12, 9 class 20 @16, 10 class 21 @17, 11 class 24 @18, 12 crate unit.
inline std::string defaultDescription()
{
    QFile f(QStringLiteral(OVRA_DEFAULT_DESC));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}
#endif

class FrameFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(testRoot());
        m_dir = std::make_unique<QTemporaryDir>(testRoot() + QStringLiteral("/work-XXXXXX"));
        ASSERT_TRUE(m_dir->isValid());
        m_oldDir = QDir::currentPath();
        QDir::setCurrent(m_dir->path());
        qputenv("OVRA_CONFIG_DIR", m_dir->path().toLocal8Bit());
        platform::setPrompt(&prompts);
        platform::test::failOnUnaskedCommunicationError(prompts);
    }
    void TearDown() override
    {
        hvcontrol::destroyForms(forms);
        platform::setPrompt(nullptr);
        QDir::setCurrent(m_oldDir);
    }
    // Creates every form; the start-up timer is stopped so that the test runs the start-up itself.
    void createForms()
    {
        forms = hvcontrol::createForms();
        HVMainForm->ActivateTimer1->stop();
    }
    // Creates every form and runs the start-up at once, as its timer would.
    THVMainForm *createFormsAndStart()
    {
        createForms();
        HVMainForm->ActivateTimer1Timer();
        return HVMainForm;
    }

    // Answers message boxes by what they say, whenever they come and however often: a box whose text (its
    // caption when the text is blank, as the exit question's) is a key gets that answer; any other box fails
    // the test with its caption and text, and is answered as closing it would (Cancel, No, Abort).
    void answerBoxesByText(std::map<QString, unsigned> answers)
    {
        prompts.setMessageHandler([answers = std::move(answers)](const platform::MessageRequest &r) -> unsigned {
            const auto it = answers.find(r.text.trimmed().isEmpty() ? r.caption : r.text);
            if (it != answers.end())
                return it->second;
            ADD_FAILURE() << "unexpected box \"" << r.caption.toStdString() << "\": " << r.text.toStdString();
            return platform::noQuestionsPrompt().message(r);
        });
    }

    // Ends the program as a user who answers No to switching the modules off, then frees the module list.
    void exitLeavingModulesOn()
    {
        prompts.answerMessage(platform::No);
        HVMainForm->ToolButton4Click();
        hvcontrol::destroyForms(forms);
        delete hvcontrol::access::Communication;
        hvcontrol::access::Communication = nullptr;
    }

    platform::ScriptedPrompt prompts;
    std::vector<QWidget *> forms;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
};

}  // namespace frametest
