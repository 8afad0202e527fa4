// Shared fixture of the frame tests: a temporary working folder, scripted prompts and the program's forms.
#pragma once

#include "frame/canhw.h"
#include "frame/ovrahvm.h"
#include "frame/winmain.h"

#include "platform/prompt/prompt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace frametest {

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

    platform::ScriptedPrompt prompts;
    std::vector<QWidget *> forms;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
};

}  // namespace frametest
