// healthbench: what the reads of lost modules cost the screen. The program (main window and module map,
// offscreen) runs on the default simulated set; the pointer sweeps over the map as a user moves it (a move every
// 20 ms, over every cell and between them), with every module answering, then with 6 and with 12 modules lost and
// their box answered Ignore. Each move's handling (its paint and its hint, with the reads they make) holds the GUI
// thread: that is a stall.
//
//   healthbench [--seconds N]   (default 10 per case)
//
// Prints, per case, the longest stall and the stall per second of sweeping, and both as a ratio to the case with
// every module answering (goal: at most 1.2 for the stall per second at 12 lost modules).
#include "benchsupport.h"
#include "ovradeskwork.h"

#include "access/ccommunication.h"
#include "access/requestcycle.h"
#include "frame/modulelistport.h"
#include "frame/modulemap.h"
#include "frame/ovrahvm.h"
#include "frame/winmain.h"
#include "platform/prompt/prompt.h"

#include "hvsim/simbus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace hvcontrol;

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Sweep {
    double longestMs = 0;
    double stallPerSecondMs = 0;
    long moves = 0;
};

// The pointer over every listed module and between them, a move every 20 ms, for `ms`.
Sweep sweep(int ms)
{
    std::vector<std::pair<int, int>> points;
    for (int i = 0; i < HVMainForm->moduleList()->count(); ++i) {
        const int a = int(access::moduleAddress(HVMainForm->moduleList()->entry(i).idWord));
        points.emplace_back(mapColumnX(a) + 2, mapBankY(a) + 6);
        points.emplace_back(mapColumnX(a) + 60, mapBankY(a) + 20);
    }
    Sweep s;
    double stalled = 0;
    QElapsedTimer wall;
    wall.start();
    for (size_t n = 0; wall.elapsed() < ms; ++n) {
        QElapsedTimer move;
        move.start();
        const auto &[x, y] = points[n % points.size()];
        HVMainForm->FormMouseMove(x, y);
        QCoreApplication::processEvents();
        const double took = double(move.nsecsElapsed()) / 1e6;
        s.longestMs = std::max(s.longestMs, took);
        stalled += took;
        ++s.moves;
        runEvents(std::max(1, 20 - int(took)));
    }
    s.stallPerSecondMs = stalled / (double(wall.elapsed()) / 1000.0);
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    const int seconds = bench::secondsArgument(argc, argv, 10, 2);
    QTemporaryDir work;
    bench::setOvradeskEnvironment(work.path());
    QApplication app(argc, argv);
    if (!bench::enterOvradeskWork(work.path()))
        return 1;
    QFile desc(QStringLiteral(OVRA_DEFAULT_DESC));
    if (!desc.open(QIODevice::ReadOnly))
        return 1;
    hvsim::SimBus bus(desc.readAll().toStdString());
    if (!bus.ok()) {
        std::fprintf(stderr, "healthbench: %s\n", bus.error().c_str());
        return 1;
    }
    platform::ScriptedPrompt prompts;
    int boxes = 0;
    prompts.setMessageHandler([&](const platform::MessageRequest &r) -> unsigned {
        if (r.text != QLatin1String("Communication error!"))
            return platform::No;
        ++boxes;
        return platform::Ignore;
    });
    platform::setPrompt(&prompts);
    setCanLibraryFolder(QString::fromStdString(bench::programFolder()));
    setStartupPauseScale(0.05);
    std::vector<QWidget *> forms = createForms();
    HVMainForm->ActivateTimer1->stop();
    HVMainForm->ActivateTimer1Timer();
    QElapsedTimer listed;
    listed.start();
    while ((!HVMainForm->moduleList() || HVMainForm->moduleList()->count() < 12) && listed.elapsed() < 20000)
        runEvents(50);
    int rc = 0;
    if (!HVMainForm->moduleList() || HVMainForm->moduleList()->count() < 12) {
        std::fprintf(stderr, "healthbench: the modules did not log on\n");
        rc = 1;
    } else {
        HVMainForm->LogOnTimer->stop();
        HVMainForm->ReadStatTimer->stop();
        HVMainForm->WatchTimer->stop();
        HVMainForm->StatusReadsEnabled = 1;
        access::Communication->SetCanTimeOut(30);
        // The general-status timer on (the map's paints read the bus then), its ticks out of the sweeps.
        HVMainForm->GesStatTimer->start(3600000);
        struct Case {
            const char *name;
            size_t lost;  // the first devices of the set (the crate unit follows the twelve modules)
        };
        std::vector<std::pair<const char *, Sweep>> results;
        for (const Case &c : {Case{"every module answering", 0}, Case{"6 lost modules, Ignore", 6},
                              Case{"12 lost modules, Ignore", 12}}) {
            // Devices 6 to 11 (NIM and object-set modules) first, then the classic ones and the I/O card.
            for (size_t k = 0; k < c.lost; ++k)
                bus.withDevice<hvsim::Device>(k < 6 ? 6 + k : k - 6, [](hvsim::Device &d) { d.faults.silent = true; });
            // The general-status tick meets the loss and asks its one box; the watch's once over it.
            HVMainForm->GesStatTimerTimer();
            HVMainForm->WatchTimerTimer();
            runEvents(1100);
            results.emplace_back(c.name, sweep(seconds * 1000));
        }
        for (size_t d = 0; d < 12; ++d)
            bus.withDevice<hvsim::Device>(d, [](hvsim::Device &m) { m.faults.silent = false; });
        const Sweep &base = results.front().second;
        for (const auto &[name, s] : results)
            std::printf("%-26s %5ld moves: longest stall %6.1f ms (x%.2f), stall %6.1f ms per s (x%.2f)\n", name, s.moves,
                        s.longestMs, s.longestMs / base.longestMs, s.stallPerSecondMs,
                        s.stallPerSecondMs / base.stallPerSecondMs);
        std::printf("boxes asked: %d (one per loss)\n", boxes);
        std::printf("goal: stall per second at 12 lost modules at most 1.2 times the answering sweep's: %s\n",
                    results.back().second.stallPerSecondMs <= 1.2 * base.stallPerSecondMs ? "met" : "NOT met");
    }
    prompts.answerMessage(platform::No);
    HVMainForm->ToolButton4Click();
    destroyForms(forms);
    delete access::Communication;
    access::Communication = nullptr;
    platform::setPrompt(nullptr);
    return rc;
}
