// Shared fixture of the ui tests: a temporary working folder and a module look-up over a few command
// objects of different classes, as the frame installs it over the module list.
#pragma once

#include "access/modul16std.h"
#include "access/modul24shp.h"
#include "access/nim2hp.h"
#include "access/nim2std.h"
#include "ui/modulelookup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace uitest {

class UiFixture : public ::testing::Test {
protected:
    // One application for the whole program, started with the "thread" option so that a window whose
    // traits ask for a refresh worker runs one.
    static void SetUpTestSuite()
    {
        static int argc = 2;
        static char name[] = "ovradesk_ui_test", thread[] = "thread";
        static char *argv[] = {name, thread, nullptr};
        if (!QCoreApplication::instance())
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        const QByteArray root = qgetenv("OVRA_TEST_TMP");
        const QString base = root.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(root);
        QDir().mkpath(base);
        m_dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/ui-XXXXXX"));
        ASSERT_TRUE(m_dir->isValid());
        m_oldDir = QDir::currentPath();
        QDir::setCurrent(m_dir->path());
        modules[QStringLiteral("ZXR 01")] = &modul16;
        modules[QStringLiteral("ZXR 02")] = &modul24;
        modules[QStringLiteral("NIM 10")] = &nimStd;
        modules[QStringLiteral("NIM 11")] = &nimHp;
        hvcontrol::setModuleLookup([this](const QString &name) -> hvcontrol::access::CommandObject * {
            const auto it = modules.find(name);
            return it == modules.end() ? nullptr : it->second;
        });
    }
    void TearDown() override
    {
        hvcontrol::setModuleLookup({});
        QDir::setCurrent(m_oldDir);
    }
    void writeFile(const QString &relative, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(relative).path());
        QFile f(relative);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    hvcontrol::access::THVModul16Std modul16;
    hvcontrol::access::THVModul24SHP modul24;
    hvcontrol::access::THVNIM2Std nimStd;
    hvcontrol::access::THVNIM2HP nimHp;  // a sibling of the standard NIM class, not a kind of it
    std::map<QString, hvcontrol::access::CommandObject *> modules;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
};

}  // namespace uitest
