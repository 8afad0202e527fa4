// Group status mask dialog.
#include "groupstatmask.h"

#include "ui/bitlist.h"
#include "ui/formparts.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// Shows one check box per channel and offers the checks as a bit mask; Ok ends the dialog with
// result 1, Cancel with 2. SetChannelCount has to come before the showing, because showEvent
// rebuilds the list from that count. The rebuilt list is unchecked, so checkedMask must be read
// before the dialog is shown again.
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
    Button1 = namedButton(this, "Button1", QStringLiteral("&Set all"));
    Button3 = namedButton(this, "Button3", QStringLiteral("&Reset all"));
    Button2 = namedButton(this, "Button2", QStringLiteral("&Ok"));
    BitBtn1 = namedButton(this, "BitBtn1", QStringLiteral("&Cancel"));
    for (QPushButton *b : {Button1, Button3, Button2, BitBtn1})
        buttons->addWidget(b);
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, &TGroupStatusMask::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &TGroupStatusMask::Button3Click);
    connect(Button2, &QPushButton::clicked, this, [this] { done(1); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { done(2); });
}

void TGroupStatusMask::SetChannelCount(unsigned char count)
{
    // Only stores the count; a list already on display keeps its rows until FormActivate runs
    // again.
    m_channelCount = static_cast<unsigned char>(clampChannelCount(count));
}

uint16_t TGroupStatusMask::checkedMask() const
{
    return channelMaskFromChecks(checkStates(GroupStatCkLBox, m_channelCount));
}

void TGroupStatusMask::FormActivate()
{
    GroupStatCkLBox->clear();
    // Counts down so that the highest channel becomes row 0: a count of 3 gives chn2, chn1, chn0.
    // A count of 0 leaves the list empty.
    for (int channel = m_channelCount - 1; channel >= 0; --channel) {
        auto *item = new QListWidgetItem(QStringLiteral("chn%1").arg(channel), GroupStatCkLBox);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

void TGroupStatusMask::setAll(Qt::CheckState state)
{
    // Both limits are needed, as the count may have been changed since the rows were built.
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

// Leaving the dialog by Escape thus gives the same result as Cancel, not QDialog's usual 0.
void TGroupStatusMask::reject() { done(2); }
