// Profile options dialog.
#include "initordsk.h"

#include "ui/scrcfg.h"
#include "platform/prompt/prompt.h"
#include "platform/support/paths.h"

#include <QDir>
#include <QFile>
#include <QVBoxLayout>

// Lets the user tick one option and keeps it as a single text line in a configuration file, made
// of a label, a tab and 0 or 1. The file is read once, on construction, and written only by the
// close button, which closes the dialog only after a successful write. Reading and writing each
// resolve the path from the current directory at that moment.
TPrfDlg *PrfDlg = nullptr;

namespace {
const QString kFile = QStringLiteral("CFG/InitORDSK.cfg");
}

TPrfDlg::TPrfDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PrfDlg"));
    setWindowTitle(QStringLiteral("Configuration"));
    auto *layout = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("Open a profile:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    layout->addWidget(Label1);
    ProfSnChkBox = new QCheckBox(QStringLiteral("serial number have to fit to the modul number"), this);
    ProfSnChkBox->setObjectName(QStringLiteral("ProfSnChkBox"));
    Button1 = new QPushButton(QStringLiteral("&Close"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    layout->addWidget(ProfSnChkBox);
    layout->addWidget(Button1);
    connect(Button1, &QPushButton::clicked, this, &TPrfDlg::Button1Click);
    load();
}

void TPrfDlg::load()
{
    QFile file(platform::resolvePath(QDir::currentPath(), kFile));
    // A missing or unreadable file is no error: the option then counts as off.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ProfSnChkBox->setChecked(false);
        return;
    }
    const QString line = QString::fromLatin1(file.readLine());
    const int tab = line.indexOf(QLatin1Char('\t'));
    // Only the number behind the first tab counts: "...:\t1" ticks the box, "...:\t0" clears it.
    // Without a tab, indexOf gives -1 and the box is cleared before mid could take the whole line
    // as the number.
    ProfSnChkBox->setChecked(tab >= 0 && hvcontrol::leadingInt(line.mid(tab + 1)) != 0);
}

void TPrfDlg::Button1Click()
{
    QFile file(platform::resolvePathForWrite(QDir::currentPath(), kFile));
    const QByteArray line = QByteArray("Profile sn. fit to modul sn.:\t") + (ProfSnChkBox->isChecked() ? "1" : "0") + "\n";
    // The order matters: each step runs only if the one before succeeded. flush is part of the
    // test because write may only fill the buffer, and a full disk would show up later.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) &&
                         file.write(line) == line.size() && file.flush();
    if (!written) {
        // The option would silently be lost at the next start: say so and keep the dialog open.
        platform::messageBox(QStringLiteral("The option could not be saved: %1 cannot be written.").arg(file.fileName()),
                             QStringLiteral("Error"), platform::Ok, platform::PromptIcon::Error);
        return;
    }
    accept();
}
