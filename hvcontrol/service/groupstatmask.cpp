// Group status mask dialog.
#include "groupstatmask.h"

#include "ui/bitlist.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TGroupStatusMask *GroupStatusMask = nullptr;

using namespace hvcontrol;

TGroupStatusMask::TGroupStatusMask(QWidget *parent)
    : ServiceDialog(QStringLiteral("GroupStatusMask"), QStringLiteral("Group status error"), 0, parent),
      Provides<GroupStatusMaskPort>(this)
{
    auto *layout = new QVBoxLayout(this);
    GroupStatCkLBox = new QListWidget(this);
    GroupStatCkLBox->setObjectName(QStringLiteral("GroupStatCkLBox"));
    // One row: the highest channel on the left, channel 0 on the right.
    GroupStatCkLBox->setFlow(QListView::LeftToRight);
    GroupStatCkLBox->setWrapping(false);
    GroupStatCkLBox->setFixedHeight(48);
    layout->addWidget(GroupStatCkLBox);

    auto *buttons = new QHBoxLayout;
    auto make = [this, buttons](QPushButton *&b, const char *name, const char *text) {
        b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        buttons->addWidget(b);
    };
    make(Button1, "Button1", "&Set all");
    make(Button3, "Button3", "&Reset all");
    make(Button2, "Button2", "&Ok");
    make(BitBtn1, "BitBtn1", "&Cancel");
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, &TGroupStatusMask::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &TGroupStatusMask::Button3Click);
    connect(Button2, &QPushButton::clicked, this, [this] { done(1); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { done(2); });
}

void TGroupStatusMask::SetChannelCount(unsigned char count)
{
    m_channelCount = static_cast<unsigned char>(clampChannelCount(count));
}

uint16_t TGroupStatusMask::checkedMask() const
{
    return channelMaskFromChecks(checkStates(GroupStatCkLBox, m_channelCount));
}

void TGroupStatusMask::FormActivate()
{
    GroupStatCkLBox->clear();
    for (int channel = m_channelCount - 1; channel >= 0; --channel) {
        auto *item = new QListWidgetItem(QStringLiteral("chn%1").arg(channel), GroupStatCkLBox);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

void TGroupStatusMask::setAll(Qt::CheckState state)
{
    for (int k = 0; k < m_channelCount && k < GroupStatCkLBox->count(); ++k)
        GroupStatCkLBox->item(k)->setCheckState(state);
}

void TGroupStatusMask::Button1Click() { setAll(Qt::Checked); }
void TGroupStatusMask::Button3Click() { setAll(Qt::Unchecked); }

void TGroupStatusMask::showEvent(QShowEvent *event)
{
    // Every showing starts from an unchecked list: no check mark survives from one use to the next.
    FormActivate();
    ServiceDialog::showEvent(event);
}

void TGroupStatusMask::reject() { done(2); }
