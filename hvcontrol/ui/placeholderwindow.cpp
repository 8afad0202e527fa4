// Common form of the module windows while their full versions are being written.
#include "placeholderwindow.h"

#include "ui/cmdline.h"
#include "ui/scrcfg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTextStream>
#include <QVBoxLayout>

namespace hvcontrol {

// Builds a module window with selector, labels and timer, and drives its refresh from one of two
// sources: a GUI timer, or a worker thread that posts ticks to the GUI thread. Showing the window
// picks the source, closing it stops both, and either way the tick ends in RefreshStep. A service
// object registered under the window's id lets the access layer reach it until the window is
// destroyed. A new module comes in through moduleChanged, which drops the old group requests and
// rewrites the module label.
RefreshWorker::RefreshWorker(QObject *window, const char *slot) : m_window(window), m_slot(slot) {}

RefreshWorker::~RefreshWorker() { stopAndJoin(); }

// The flag is set before the wait, or the loop would never end. It is never cleared again, so a
// stopped worker cannot be reused; the window deletes it and makes a new one.
void RefreshWorker::stopAndJoin()
{
    m_stop = true;
    wait();
}

void RefreshWorker::run()
{
    // Shared with each queued call, because a call may still run after this function has returned
    // and must find the semaphore alive.
    auto done = std::make_shared<QSemaphore>(0);
    while (!m_stop) {
        // A queued call rather than a blocking one: the GUI thread may be waiting in stopAndJoin().
        QMetaObject::invokeMethod(
            m_window,
            [w = m_window, slot = m_slot, done] {
                // The slot runs to its end before the release, so the next tick is not posted
                // while this one is at work.
                QMetaObject::invokeMethod(w, slot, Qt::DirectConnection);
                done->release();
            },
            Qt::QueuedConnection);
        // Waiting for the tick keeps at most one call queued per loop pass. The 20 ms slices let
        // the loop notice a stop even when the GUI thread is blocked and cannot release.
        while (!m_stop && !done->tryAcquire(1, 20)) {
        }
    }
}

PlaceholderModuleWindow::PlaceholderModuleWindow(access::ModuleWindowId id, const QString &objectName,
                                                 const QString &caption, int scrPair, int designedTop, int designedLeft,
                                                 bool withRefreshThread, QWidget *parent)
    : QMainWindow(parent), m_id(id), m_withRefreshThread(withRefreshThread)
{
    setObjectName(objectName);
    setWindowTitle(caption);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    MBox = new QComboBox(central);
    MBox->setObjectName(QStringLiteral("MBox"));
    MBox->setEditable(true);
    StatusLabel1 = new QLabel(QStringLiteral("-"), central);
    StatusLabel1->setObjectName(QStringLiteral("StatusLabel1"));
    StatusLabel3 = new QLabel(QStringLiteral("Module -"), central);
    StatusLabel3->setObjectName(QStringLiteral("StatusLabel3"));
    SafetyL = new QLabel(QString(), central);
    SafetyL->setObjectName(QStringLiteral("SafetyL"));
    GroupStatusLabel = new QLabel(QString(), central);
    GroupStatusLabel->setObjectName(QStringLiteral("GroupStatusLabel"));
    layout->addWidget(MBox);
    layout->addWidget(StatusLabel3);
    layout->addWidget(SafetyL);
    layout->addWidget(GroupStatusLabel);
    layout->addWidget(StatusLabel1);
    setCentralWidget(central);
    resize(360, 180);

    TimerHVChRefresh = new QTimer(this);
    TimerHVChRefresh->setObjectName(QStringLiteral("TimerHVChRefresh"));
    TimerHVChRefresh->setInterval(125);
    connect(TimerHVChRefresh, &QTimer::timeout, this, &PlaceholderModuleWindow::RefreshStep);
    connect(MBox, &QComboBox::currentTextChanged, this, &PlaceholderModuleWindow::updateModuleText);
    connect(MBox, &QComboBox::editTextChanged, this, &PlaceholderModuleWindow::updateModuleText);

    // Must come after the timer is created, since the service takes the timer pointer in its
    // constructor.
    m_service = new Service(this);
    access::Services::setModuleWindow(m_id, m_service);

    int top = designedTop, left = designedLeft;
    // Both values are set again after a failed read, so the designed position holds whatever the
    // read left in them.
    if (scrPair > 0 && !readScreenPosition(scrPair, top, left)) {
        top = designedTop;
        left = designedLeft;
    }
    move(left, top);
}

PlaceholderModuleWindow::~PlaceholderModuleWindow()
{
    // The worker posts calls to this window, so it is joined before anything else is taken apart.
    StopRefreshThread();
    // Another window may have registered under the same id since; its entry must stay.
    if (access::Services::moduleWindow(m_id) == m_service)
        access::Services::setModuleWindow(m_id, nullptr);
    delete m_service;
}

void PlaceholderModuleWindow::Service::setStatusLabel1(const QString &text, const QColor &colour)
{
    QPalette pal = m_w->StatusLabel1->palette();
    pal.setColor(QPalette::WindowText, colour);
    m_w->StatusLabel1->setPalette(pal);
    m_w->StatusLabel1->setText(text);
}

void PlaceholderModuleWindow::ShowGroupStatus(int group)
{
    // Repeats are kept in order: requests 1, 3 and 3 show as "1 3 3".
    m_groupRequests.push_back(group);
    QStringList shown;
    for (int g : m_groupRequests)
        shown << QString::number(g);
    GroupStatusLabel->setText(QStringLiteral("Group status requested: ") + shown.join(QLatin1Char(' ')));
}

bool PlaceholderModuleWindow::refreshThreadRunning() const { return m_worker && m_worker->isRunning(); }

void PlaceholderModuleWindow::StopRefreshThread()
{
    if (!m_worker)
        return;
    m_worker->stopAndJoin();
    delete m_worker;
    m_worker = nullptr;
}

void PlaceholderModuleWindow::RefreshStep() { ++m_ticks; }

void PlaceholderModuleWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_withRefreshThread && threadOptionGiven()) {
        // A window can be shown again without being closed; the worker already running is then
        // kept.
        if (!m_worker) {
            m_worker = new RefreshWorker(this, "RefreshStep");
            m_worker->start();
        }
    } else {
        TimerHVChRefresh->start();
    }
}

void PlaceholderModuleWindow::closeEvent(QCloseEvent *event)
{
    TimerHVChRefresh->stop();
    StopRefreshThread();
    QMainWindow::closeEvent(event);
}

// The pointer is only tested for null here, so its type is not needed. Setting the same module
// again also clears the requests.
void PlaceholderModuleWindow::moduleChanged(const void *module)
{
    m_module = module;
    m_groupRequests.clear();
    GroupStatusLabel->clear();
    updateModuleText();
}

void PlaceholderModuleWindow::updateModuleText()
{
    const QString name = m_module ? MBox->currentText() : QString();
    // The crate window reads the address after the first blank of this label.
    static const QRegularExpression digits(QStringLiteral("(\\d+)\\s*$"));
    // The pattern is tied to the end of the text: "M1 07" gives 7, with the 1 passed over and the
    // leading zero dropped.
    const auto m = digits.match(name);
    StatusLabel3->setText(QStringLiteral("Module ") + (m.hasMatch() ? QString::number(m.captured(1).toInt())
                                                                    : QStringLiteral("-")));
}

}  // namespace hvcontrol
