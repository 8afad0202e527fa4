// The scope view.
#include "scopeview.h"

#include "channels.h"
#include "dialogutilities.h"
#include "graph.h"

#include <cmath>

namespace lvsupply {

ScopeView::ScopeView(QWidget *owner) : QObject(owner), m_owner(owner)
{
    setObjectName("ScopeViewState");
}

void ScopeView::command()
{
    // The QPointer turns null once the graph is destroyed, so a lost window is made anew, not
    // reached through a dangling pointer.
    if (m_graph) {
        m_graph->showGraph();
    } else {
        m_graph = Graph::create(formatC("KEB Signals, %d Points, total time %f s", kPoints, kSeconds), m_owner, kPoints);
        if (m_graph)
            m_graph->setObjectName("ScopeView");
    }
    // The first command opens and starts the scope, the next stops it, the one after starts it again.
    if (m_graph)
        m_running = !m_running;
}

void ScopeView::sample(int channel)
{
    // A closed window is only hidden and still takes samples while running; the range check guards
    // the array index below.
    if (!m_graph || !m_running || channel < 0 || channel >= MAX_GUFS)
        return;
    const KEB &ch = Connections::channel[channel];
    if (!ch.present())
        return;
    // Raw readings are scaled by a power of two: 5120 with exponent -10 plots as 5.0.
    m_graph->signal(0).pushSample(std::ldexp(double(ch.measure0.uSense), ch.voltageExponent));
    m_graph->signal(1).pushSample(std::ldexp(double(ch.measure0.uModule), ch.voltageExponent));
    m_graph->signal(2).pushSample(std::ldexp(double(ch.measure0.iModule), ch.currentExponent));
    // Refreshed before the repaint, which draws by these scales; row 3 gets no samples here.
    for (int row = 0; row < 3; ++row)
        m_graph->signal(row).updateStatistics();
    m_graph->repaintGraph();
}

}  // namespace lvsupply
