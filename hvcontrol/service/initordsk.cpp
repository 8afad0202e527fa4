// Profile options dialog.
#include "initordsk.h"

#include "ui/scrcfg.h"
#include "platform/support/paths.h"

#include <QDir>
#include <QFile>
#include <QVBoxLayout>

TPrfDlg *PrfDlg = nullptr;

namespace {
const QString kFile = QStringLiteral("CFG/InitORDSK.cfg");
}

TPrfDlg::TPrfDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PrfDlg"));
    setWindowTitle(QStringLiteral("Configuration"));
    auto *layout = new QVBoxLayout(this);
    ProfSnChkBox = new QCheckBox(QStringLiteral("serial number have to fit to the modul number"), this);
    ProfSnChkBox->setObjectName(QStringLiteral("ProfSnChkBox"));
    CloseBtn = new QPushButton(QStringLiteral("&Close"), this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    layout->addWidget(ProfSnChkBox);
    layout->addWidget(CloseBtn);
    connect(CloseBtn, &QPushButton::clicked, this, &TPrfDlg::CloseBtnClick);
    load();
}

void TPrfDlg::load()
{
    QFile file(platform::resolvePath(QDir::currentPath(), kFile));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ProfSnChkBox->setChecked(false);
        return;
    }
    const QString line = QString::fromLatin1(file.readLine());
    const int tab = line.indexOf(QLatin1Char('\t'));
    ProfSnChkBox->setChecked(tab >= 0 && hvcontrol::leadingInt(line.mid(tab + 1)) != 0);
}

void TPrfDlg::CloseBtnClick()
{
    QFile file(platform::resolvePathForWrite(QDir::currentPath(), kFile));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        file.write(QByteArray("Profile sn. fit to modul sn.:\t") + (ProfSnChkBox->isChecked() ? "1" : "0") + "\n");
    accept();
}
