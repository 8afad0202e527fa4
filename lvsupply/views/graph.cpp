// The graph window: frame, curves with their own scales, legend lines and scale labels.
#include "graph.h"

#include "dialogutilities.h"
#include "syslog.h"

#include "support/placement.h"
#include "support/windowpaint.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QPolygon>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lvsupply {

namespace {

struct SignalDefault {
    const char *name;
    QColor colour;
};
const SignalDefault kDefaults[Graph::kSignals] = {
    {"uSense", QColor(255, 0, 0)},
    {"uModul", QColor(0, 192, 0)},
    {"iModul", QColor(0, 0, 255)},
    {"Y3", QColor(0, 0, 0)},
};

constexpr int kLabelWidth = 64;   // scale labels left of the frame, at least
constexpr int kLineStep = 18;     // one legend line, at least; four of them below the frame
constexpr int kColumnGap = 16;    // between the legend's columns
constexpr int kLegendColumns = 6;
// Room for the window manager's frame while it is not known yet (before the window is first framed).
const QMargins kFrameReserve(8, 32, 8, 8);

GraphSignal makeSignal(int row, int points, const std::array<const char *, Graph::kSignals> &names)
{
    const char *name = names[std::size_t(row)] ? names[std::size_t(row)] : kDefaults[row].name;
    return GraphSignal(row, points, QString::fromUtf8(name), kDefaults[row].colour);
}

// Pixel coordinates stay far inside the int range whatever a sample holds.
int toPixel(double v)
{
    return int(std::clamp(std::trunc(v), -1.0e6, 1.0e6));
}

}  // namespace

// ---- GraphSignal ----

GraphSignal::GraphSignal(int row, int count, QString name, QColor colour)
    : m_row(row), m_name(std::move(name)), m_colour(colour), m_samples(std::size_t(std::max(count, 0)), 0.0)
{
}

void GraphSignal::setSample(int index, double value)
{
    if (index < 0 || index >= count())
        return;
    m_samples[std::size_t(index)] = value;
    m_filled = std::max(m_filled, index + 1);
}

void GraphSignal::pushSample(double value)
{
    if (m_samples.empty())
        return;
    std::move_backward(m_samples.begin(), m_samples.end() - 1, m_samples.end());
    m_samples[0] = value;
    m_filled = std::min(m_filled + 1, count());
}

void GraphSignal::updateStatistics()
{
    if (m_filled == 0) {
        min = max = mean = pkpk = rms = scaleLow = scaleHigh = 0;
        return;
    }
    double lo = m_samples[0], hi = m_samples[0], sum = 0, squares = 0;
    for (int i = 0; i < m_filled; ++i) {
        const double v = m_samples[std::size_t(i)];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        squares += v * v;
    }
    min = lo;
    max = hi;
    mean = sum / m_filled;
    pkpk = hi - lo;
    rms = std::sqrt(squares / m_filled);
    if (lo == hi) {
        // A constant signal still gets a scale that shows where it lies against 0.
        scaleLow = std::min(0.0, lo);
        scaleHigh = std::max(0.0, hi);
    } else {
        scaleLow = lo;
        scaleHigh = hi;
    }
}

// ---- scale ----

std::optional<GraphRange> graphRange(double scaleLow, double scaleHigh)
{
    const double range = scaleHigh - scaleLow;
    if (!std::isfinite(scaleLow) || !std::isfinite(scaleHigh) || !std::isfinite(range) || !(range > 0))
        return std::nullopt;
    double step = std::pow(10.0, std::floor(std::log10(range)) - 1);
    // Steps 1, 2, 5, 10, ... times the first; each decade takes three tries, and the step passes the range
    // within two decades. The bound only guards against a rounding trap.
    const double factors[] = {2.0, 2.5, 2.0};
    for (int attempt = 0; attempt < 64; ++attempt) {
        const double grid = 5 * step;
        const double rest = std::fmod(scaleLow, grid);
        // Below zero the remainder is negative: align downwards so that the low end stays in the frame.
        const double low = rest < 0 ? scaleLow - rest - grid : scaleLow - rest;
        const double high = low + 10 * step;
        if (std::isfinite(high) && scaleHigh <= high && low <= scaleLow)
            return GraphRange{low, high};
        step *= factors[attempt % 3];
        if (!std::isfinite(step))
            break;
    }
    return std::nullopt;
}

QString graphLabel(double value, const std::optional<GraphRange> &range)
{
    int digits = 5;
    if (range && std::isfinite(value)) {
        const double step = (range->high - range->low) / 10;
        const double magnitude = std::max(std::fabs(range->low), std::fabs(range->high));
        if (step > 0 && magnitude > 0)
            digits = std::clamp(int(std::floor(std::log10(magnitude)) - std::floor(std::log10(step))) + 1, 5, 17);
    }
    return formatC("%#.*lg", digits, value);
}

// ---- Graph ----

Graph *Graph::create(const QString &title, QWidget *owner, int points, const std::array<const char *, kSignals> &names)
{
    // The x positions divide by points - 1.
    if (!LV_CHECK(points >= 2))
        return nullptr;
    auto *graph = new Graph(title, owner, points, names);
    graph->keepOnScreen();
    graph->show();
    graph->update();
    return graph;
}

Graph::Graph(const QString &title, QWidget *owner, int points, const std::array<const char *, kSignals> &names)
    : QWidget(owner, Qt::Window),
      m_points(points),
      m_signals{makeSignal(0, points, names), makeSignal(1, points, names), makeSignal(2, points, names),
                makeSignal(3, points, names)}
{
    setWindowTitle(title);
    setCursor(Qt::CrossCursor);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    resize(800, 500);
}

void Graph::repaintGraph()
{
    // Legends grow with their numbers: widen the window rather than cut the last column (once per growth,
    // so that the operator may still make the window narrower).
    const int needed = layout(fontMetrics()).legendWidth + kMargin;
    if (needed > m_fittedWidth) {
        m_fittedWidth = needed;
        if (needed > width())
            keepOnScreen();
    }
    update();
}

void Graph::showGraph()
{
    platform::restoreMinimised(this);
    keepOnScreen();
    // Left on another virtual desktop it would be raised there, out of the user's sight.
    platform::bringToUser(this);
}

namespace {

// The window manager's frame around a window's client area as it stands (none before it is framed).
QMargins frameMargins(const QWidget &w)
{
    const QRect outer = w.frameGeometry(), inner = w.geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

}  // namespace

void Graph::keepOnScreen()
{
    // A maximised or full-screen window is the window manager's to place and size.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    // The frame is known only once the window manager has framed the shown window; until then room is
    // kept for a usual one.
    const QMargins known = frameMargins(*this);
    const QMargins frame = isVisible() && !known.isNull() ? known : kFrameReserve;
    QWidget *owner = parentWidget();
    const bool placed = isVisible() || testAttribute(Qt::WA_Moved);
    // A window that has a place stays on the screen nearest to it; a new one opens on its owner's.
    QRect area;
    if (placed)
        area = platform::nearestAvailableArea(QRect(pos(), size().grownBy(frame)));
    else if (owner && owner->isVisible())
        area = platform::nearestAvailableArea(owner->frameGeometry());
    else if (QScreen *primary = QGuiApplication::primaryScreen())
        area = primary->availableGeometry();
    if (area.isEmpty())
        return;
    QSize size = this->size();
    size.setWidth(std::max(size.width(), layout(fontMetrics()).legendWidth + kMargin));
    size = size.boundedTo(area.marginsRemoved(frame).size());
    // The whole window, frame included, goes inside the area; a window's position is its frame's corner.
    QRect outer(QPoint(), size.grownBy(frame));
    if (placed)
        outer.moveTopLeft(pos());
    else
        outer.moveCenter(owner && owner->isVisible() ? owner->frameGeometry().center() : area.center());
    const QPoint to = platform::clampedToArea(outer.topLeft(), outer.size(), area);
    if (size != this->size())
        resize(size);
    if (to != pos())
        move(to);
}

QString Graph::legend(const GraphSignal &s) const
{
    const QByteArray name = s.name().toUtf8();
    return formatC("%s:\tMin: %#.5lg\tMax: %#.5lg\tMean:%#.5lg\tPkPk: %#.5lg\tRMS: %#.5lg", name.constData(), s.min,
                   s.max, s.mean, s.pkpk, s.rms);
}

GraphLayout Graph::layout(const QFontMetrics &metrics) const
{
    GraphLayout out{kLabelWidth, std::max(kLineStep, metrics.height()), {}, 0};
    std::array<int, kLegendColumns> columns{};
    for (const GraphSignal &s : m_signals) {
        if (s.count() == 0)
            continue;
        const std::optional<GraphRange> range = graphRange(s.scaleLow, s.scaleHigh);
        for (double v : {range ? range->high : 0.0, range ? range->low : 0.0})
            out.labelWidth = std::max(out.labelWidth, metrics.horizontalAdvance(graphLabel(v, range)) + 4);
        const QStringList parts = legend(s).split('\t');
        for (int i = 0; i < kLegendColumns && i < parts.size(); ++i)
            columns[std::size_t(i)] = std::max(columns[std::size_t(i)], metrics.horizontalAdvance(parts[i]));
    }
    qreal x = 0;
    for (int i = 0; i + 1 < kLegendColumns; ++i) {
        x += columns[std::size_t(i)] + kColumnGap;
        out.tabs.append(x);
    }
    out.legendWidth = kMargin + 5 + int(x) + columns[kLegendColumns - 1];
    return out;
}

void Graph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintGraph(painter, width(), height());
}

void Graph::paintGraph(QPainter &painter, int w, int h) const
{
    constexpr int m = kMargin;
    const GraphLayout l = layout(painter.fontMetrics());
    const int legendHeight = 4 * l.lineStep;
    const int left = m + l.labelWidth, bottom = h - 2 * m - legendHeight;
    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
    const QPoint frame[] = {{left, m}, {left, bottom}, {w - m, bottom}, {w - m, m}, {left, m}};
    painter.drawPolyline(frame, 5);

    const int plotWidth = w - 2 * m - l.labelWidth;
    const int plotHeight = h - 3 * m - legendHeight;
    QTextOption legendOption(Qt::AlignLeft | Qt::AlignTop);
    legendOption.setWrapMode(QTextOption::NoWrap);
    legendOption.setTabArray(l.tabs);

    for (const GraphSignal &s : m_signals) {
        if (s.count() == 0)
            continue;
        const std::optional<GraphRange> range = graphRange(s.scaleLow, s.scaleHigh);
        const int n = s.filled();
        const bool finite = std::all_of(s.samples().begin(), s.samples().begin() + n,
                                        [](double v) { return std::isfinite(v); });
        // A window smaller than its margins has no plot area to draw into.
        if (range && finite && plotWidth > 0 && plotHeight > 0 && n > 0) {
            const double factor = plotHeight / (range->high - range->low);
            const double base = bottom + range->low * factor;
            QPolygon curve(n);
            for (int i = 0; i < n; ++i) {
                const unsigned x = unsigned(left) + (unsigned(plotWidth) * unsigned(i)) / unsigned(s.count() - 1);
                curve[i] = QPoint(int(x), toPixel(base - factor * s.samples()[std::size_t(i)]));
            }
            painter.setPen(QPen(s.colour(), 1, Qt::SolidLine));
            painter.drawPolyline(curve);
        }

        painter.setPen(s.colour());
        const int row = s.row() * l.lineStep;
        painter.drawText(QRectF(m + 5, h - m - legendHeight + row, std::max(w, l.legendWidth), l.lineStep),
                         legend(s), legendOption);
        const double high = range ? range->high : 0, low = range ? range->low : 0;
        painter.drawText(QRect(0, row, l.labelWidth, l.lineStep), Qt::AlignRight | Qt::AlignTop,
                         graphLabel(high, range));
        painter.drawText(QRect(0, h - m - 2 * legendHeight + row, l.labelWidth, l.lineStep),
                         Qt::AlignRight | Qt::AlignTop, graphLabel(low, range));
    }
}

}  // namespace lvsupply
