// The scope: the polled measurements of the selected channel, one sample per poll, over 600 samples.
#pragma once

#include "graph.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace lvsupply {

class ScopeView : public QObject {
    Q_OBJECT
public:
    static constexpr int kPoints = 600;
    static constexpr double kSeconds = 60.0;  // 600 polls of 100 ms

    // Lives as a child of the owner window (found again by the object name "ScopeViewState").
    explicit ScopeView(QWidget *owner);

    // The Scope command: shows the window (making it the first time), then starts or stops the recording.
    void command();
    // After every repaint of the main window: one sample of the channel while the scope runs.
    void sample(int channel);

    Graph *graph() const { return m_graph; }
    bool running() const { return m_running; }

private:
    QWidget *m_owner;
    QPointer<Graph> m_graph;
    bool m_running = false;
};

}  // namespace lvsupply
