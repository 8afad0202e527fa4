// Base of the module windows.
#include "modulewindow.h"

#include "ui/cmdline.h"
#include "ui/logging.h"
#include "ui/modulelookup.h"
#include "ui/scrcfg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QRegularExpression>
#include <QSemaphore>
#include <QVBoxLayout>
#include <array>
#include <memory>

namespace hvcontrol {

namespace {
std::array<ModuleWindow *, static_cast<size_t>(access::ModuleWindowId::Count)> &registeredWindows()
{
    static std::array<ModuleWindow *, static_cast<size_t>(access::ModuleWindowId::Count)> windows{};
    return windows;
}
}  // namespace

ModuleWindow *moduleWindow(access::ModuleWindowId id)
{
    const auto i = static_cast<size_t>(id);
    return i < registeredWindows().size() ? registeredWindows()[i] : nullptr;
}

RefreshWorker::RefreshWorker(QObject *window, const char *slot) : m_window(window), m_slot(slot) {}

RefreshWorker::~RefreshWorker() { stopAndJoin(); }

void RefreshWorker::stopAndJoin()
{
    m_stop = true;
    wait();
}

void RefreshWorker::run()
{
    auto done = std::make_shared<QSemaphore>(0);
    while (!m_stop) {
        // A queued call rather than a blocking one: the GUI thread may be waiting in stopAndJoin().
        QMetaObject::invokeMethod(
            m_window,
            [w = m_window, slot = m_slot, done] {
                QMetaObject::invokeMethod(w, slot, Qt::DirectConnection);
                done->release();
            },
            Qt::QueuedConnection);
        while (!m_stop && !done->tryAcquire(1, 20)) {
        }
    }
}

ModuleWindow::ModuleWindow(const ModuleWindowTraits &traits, QWidget *parent)
    : QMainWindow(parent), m_traits(traits)
{
    setObjectName(QLatin1String(traits.objectName));
    setWindowTitle(QString::fromUtf8(traits.caption));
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
    TimerHVChRefresh->setInterval(traits.activeIntervalMs);
    connect(TimerHVChRefresh, &QTimer::timeout, this, &ModuleWindow::RefreshStep);
    connect(MBox, &QComboBox::currentTextChanged, this, &ModuleWindow::updateModuleText);
    connect(MBox, &QComboBox::editTextChanged, this, &ModuleWindow::updateModuleText);
    // A name picked in the selector shows that module, but only one of the window's own class: the name
    // of another family's module (typed in, or listed by mistake) leaves the shown module as it is.
    connect(MBox, &QComboBox::textActivated, this, [this](const QString &name) {
        if (!takeModule(findModuleByName(name)))
            qCDebug(lcWindows) << objectName() << "selector: no module of this window's class named" << name;
    });

    m_service = new Service(this);
    access::Services::setModuleWindow(traits.id, m_service);
    registeredWindows()[static_cast<size_t>(traits.id)] = this;

    move(screenPosition(traits.scrPair, traits.designedTop, traits.designedLeft));
}

ModuleWindow::~ModuleWindow()
{
    // The typed slot is gone by now: no selector signal may reach it while the children go.
    MBox->disconnect(this);
    StopRefreshThread();
    if (access::Services::moduleWindow(m_traits.id) == m_service)
        access::Services::setModuleWindow(m_traits.id, nullptr);
    delete m_service;
    if (moduleWindow(m_traits.id) == this)
        registeredWindows()[static_cast<size_t>(m_traits.id)] = nullptr;
}

void ModuleWindow::Service::setStatusLabel1(const QString &text, const QColor &colour)
{
    QPalette pal = m_w->StatusLabel1->palette();
    pal.setColor(QPalette::WindowText, colour);
    m_w->StatusLabel1->setPalette(pal);
    m_w->StatusLabel1->setText(text);
}

void ModuleWindow::clearModule()
{
    moduleSlot().clear();
    afterModuleSet();
}

void ModuleWindow::ShowGroupStatus(int group)
{
    m_groupRequests.push_back(group);
    QStringList shown;
    for (int g : m_groupRequests)
        shown << QString::number(g);
    GroupStatusLabel->setText(QStringLiteral("Group status requested: ") + shown.join(QLatin1Char(' ')));
}

void ModuleWindow::showSafetyLoop(unsigned status)
{
    SafetyL->setText((status & 0x04) ? QStringLiteral("Safety loop is closed") : QStringLiteral("Safety loop is open"));
}

bool ModuleWindow::refreshThreadRunning() const { return m_worker && m_worker->isRunning(); }

void ModuleWindow::StopRefreshThread()
{
    if (!m_worker)
        return;
    m_worker->stopAndJoin();
    delete m_worker;
    m_worker = nullptr;
}

void ModuleWindow::StartRefreshThread()
{
    if (m_worker || !m_traits.refreshWorker || !threadOptionGiven())
        return;
    m_worker = new RefreshWorker(this, "RefreshStep");
    m_worker->start();
}

void ModuleWindow::RefreshStep()
{
    const bool ran = m_refreshGuard.run([this] {
        ++m_ticks;
        refreshTick();
    });
    if (!ran)
        qCDebug(lcWindows) << objectName() << "refresh pass skipped: the previous one still runs";
    update();
}

void ModuleWindow::startRefresh()
{
    if (m_traits.refreshWorker && threadOptionGiven()) {
        StartRefreshThread();
    } else {
        TimerHVChRefresh->setInterval(m_traits.activeIntervalMs);
        enableTimer(TimerHVChRefresh);
    }
}

bool ModuleWindow::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    // A round trip through a modal box is neither a deactivation nor an activation of the window: the
    // refresh goes on as it was.
    switch (m_activation.classify(event)) {
    case ActivationTracker::Change::Activated:
        startRefresh();
        activated();
        break;
    case ActivationTracker::Change::Deactivated:
        // An inactive window refreshes more slowly; its worker, when it has one, ends until it is active
        // again.
        if (TimerHVChRefresh->isActive() && m_traits.inactiveIntervalMs != m_traits.activeIntervalMs)
            TimerHVChRefresh->setInterval(m_traits.inactiveIntervalMs);
        StopRefreshThread();
        deactivated();
        break;
    case ActivationTracker::Change::None:
        break;
    }
    return handled;
}

void ModuleWindow::showEvent(QShowEvent *event)
{
    m_activation.shown();
    QMainWindow::showEvent(event);
    startRefresh();
}

void ModuleWindow::closeEvent(QCloseEvent *event)
{
    TimerHVChRefresh->stop();
    StopRefreshThread();
    QMainWindow::closeEvent(event);
}

void ModuleWindow::afterModuleSet()
{
    m_groupRequests.clear();
    GroupStatusLabel->clear();
    updateModuleText();
    moduleChanged();
}

void ModuleWindow::updateModuleText()
{
    const QString name = shownCommandObject() ? MBox->currentText() : QString();
    // The crate window reads the address after the first blank of this label.
    static const QRegularExpression digits(QStringLiteral("(\\d+)\\s*$"));
    const auto m = digits.match(name);
    StatusLabel3->setText(QStringLiteral("Module ") + (m.hasMatch() ? QString::number(m.captured(1).toInt())
                                                                    : QStringLiteral("-")));
}

}  // namespace hvcontrol
