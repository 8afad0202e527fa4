// Common form of the service dialogs while their full versions are being written.
#include "placeholderdialog.h"

#include "ui/scrcfg.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace hvcontrol {

PlaceholderDialog::PlaceholderDialog(const QString &objectName, const QString &caption, int scrPair, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(caption);
    auto *layout = new QVBoxLayout(this);
    InfoLabel = new QLabel(caption, this);
    InfoLabel->setObjectName(QStringLiteral("InfoLabel"));
    layout->addWidget(InfoLabel);
    auto *close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close);
    int top = 0, left = 0;
    if (scrPair > 0 && readScreenPosition(scrPair, top, left))
        move(left, top);
}

PlaceholderDialog::~PlaceholderDialog()
{
    for (auto &[id, control] : m_registered)
        if (access::Services::dialogTimer(id) == control.get())
            access::Services::setDialogTimer(id, nullptr);
}

QTimer *PlaceholderDialog::addPollTimer(const QString &name, int intervalMs, std::optional<access::DialogTimerId> id)
{
    auto *timer = new QTimer(this);
    timer->setObjectName(name);
    timer->setInterval(intervalMs);
    connect(this, &QDialog::finished, timer, &QTimer::stop);
    if (id) {
        m_registered.emplace_back(*id, std::make_unique<QTimerControl>(timer));
        access::Services::setDialogTimer(*id, m_registered.back().second.get());
    }
    return timer;
}

void ModuleKindDialog::SetModuleKind(unsigned char deviceClass)
{
    m_deviceClass = deviceClass;
    setInfo(windowTitle() + QStringLiteral(": device class %1").arg(deviceClass));
}

}  // namespace hvcontrol
