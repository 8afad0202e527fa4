// Tests: a user at the Qt prompt's own file dialog. Types a name into the dialog the first time it shows and
// accepts it, answers every message box with one button (noting its text), and cancels a dialog that is
// still or again open after that (after a No).
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <utility>

namespace platform::test {

class FileDialogUser {
public:
    FileDialogUser(QString typed, QMessageBox::StandardButton answer) : m_typed(std::move(typed)), m_answer(answer)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { step(); });
        m_timer.start();
    }
    // The texts of the message boxes answered so far.
    const QStringList &questions() const { return m_questions; }

private:
    void step()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            m_questions << box->text();
            if (QAbstractButton *b = box->button(m_answer))
                b->click();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            // Still open after a No (Qt's dialog asks itself about a name typed with its extension), or
            // shown again: cancelled.
            if (m_typedOnce) {
                dialog->reject();
                return;
            }
            m_typedOnce = true;
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(m_typed);
            // Accepted after this turn: a question it asks is answered by the next ones.
            QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
        }
    }

    QString m_typed;
    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
    QStringList m_questions;
    bool m_typedOnce = false;
};

}  // namespace platform::test
