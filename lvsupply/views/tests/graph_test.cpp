// The graph window: scale search, statistics and offscreen renders of its edge cases.
#include "graph.h"

#include "prompt/prompt.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QPainter>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace lvsupply;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Render {
    QImage image;
    explicit Render(const Graph &g, int w, int h) : image(w, h, QImage::Format_RGB32)
    {
        image.fill(Qt::white);
        QPainter p(&image);
        g.paintGraph(p, w, h);
    }
    // Pixels of exactly this colour inside the column range [x0, x1] (curves are drawn without smoothing).
    int count(QColor c, int x0 = 0, int x1 = -1) const
    {
        if (x1 < 0)
            x1 = image.width() - 1;
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = x0; x <= x1; ++x)
                n += image.pixelColor(x, y) == c;
        return n;
    }
};

class GraphTest : public ::testing::Test {
protected:
    platform::ScriptedPrompt prompt;
    platform::PromptGuard guard{&prompt};
    std::unique_ptr<Graph> graph(int points) { return std::unique_ptr<Graph>(Graph::create("g", nullptr, points)); }
};

}  // namespace

TEST(GraphRange, StepsRunOneTwoFiveAndLowAlignsDownwards)
{
    struct Case {
        double low, high, expectLow, expectHigh;
    } cases[] = {
        {0.13, 0.87, 0.0, 1.0},
        {12, 18, 10, 20},
        {0, 1, 0, 1},
        {-0.87, -0.13, -1.0, 0.0},
        {-12, 18, -25, 25},
    };
    for (const Case &c : cases) {
        const auto r = graphRange(c.low, c.high);
        ASSERT_TRUE(r) << c.low << ".." << c.high;
        EXPECT_NEAR(r->low, c.expectLow, 1e-9) << c.low << ".." << c.high;
        EXPECT_NEAR(r->high, c.expectHigh, 1e-9) << c.low << ".." << c.high;
    }
    // Every negative scale keeps its values inside the frame.
    for (double low : {-0.001, -3.7, -99.5, -12345.0})
        for (double span : {0.002, 1.0, 250.0}) {
            const auto r = graphRange(low, low + span);
            ASSERT_TRUE(r);
            EXPECT_LE(r->low, low);
            EXPECT_GE(r->high, low + span);
        }
}

TEST(GraphRange, NoScaleForEmptyReversedOrNonFiniteLimits)
{
    const double pairs[][2] = {{5, 5}, {0, 0}, {3, 1}, {kNaN, 1}, {0, kNaN}, {0, kInf}, {-kInf, 0},
                               {-1e308, 1e308}, {1e300, 1.7e308}};
    for (const auto &p : pairs)
        EXPECT_FALSE(graphRange(p[0], p[1])) << p[0] << ".." << p[1];
}

TEST(GraphSignal, StatisticsCoverTheFilledSamples)
{
    GraphSignal s(0, 600, "x", Qt::red);
    for (double v : {4.0, 3.0, 2.0, 1.0})
        s.pushSample(v);
    s.updateStatistics();
    EXPECT_EQ(s.filled(), 4);
    EXPECT_EQ(s.samples()[0], 1.0);  // newest at the left edge
    EXPECT_DOUBLE_EQ(s.min, 1);
    EXPECT_DOUBLE_EQ(s.max, 4);
    EXPECT_DOUBLE_EQ(s.mean, 2.5);
    EXPECT_DOUBLE_EQ(s.pkpk, 3);
    EXPECT_DOUBLE_EQ(s.rms, std::sqrt(7.5));
    EXPECT_DOUBLE_EQ(s.scaleLow, 1);
    EXPECT_DOUBLE_EQ(s.scaleHigh, 4);

    // A constant signal is scaled against 0; a constant 0 has no scale.
    struct {
        double value, low, high;
    } constants[] = {{3, 0, 3}, {-2, -2, 0}, {0, 0, 0}};
    for (const auto &c : constants) {
        GraphSignal k(1, 3, "k", Qt::blue);
        k.setSample(0, c.value);
        k.setSample(2, c.value);
        k.setSample(1, c.value);
        k.setSample(7, 99);  // outside the signal: ignored
        k.updateStatistics();
        EXPECT_EQ(k.filled(), 3);
        EXPECT_EQ(k.scaleLow, c.low);
        EXPECT_EQ(k.scaleHigh, c.high);
    }
}

TEST_F(GraphTest, FewerThanTwoPointsAreRefused)
{
    EXPECT_EQ(Graph::create("g", nullptr, 1), nullptr);
    EXPECT_EQ(Graph::create("g", nullptr, 0), nullptr);
    EXPECT_FALSE(prompt.messages().empty());
}

TEST_F(GraphTest, DefaultSignalsAndTwoSamplesAtTheFrameEdges)
{
    auto g = graph(2);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->signal(0).name(), "uSense");
    EXPECT_EQ(g->signal(1).colour(), QColor(0, 192, 0));
    EXPECT_EQ(g->signal(3).name(), "Y3");
    GraphSignal &s = g->signal(2);  // blue
    s.setSample(0, 0.0);
    s.setSample(1, 1.0);
    s.updateStatistics();
    const int w = 400, h = 300;
    Render r(*g, w, h);
    const QColor blue(0, 0, 255);
    // Left frame edge x = 5 + 64, right edge x = w - 5; the curve runs from the bottom line to the top line.
    EXPECT_GT(r.count(blue, 69, 69), 0);
    EXPECT_GT(r.count(blue, w - 5, w - 5), 0);
    EXPECT_EQ(r.count(blue, 0, 60) > 0, true);  // legend and labels are blue too, left of the frame
    EXPECT_EQ(r.image.pixelColor(69, 5 + 1), QColor(Qt::black));  // frame line
}

TEST_F(GraphTest, NoCurveWithoutARangeOrRoomOrFiniteSamples)
{
    auto g = graph(10);
    const QColor red(255, 0, 0);
    auto curvePixels = [&](int w, int h) {
        Render r(*g, w, h);
        // Inside the frame only (the legend lies below it).
        int n = 0;
        for (int y = 6; y < h - 10 - 72 && y < r.image.height(); ++y)
            for (int x = 70; x < w - 5; ++x)
                n += r.image.pixelColor(x, y) == red;
        return n;
    };
    GraphSignal &s = g->signal(0);
    for (int i = 0; i < 10; ++i)
        s.setSample(i, i);
    s.updateStatistics();
    EXPECT_GT(curvePixels(400, 300), 0);

    // A window smaller than its margins: nothing drawn, nothing hangs.
    EXPECT_EQ(curvePixels(60, 60), 0);
    EXPECT_EQ(curvePixels(200, 80), 0);

    // Equal scale limits: only the legend.
    for (int i = 0; i < 10; ++i)
        s.setSample(i, 0.0);
    s.updateStatistics();
    EXPECT_EQ(curvePixels(400, 300), 0);

    // A non-finite sample.
    for (int i = 0; i < 10; ++i)
        s.setSample(i, i);
    s.setSample(4, kNaN);
    s.updateStatistics();
    EXPECT_EQ(curvePixels(400, 300), 0);
    s.setSample(4, kInf);
    s.updateStatistics();
    EXPECT_EQ(curvePixels(400, 300), 0);
}

// Time values of a synchronisation trace lie near 2.15e9: the labels must read as the values (all digits
// visible, enough of them to tell the ends of a narrow range apart).
TEST_F(GraphTest, ScaleLabelsReadAsTheValuesTheyStandFor)
{
    struct Case {
        double low, high;
        const char *lowText, *highText;
    } cases[] = {
        {2.1462e9, 2.1538e9, "2.1450e+09", "2.1550e+09"},
        {2147483610.0, 2147483690.0, "2.14748360e+09", "2.14748370e+09"},
        {0.13, 0.87, "0.0000", "1.0000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lowText);
        auto g = graph(3);
        GraphSignal &s = g->signal(3);
        s.setSample(0, c.low);
        s.setSample(1, (c.low + c.high) / 2);
        s.setSample(2, c.high);
        s.updateStatistics();
        const auto range = graphRange(s.scaleLow, s.scaleHigh);
        ASSERT_TRUE(range);
        const QString low = graphLabel(range->low, range), high = graphLabel(range->high, range);
        EXPECT_EQ(low.toStdString(), c.lowText);
        EXPECT_EQ(high.toStdString(), c.highText);
        EXPECT_LE(low.toDouble(), c.low);
        EXPECT_GE(high.toDouble(), c.high);
        // The label column holds the whole text, so nothing of it lies left of the window.
        const GraphLayout l = g->layout(g->fontMetrics());
        EXPECT_GE(l.labelWidth, g->fontMetrics().horizontalAdvance(high));
        EXPECT_GE(l.labelWidth, 64);
    }
}

TEST_F(GraphTest, LegendColumnsFollowTheirTextAndTheWindowStaysOnScreen)
{
    // An owner at the bottom right of the screen: the graph is still placed inside the available area.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    owner.setGeometry(screen.right() - 100, screen.bottom() - 100, 90, 90);
    owner.show();
    std::unique_ptr<Graph> g(Graph::create("g", &owner, 4, {"Z1 Zeit (GUF, korrigiert)", nullptr, nullptr, nullptr}));
    for (int row = 0; row < Graph::kSignals; ++row) {
        for (int i = 0; i < 4; ++i)
            g->signal(row).setSample(i, 2.1475e9 + i * 12345.678);
        g->signal(row).updateStatistics();
    }
    g->repaintGraph();
    EXPECT_TRUE(screen.contains(g->frameGeometry())) << g->frameGeometry().x() << "," << g->frameGeometry().y();

    const QFontMetrics fm = g->fontMetrics();
    const GraphLayout l = g->layout(fm);
    const QStringList columns = g->legend(g->signal(0)).split('\t');
    ASSERT_EQ(columns.size(), 6);
    ASSERT_EQ(l.tabs.size(), 5);
    // Each column ends before the next one starts, the RMS column included in the legend's width.
    qreal start = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_GT(l.tabs[i], start + fm.horizontalAdvance(columns[i])) << i;
        start = l.tabs[i];
    }
    EXPECT_GE(l.legendWidth, 5 + 5 + int(start) + fm.horizontalAdvance(columns[5]));
    // The window is as wide as the legend wherever the screen has room for it.
    EXPECT_GE(g->width(), std::min(l.legendWidth + 5, screen.width() - 16));
}

TEST_F(GraphTest, ClosingHidesAndShowAgainReopens)
{
    auto g = graph(5);
    EXPECT_TRUE(g->isVisible());
    g->close();
    EXPECT_FALSE(g->isVisible());
    g->showGraph();
    EXPECT_TRUE(g->isVisible());
}
