// Entry of the test programs whose tests each connect the program to a simulator of their own: the CAN
// library keeps its adapter for the life of the process, so every test runs in a child process of its own
// (one after another); a run with a filter runs in this process.
#include <QApplication>
#include <QProcess>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const bool filtered = testing::GTEST_FLAG(filter) != "*";
    if (!filtered) {
        int failed = 0;
        const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
        for (int s = 0; s < unit.total_test_suite_count(); ++s) {
            const testing::TestSuite &suite = *unit.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(t)->name();
                QProcess child;
                child.setProcessChannelMode(QProcess::ForwardedChannels);
                child.start(QString::fromLocal8Bit(argv[0]),
                            {QStringLiteral("--gtest_filter=") + QString::fromStdString(name)});
                child.waitForFinished(-1);
                if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
                    std::cout << "FAILED: " << name << std::endl;
                    ++failed;
                }
            }
        }
        return failed == 0 ? 0 : 1;
    }
    static char thread[] = "thread";
    std::vector<char *> args{argv[0], thread};
    int qargc = static_cast<int>(args.size());
    QApplication app(qargc, args.data());
    return RUN_ALL_TESTS();
}
