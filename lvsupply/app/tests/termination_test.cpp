// xakvo as its own process ends on SIGTERM and SIGINT through its normal teardown, without a question,
// closing the device: while it polls and while an exchange retries against a silent controller.
#include "lvsim/fixture.h"
#include "testsupport/testwait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using platform::test::waitUntil;

int countIn(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return int(f.readAll().count(text));
}

// The program's last log lines, for a failure's message: what it was doing when it stopped polling.
std::string logTail(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "(no log)";
    const QList<QByteArray> lines = f.readAll().split('\n');
    return lines.mid(std::max<qsizetype>(0, lines.size() - 40)).join('\n').toStdString();
}

int reads(const sim::lvsim::Controller &c)
{
    int n = 0;
    for (const auto &r : const_cast<sim::lvsim::Controller &>(c).requests())
        n += (r.size() >= 2 && (r[1] & 0x80)) ? 1 : 0;
    return n;
}

// Starts xakvo offscreen against the fixture's socket folder, its debug log in that folder. False when the
// program is not built.
bool startXakvo(QProcess &p, const sim::lvsim::SimFixture &sim, QString *log)
{
    const QString bin = qEnvironmentVariable("OVRA_BIN_DIR") + "/xakvo";
    if (!QFileInfo::exists(bin))
        return false;
    const QString work = QString::fromStdString(sim.folder());
    *log = work + "/debug.log";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();  // holds the fixture's folder
    env.insert("XAKVO_DEBUG_LOG", *log);
    env.insert("OVRA_CONFIG_DIR", work);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work);
    p.start(bin, {});
    return true;
}

// What the link prints about an answer that came after the read time-out: the time-out, the short answer,
// the retry, and the late answer dropped when it comes in the retry's place.
bool isLateAnswerWarning(const QByteArray &line)
{
    return line.contains("SI_Read: Timeout") || (line.contains("Expected ") && line.contains(" bytes, got ")) ||
           line.contains("*** RETRY ***") || line.contains("Late answer (idX");
}

struct Case {
    int signal;
    bool duringRetry;
};

class Termination : public ::testing::TestWithParam<Case> {};

TEST_P(Termination, EndsWithExitCodeZeroAndClosesTheDevice)
{
    const Case c = GetParam();
    sim::lvsim::SimFixture sim;
    auto &controller = sim.add("product 0010\nchannel 0\nchannel 3");
    QProcess p;
    QString log;
    if (!startXakvo(p, sim, &log))
        FAIL() << "xakvo is not built in " << qEnvironmentVariable("OVRA_BIN_DIR").toStdString();
    ASSERT_TRUE(p.waitForStarted());

    // Polling: past the start-up scan, measurement reads keep arriving tick after tick.
    ASSERT_TRUE(waitUntil([&] { return reads(controller) > 40; }, 10000))
        << p.readAllStandardError().toStdString() << logTail(log);
    QThread::msleep(500);
    const int seen = reads(controller);
    ASSERT_TRUE(waitUntil([&] { return reads(controller) > seen + 10; }, 5000)) << logTail(log);
    if (c.duringRetry) {
        sim::lvsim::Faults f;
        f.noAnswer = -1;
        controller.setFaults(f);
        // Past the silent retries: the "Communication Problem" box is up and the exchange loops.
        ASSERT_TRUE(waitUntil([&] { return countIn(log, "*** RETRY") >= 14; }, 10000));
    }
    ASSERT_TRUE(sim.bridge().connected());
    ::kill(pid_t(p.processId()), c.signal);
    ASSERT_TRUE(p.waitForFinished(5000)) << "still running: a question or a loop held it";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return !sim.bridge().connected(); }, 2000));
    // Ending by a signal asks nothing, so the headless fall-back of the boxes never speaks.
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(err.count("box without a display"), 0);
    if (!c.duringRetry) {
        // Quiet by default: a start-up, scan and poll that went well print nothing of the program's own. On a
        // loaded machine the simulator, a thread of this test, may answer after the read time-out; the link's
        // warnings about that, its retry and the late answer it drops are then rightly printed, and nothing else.
        const bool retried = countIn(log, "*** RETRY") > 0;
        for (const QByteArray &line : err.split('\n'))
            if (line.contains("ovra.lv"))
                EXPECT_TRUE(retried && isLateAnswerWarning(line)) << line.toStdString() << "\nall of it:\n" << err.toStdString();
        EXPECT_EQ(countIn(log, "TEST: SYSLOG LOG_ERR"), 1);
        EXPECT_EQ(countIn(log, "XaVO starting"), 1);
    }
}

// Waiting in the start-up's "USB devices found" box (no controller at all): the signal answers it as
// closing it would and the program still ends with 0 through main.
TEST(TerminationAtStartUp, EndsFromTheDeviceBoxWithExitCodeZero)
{
    sim::lvsim::SimFixture sim;  // an empty folder: no device
    QProcess p;
    QString log;
    if (!startXakvo(p, sim, &log))
        FAIL() << "xakvo is not built in " << qEnvironmentVariable("OVRA_BIN_DIR").toStdString();
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return countIn(log, "0 USB device(s) connected") > 0; }, 10000));
    QThread::msleep(300);  // the box is up and waits
    ASSERT_EQ(p.state(), QProcess::Running);
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination,
                         ::testing::Values(Case{SIGTERM, false}, Case{SIGTERM, true}, Case{SIGINT, false},
                                           Case{SIGINT, true}),
                         [](const auto &info) {
                             return std::string(info.param.signal == SIGTERM ? "Term" : "Int") +
                                    (info.param.duringRetry ? "DuringRetry" : "WhilePolling");
                         });

}  // namespace
