// Shared frame of the two channel configuration dialogs: the channel they show, OK (also Enter) applying
// and refreshing, Cancel (also Escape) closing; and the small control builders of the config dialogs.
#pragma once

#include "channelmessages.h"

#include <QDialog>
#include <QString>

class KEB;
class QLineEdit;
class QPushButton;

namespace lvsupply {

// Sets the control id (the dialog utilities find controls by it) and returns the control.
template <typename W>
W *named(W *w, int id)
{
    w->setObjectName(QString::number(id));
    return w;
}
// An edit field of the usual width.
QLineEdit *numberEdit(int id);

class ChannelConfigDialog : public QDialog, public xakvo::ChannelDialog {
    Q_OBJECT
public:
    explicit ChannelConfigDialog(QWidget *parent = nullptr);

    int channel() const { return m_channel; }
    // Reads the channel's configurations again and shows them.
    virtual void refresh() = 0;
    // Writes every field whose text or state the user changed.
    virtual void apply() = 0;

protected:
    // False while the dialog only shows (OK and the check boxes then do nothing).
    virtual bool editable() const { return true; }
    void applyAndRefresh();
    // OK (1) and Cancel (2), wired.
    QPushButton *okButton();
    QPushButton *cancelButton();
    // The channel object after reading both configurations from the module, or none without a channel.
    KEB *readChannel();
    void keyPressEvent(QKeyEvent *event) override;

    int m_channel = -1;
    // The connected controller is of product 17 (fewer fields and options).
    const bool m_product17;
};

}  // namespace lvsupply
