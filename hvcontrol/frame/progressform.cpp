// Progress window.
#include "progressform.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

TPForm *PForm = nullptr;

TPForm::TPForm(QWidget *parent) : QDialog(parent), hvcontrol::Provides<hvcontrol::ProgressPort>(this)
{
    setObjectName(QStringLiteral("PForm"));
    setWindowTitle(QStringLiteral("Progress"));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressT = new QTimer(this);
    ProgressT->setObjectName(QStringLiteral("ProgressT"));
    ProgressT->setInterval(1000);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(ProgressBar1);
    resize(300, 60);
    connect(ProgressT, &QTimer::timeout, this, &TPForm::ProgressTTimer);
}

void TPForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormActivate();
}

void TPForm::FormActivate()
{
    // Cleared at each activation, so the next closing sends its command again.
    m_closing = false;
    ProgressBar1->setMaximum(m_steps);
    // An activation while the count is running only sets the new maximum; the count goes on.
    if (!ProgressT->isActive()) {
        ProgressBar1->setValue(1);
        ProgressT->start();
    }
}

void TPForm::ProgressTTimer()
{
    // The value starts at 1 and is tested before it is raised: with 5 steps four ticks bring it to
    // 5 and the fifth closes, 5 seconds in all. With 0 steps the first tick closes.
    if (ProgressBar1->value() >= m_steps) {
        ProgressT->stop();
        close();
    } else {
        ProgressBar1->setValue(ProgressBar1->value() + 1);
    }
}

void TPForm::done(int result)
{
    // accept, reject (Esc) and the close box all end here; a second call of the same closing sends nothing.
    if (!m_closing) {
        // Set before the base class is called, so a done() reached again from within it passes
        // over the command.
        m_closing = true;
        ProgressT->stop();
        Nmt.SendCommand({1, 0xC4});
    }
    QDialog::done(result);
}
