// graphbench: painting the scope's graph (600 points, four signals, legends and labels) offscreen, as a
// fraction of the 100 ms poll that triggers each paint, and against a reference measured in the same
// run: the same four 600-point polylines drawn bare on the same image.
//
//   graphbench [--paints N]
#include "graph.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kPoints = 600;
constexpr int kWidth = 800, kHeight = 500;
constexpr double kPollMs = 100.0;

// Moves every signal by one sample, as one poll does.
void feed(lvsupply::Graph &g, int tick)
{
    for (int row = 0; row < lvsupply::Graph::kSignals; ++row) {
        const double v = (row + 1) * std::sin(0.05 * tick + row) + 0.01 * (tick % 7);
        g.signal(row).pushSample(v);
        g.signal(row).updateStatistics();
    }
}

}  // namespace

int main(int argc, char **argv)
{
    int paints = 2000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--paints") == 0)
            paints = std::max(1, std::atoi(argv[i + 1]));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    std::unique_ptr<lvsupply::Graph> graph(lvsupply::Graph::create("bench", nullptr, kPoints));
    for (int i = 0; i < kPoints; ++i)
        feed(*graph, i);
    QImage image(kWidth, kHeight, QImage::Format_RGB32);

    QElapsedTimer t;
    t.start();
    for (int i = 0; i < paints; ++i) {
        feed(*graph, kPoints + i);
        image.fill(Qt::white);
        QPainter p(&image);
        graph->paintGraph(p, kWidth, kHeight);
    }
    const double graphMs = double(t.nsecsElapsed()) / 1e6 / paints;

    // Reference: the bare polylines of the same samples.
    QPolygon lines[lvsupply::Graph::kSignals];
    for (int row = 0; row < lvsupply::Graph::kSignals; ++row) {
        lines[row].resize(kPoints);
        for (int i = 0; i < kPoints; ++i)
            lines[row][i] = QPoint(69 + i, 200 + int(40 * graph->signal(row).samples()[std::size_t(i)]));
    }
    t.restart();
    for (int i = 0; i < paints; ++i) {
        image.fill(Qt::white);
        QPainter p(&image);
        for (const QPolygon &l : lines)
            p.drawPolyline(l);
    }
    const double referenceMs = double(t.nsecsElapsed()) / 1e6 / paints;

    std::printf("graphbench: %d paints of %d points x %d signals, %dx%d\n", paints, kPoints,
                lvsupply::Graph::kSignals, kWidth, kHeight);
    std::printf("  graph paint          %8.3f ms  = %5.2f %% of the %.0f ms poll (aim < 2 %%)\n", graphMs,
                100.0 * graphMs / kPollMs, kPollMs);
    std::printf("  bare polylines       %8.3f ms  (reference)\n", referenceMs);
    std::printf("  graph / reference    %8.2f\n", graphMs / referenceMs);
    return 0;
}
