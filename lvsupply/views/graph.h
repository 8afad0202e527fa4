// A small plotting window: up to four signals as coloured polylines in a framed plot area, each with its
// own vertical scale, scale labels and a legend line with its statistics. The owner fills the samples and
// asks for a repaint; closing the window only hides it, so the owner can show it again.
#pragma once

#include <QColor>
#include <QMargins>
#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QFontMetrics;
class QPainter;

namespace lvsupply {

class GraphSignal {
public:
    GraphSignal(int row, int count, QString name, QColor colour);

    int row() const { return m_row; }
    int count() const { return int(m_samples.size()); }
    const QString &name() const { return m_name; }
    QColor colour() const { return m_colour; }
    const std::vector<double> &samples() const { return m_samples; }
    // Samples filled so far (pushed, or up to the highest index set); the statistics cover only these.
    int filled() const { return m_filled; }

    // samples[index] := value; an index outside 0..count-1 is ignored.
    void setSample(int index, double value);
    // The newest sample goes to index 0 (drawn at the left edge); the oldest falls out.
    void pushSample(double value);
    // Min, max, mean, max - min and root mean square of the filled samples; the scale covers min..max, and
    // a constant signal 0 and its value (a constant 0 has no scale and draws no curve).
    void updateStatistics();

    double min = 0, max = 0, mean = 0, pkpk = 0, rms = 0;
    double scaleLow = 0, scaleHigh = 0;

private:
    int m_row;
    QString m_name;
    QColor m_colour;
    std::vector<double> m_samples;
    int m_filled = 0;
};

// The vertical range a scale low..high is drawn over: low aligned down to five steps, high = low + 10 steps,
// the step running 1, 2, 5, 10, 20, 50, ... times 10^(floor(log10(range)) - 1) until high covers the scale.
// None for an empty, reversed or non-finite scale.
struct GraphRange {
    double low;
    double high;
};
std::optional<GraphRange> graphRange(double scaleLow, double scaleHigh);

// Text of a scale label for a value of the range: at least five significant digits, and as many more as
// a tenth of the range needs to show (labels of a narrow range far from 0 still differ and read as the
// values they stand for).
QString graphLabel(double value, const std::optional<GraphRange> &range);

// Where the parts of a graph go for a font: the label column is as wide as its widest label (at least 64
// pixels), the legend's tab stops follow the widest text of each column, and a legend line is as tall as
// the font (at least 18 pixels).
struct GraphLayout {
    int labelWidth;
    int lineStep;
    QList<qreal> tabs;   // from the legend's left edge
    int legendWidth;     // from the window's left edge to the end of the widest legend line
};

class Graph : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSignals = 4;
    static constexpr int kMargin = 5;

    // Makes the window (shown at once) with four signals of the point count; a null name takes the row's
    // default ("uSense", "uModul", "iModul", "Y3"). Fewer than 2 points is refused (check reported, null).
    static Graph *create(const QString &title, QWidget *owner, int points,
                         const std::array<const char *, kSignals> &names = {});

    GraphSignal &signal(int row) { return m_signals.at(std::size_t(row)); }
    const GraphSignal &signal(int row) const { return m_signals.at(std::size_t(row)); }
    int points() const { return m_points; }

    // The owner changed samples: paint again.
    void repaintGraph();
    // Shows the window again (closed, minimised or behind others) and places it as keepOnScreen does.
    void showGraph();

    // Draws the frame, curves, legends and labels for a client area of w × h pixels.
    void paintGraph(QPainter &painter, int w, int h) const;
    // The layout of the present labels and legends for a font.
    GraphLayout layout(const QFontMetrics &metrics) const;
    // Legend line of a signal, its columns separated by tabs.
    QString legend(const GraphSignal &s) const;
    // Places the window, frame included, inside the available area of the screen nearest to it (a new
    // window centred on its owner), wide enough for its legend where the screen allows. Only the program's
    // own shows and growths place it: what the user or the window manager did to it stays, and a
    // maximised or full-screen window is left as it is.
    void keepOnScreen();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Graph(const QString &title, QWidget *owner, int points, const std::array<const char *, kSignals> &names);

    int m_points;
    std::array<GraphSignal, kSignals> m_signals;
    int m_fittedWidth = 0;  // widest legend the window was widened for
};

}  // namespace lvsupply
