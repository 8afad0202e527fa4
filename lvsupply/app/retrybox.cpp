// The "Communication Problem" box.
#include "retrybox.h"

#include "inputhold.h"

#include "support/windowpaint.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace xakvo {

namespace {

// CANCEL (also Escape or closing) only aborts the retries; the box stays until the running exchange
// ends. OK is accepted and ignored.
class ComTimeoutDialog : public QDialog {
public:
    explicit ComTimeoutDialog(QWidget *parent) : QDialog(parent) {
        setObjectName(QStringLiteral("ComTimeout"));
        setWindowTitle(QStringLiteral("Communication Problem"));
        setModal(false);
        auto *layout = new QVBoxLayout(this);
        auto *text = new QLabel(QStringLiteral("No communication between the computer and the power supply."), this);
        text->setObjectName(QStringLiteral("ComTimeoutText"));
        layout->addWidget(text);
        auto *row = new QHBoxLayout;
        auto *cancel = new QPushButton(QStringLiteral("CANCEL"), this);
        cancel->setObjectName(QStringLiteral("CANCEL"));
        cancel->setAutoDefault(false);
        row->addStretch();
        row->addWidget(cancel);
        row->addStretch();
        layout->addLayout(row);
        connect(cancel, &QPushButton::clicked, this, [] { lvsupply::abortRetries(); });
        // Leave the focus where it was: the box must not steal keystrokes from the main window.
        setAttribute(Qt::WA_ShowWithoutActivating);
    }
    void accept() override {}
    void reject() override { lvsupply::abortRetries(); }
};

RetryBox g_box;

}  // namespace

RetryBox::~RetryBox() { delete m_dialog.data(); }

void RetryBox::show() {
    if (!m_dialog) {
        // Under a modal dialog (the Read dialog, a file dialog) a box of the main window would take no input:
        // it belongs to the topmost modal window then, whose input it answers before.
        QWidget *parent = QApplication::activeModalWidget();
        m_dialog = new ComTimeoutDialog(parent ? parent : m_owner.data());
        m_dialog->show();
        // The exchange that asked for the box goes on holding the GUI thread between its retries.
        platform::paintBeforeGoingOn(m_dialog);
    }
}

void RetryBox::close() { delete m_dialog.data(); }

QWidget *RetryBox::widget() const { return m_dialog.data(); }

QWidget *retryBoxWidget() { return g_box.widget(); }

void installRetryBox(QWidget *owner) {
    g_box.setOwner(owner);
    lvsupply::setRetryPrompt(&g_box);
    installInputHold();
}

void uninstallRetryBox() {
    uninstallInputHold();
    lvsupply::setRetryPrompt(nullptr);
    g_box.close();
    g_box.setOwner(nullptr);
}

}  // namespace xakvo
