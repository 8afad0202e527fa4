// The lvsim program, started as its own process, serves the link like the in-process simulator.
// A test executable of its own: it forks, which thread checkers cannot follow in a threaded process.
#include "corefixture.h"

#include <QFile>
#include <QFileInfo>

#include <QDir>
#include <QProcess>

namespace {

TEST_F(CoreTest, CommandLineSimulatorServesTheLink) {
    const QString bin = qEnvironmentVariable("OVRA_BIN_DIR") + "/lvsim";
    if (!QFileInfo::exists(bin))
        FAIL() << "the lvsim program is not built: " << bin.toStdString();
    const QString folder = QString::fromStdString(sim.folder()) + "/cli";
    QDir().mkpath(folder);
    const QString config = folder + "/trux.txt";
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("product 0012\nchannel 9 serial 99\n");
    f.close();
    QProcess p;
    p.start(bin, {"--dir", folder, "--config", config, "--firmware-version", "CLI 9.9", "--dsp-fault", "nak",
                      "--repeat", "1"});
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(folder + "/lvsim.sock"); }));
    qputenv("OVRA_SIM_DIR", folder.toLocal8Bit());
    // Every answer comes twice (a copy may cost a failed attempt, so the box may come).
    RecordingRetryPrompt box;
    lvsupply::setRetryPrompt(&box);
    EXPECT_TRUE(siusb.init());
    EXPECT_EQ(productId, 18);
    EXPECT_EQ(Connections::Scan(), 1);
    EXPECT_EQ(Connections::channel[9].presence, 99);
    char version[32] = {};
    EXPECT_EQ(CONTROL::ReadMemory(MEM_FIRMWARE_VERSION, version, 32), 32);
    EXPECT_STREQ(version + 16, "CLI 9.9");
    lvsupply::setRetryPrompt(nullptr);
    siusb.close();
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(3000));
    EXPECT_EQ(p.exitCode(), 0);
}

}  // namespace
