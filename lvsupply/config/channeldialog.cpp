// Shared frame of the two channel configuration dialogs.
#include "channeldialog.h"

#include "channels.h"
#include "siusb.h"

#include "entry/typedtext.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace lvsupply {

QLineEdit *numberEdit(int id)
{
    auto *e = named(new QLineEdit, id);
    e->setMaximumWidth(110);
    // The value shown is the program's: the first key typed replaces it, wherever a click put the caret.
    platform::replaceProgramTextOnType(e);
    platform::lookByInput(e);
    return e;
}

ChannelConfigDialog::ChannelConfigDialog(QWidget *parent) : QDialog(parent), m_product17(productId == 17)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

void ChannelConfigDialog::applyAndRefresh()
{
    if (!editable())
        return;
    apply();
    refresh();
}

QPushButton *ChannelConfigDialog::okButton()
{
    auto *ok = named(new QPushButton("OK"), 1);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &ChannelConfigDialog::applyAndRefresh);
    return ok;
}

QPushButton *ChannelConfigDialog::cancelButton()
{
    auto *cancel = named(new QPushButton("Cancel"), 2);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    return cancel;
}

KEB *ChannelConfigDialog::readChannel()
{
    if (m_channel < 0 || m_channel >= MAX_GUFS)
        return nullptr;
    KEB &ch = Connections::channel[m_channel];
    static_cast<MODULE_SYSTEM_CONFIG &>(ch).read();
    static_cast<MODULE_USER_CONFIG &>(ch).read();
    return &ch;
}

void ChannelConfigDialog::keyPressEvent(QKeyEvent *event)
{
    // A modeless dialog: Escape ends it, Enter applies without closing.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        applyAndRefresh();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace lvsupply
