// windowbench: the CPU time of the 16-channel windows (classic and object-set) each refreshing a
// 16-channel module, against the same process idle. The simulator runs as a process of its own, pacing its answers as a 125 kbit/s bus; the
// program is the real one (main window, module list, window), offscreen.
//
//   windowbench [--seconds N]   (default 30; the idle reference runs a third of it)
//
// Prints the CPU share of one core while refreshing and while idle, and their difference, which should
// stay within 5 % of one core.
#include "benchsupport.h"

#include "frame/winmain.h"
#include "frame/modulemap.h"
#include "frame/ovrahvm.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "access/ccommunication.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace {

// Runs the event loop for ms and returns the CPU seconds per wall second spent meanwhile.
double cpuShare(int ms)
{
    const double cpu0 = bench::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return (bench::cpuSeconds() - cpu0) / (double(wall.elapsed()) / 1000.0);
}

}  // namespace

int main(int argc, char **argv)
{
    int seconds = 30;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::max(3, std::atoi(argv[++i]));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    qputenv("OVRA_CONFIG_DIR", work.path().toLocal8Bit());
    QApplication app(argc, argv);
    QDir::setCurrent(work.path());
    QDir().mkpath(QStringLiteral("CFG"));
    QFile can(QStringLiteral("CFG/Can.cfg"));
    if (!can.open(QIODevice::WriteOnly) || can.write("3\n0\n0\n125\n1\n0\n0\n") < 0)
        return 1;
    can.close();

    const std::string busName = "virtualcan:tcp://127.0.0.1:" + std::to_string(bench::freePort()) + "/can0";
    const pid_t sim = bench::startSimulator(busName, 125, "module address=1 class=0 channels=16 vnom=3000 inom=1000 load=10\n"
                                                            "module address=17 class=21 channels=16 vnom=3000 inom=3000\n");
    if (sim < 0) {
        std::fprintf(stderr, "windowbench: cannot start hvsim\n");
        return 1;
    }
    qputenv("OVRA_CANBUS", QByteArray::fromStdString(busName));
    hvcontrol::setCanLibraryFolder(QString::fromStdString(bench::programFolder()));
    hvcontrol::setStartupPauseScale(0.05);
    std::vector<QWidget *> forms = hvcontrol::createForms();
    HVMainForm->ActivateTimer1->stop();
    HVMainForm->ActivateTimer1Timer();
    int rc = 0;
    if (!HVMainForm->GetCANComunicator() || !HVMainForm->FindModule(QStringLiteral("ZXR 01"))) {
        std::fprintf(stderr, "windowbench: the module did not log on\n");
        rc = 1;
    } else {
        // One window at a time refreshes its module; the idle reference follows with every timer stopped.
        struct Case {
            const char *name;
            hvcontrol::ModuleWindow *window;
            int address;
        };
        std::vector<std::pair<const char *, std::pair<int, double>>> results;
        for (const Case &c : {Case{"16-channel window", HV638xxx, 1}, Case{"16-channel object-set window", HV638xxxf, 17}}) {
            HVMainForm->FormMouseDown(hvcontrol::mapColumnX(c.address) + 1, hvcontrol::mapBankY(c.address) + 5,
                                      Qt::LeftButton);
            c.window->activateNow();
            const int ticks0 = c.window->refreshTicks();
            const double refreshing = cpuShare(seconds * 1000);
            results.push_back({c.name, {c.window->refreshTicks() - ticks0, refreshing}});
            c.window->close();
        }
        HVMainForm->GesStatTimer->stop();
        HVMainForm->LogOnTimer->stop();
        const double idle = cpuShare(std::max(1000, seconds * 1000 / 3));
        std::printf("idle reference: CPU %.2f %% of one core\n", idle * 100);
        for (const auto &[name, r] : results) {
            const auto [ticks, refreshing] = r;
            std::printf("%s, %d s: %d ticks (%.1f per s), CPU %.2f %% of one core\n", name, seconds, ticks,
                        ticks / double(seconds), refreshing * 100);
            std::printf("refresh cost (target <= 5 %%): %.2f %% of one core\n", (refreshing - idle) * 100);
        }
    }
    hvcontrol::destroyForms(forms);
    delete hvcontrol::access::Communication;
    hvcontrol::access::Communication = nullptr;
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    return rc;
}
