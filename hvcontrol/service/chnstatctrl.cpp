// Channel status/control window.
#include "chnstatctrl.h"

#include "ui/bitlist.h"
#include "ui/formparts.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <cstdio>
#include <QVBoxLayout>

// Shows the status, event and control words of one channel as lists with an item per bit, plus two
// module words with a bit per channel, and writes edited words back. FormActivate fills the lists
// meant for editing and starts a 1000 ms timer, whose ticks refresh the lists that report state. A
// Set or Reset button passes through command() to its click handler, which hands setWord one list
// with a getter and a setter of the module. Channel words are accessed inside a ChannelScope built
// from m_channel; the module words need none.
TChnStatCtrlInfo *ChnStatCtrlInfo = nullptr;

using namespace hvcontrol;
using access::HVValue;

namespace {

// Channel status, event status and event mask: bit, then the item of each list, top to bottom. Bits 9, 8
// and 0 have no item.
struct ChannelBit {
    int bit;
    const char *status, *event, *mask;
};
// One row feeds three lists, so a bit has the same position in the status, event and mask words:
// 13 gives isTRIP, ETRIP and METRIP, each for 0x2000. The bit is stored with the item because rows
// are not consecutive: 7 follows 10.
constexpr ChannelBit kChannelBits[] = {
    {15, "isVLIM", "EVLIM", "MEVLIM"},  {14, "isCLIM", "ECLIM", "MECLIM"},   {13, "isTRIP", "ETRIP", "METRIP"},
    {12, "isEINH", "EEINH", "MEEINH"},  {11, "isVBNDs", "EVBNDs", "MEVBNDs"}, {10, "isCBNDs", "ECBNDs", "MECBNDs"},
    {7, "isCV", "ECV", "MECV"},         {6, "isCC", "ECC", "MECC"},           {5, "isEMCY", "EEMCY", "MEEMCY"},
    {4, "isRAMP", "EEOR", "MEEOR"},     {3, "isON", "EON", "MEON"},           {2, "IERR", "EIERR", "MEIERR"},
    {1, "isREG", "EREG", "MEREG"},
};

// Channel words go out at once.
HVValue wordRecord(uint16_t word) { return access::valueRecord<HVValue>(word); }

}  // namespace

TChnStatCtrlInfo::TChnStatCtrlInfo(QWidget *parent)
    : StatusControlDialog(QStringLiteral("ChnStatCtrlInfo"), QStringLiteral("Channel 0"), parent),
      Provides<ChannelStatusControlPort>(this)
{
    // The flag after the name is true for the three lists the timer refreshes and false for the
    // three that FormActivate fills for editing.
    CkLBoxStatus = bitList("CkLBoxStatus", true);
    CkLBoxEventStatus = bitList("CkLBoxEventStatus", true);
    CkLBoxEventMask = bitList("CkLBoxEventMask", false);
    for (const ChannelBit &b : kChannelBits) {
        addBitItem(CkLBoxStatus, QString::fromUtf8(b.status), b.bit);
        addBitItem(CkLBoxEventStatus, QString::fromUtf8(b.event), b.bit);
        addBitItem(CkLBoxEventMask, QString::fromUtf8(b.mask), b.bit);
    }
    CkLBoxCtrl = bitList("CkLBoxCtrl", false);
    addBitItem(CkLBoxCtrl, QStringLiteral("setEMCY"), 5);
    addBitItem(CkLBoxCtrl, QStringLiteral("setON"), 3);
    // Item k stands for channel 15 - k.
    CkLBoxMdECS = bitList("CkLBoxMdECS", true, true);
    CkLBoxMdECM = bitList("CkLBoxMdECM", false, true);
    for (int k = 0; k < 16; ++k) {
        // Label and bit use the same 15 - k, so a module word of 0x8001 concerns C15 in the first
        // item and C0 in the last. Changing one without the other would put events on the wrong
        // channel.
        addBitItem(CkLBoxMdECS, QStringLiteral("C%1").arg(15 - k), 15 - k);
        addBitItem(CkLBoxMdECM, QStringLiteral("C%1").arg(15 - k), 15 - k);
    }

    Button1 = namedButton(this, "Button1", QStringLiteral("Reset"));
    Button2 = namedButton(this, "Button2", QStringLiteral("Set"));
    Button3 = namedButton(this, "Button3", QStringLiteral("Set"));
    BtnModChnStatReset = namedButton(this, "BtnModChnStatReset", QStringLiteral("Reset"));
    Button4 = namedButton(this, "Button4", QStringLiteral("Set"));
    ToolButton1 = closeToolButton(this, "ToolButton1");

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(ToolButton1);
    auto *grid = new QGridLayout;
    grid->addWidget(captionedBox(this, QStringLiteral("Status"), {CkLBoxStatus}), 0, 0);
    grid->addWidget(captionedBox(this, QStringLiteral("EventStatus"), {CkLBoxEventStatus, Button1}), 0, 1);
    grid->addWidget(captionedBox(this, QStringLiteral("EventMask"), {CkLBoxEventMask, Button2}), 0, 2);
    grid->addWidget(captionedBox(this, QStringLiteral("Control"), {CkLBoxCtrl, Button3}), 0, 3);
    layout->addLayout(grid);
    layout->addWidget(captionedBox(this, QStringLiteral("Module.EventChannelStatus"), {CkLBoxMdECS, BtnModChnStatReset}));
    layout->addWidget(captionedBox(this, QStringLiteral("Module.EventChannelMask"), {CkLBoxMdECM, Button4}));

    // The buttons are the user's commands: they ask a module given up on as well.
    auto asCommand = [this](QPushButton *button, void (TChnStatCtrlInfo::*click)()) {
        // Both lambdas copy click, since it is a parameter of asCommand and is gone by the time a
        // button is pressed.
        connect(button, &QPushButton::clicked, this, [this, click] { command([this, click] { (this->*click)(); }); });
    };
    asCommand(Button1, &TChnStatCtrlInfo::Button1Click);
    asCommand(Button2, &TChnStatCtrlInfo::Button2Click);
    asCommand(Button3, &TChnStatCtrlInfo::Button3Click);
    asCommand(BtnModChnStatReset, &TChnStatCtrlInfo::BtnModChnStatResetClick);
    asCommand(Button4, &TChnStatCtrlInfo::Button4Click);
    connect(ToolButton1, &QToolButton::clicked, this, &TChnStatCtrlInfo::ToolButton1Click);
    ChStatTimer = addPollTimer(QStringLiteral("ChStatTimer"), 1000, [this] { OnChStatTimer(); },
                               access::DialogTimerId::ChStatTimer);
}

// SetChannel only stores the number, so it has to be called before this for the title and the
// editable lists to match the channel. Those lists are read here and not on the timer, where a
// refresh would wipe out items ticked but not yet set.
void TChnStatCtrlInfo::FormActivate()
{
    setWindowTitle(QStringLiteral("Channel %1").arg(m_channel));
    // The timer runs from here on, also while no module is shown (its ticks then read nothing).
    ChStatTimer->start();
    THVMod24f *m = module();
    if (!m)
        return;
    {
        // The getters take no channel number; the scope is what receives it. The block ends the
        // scope before the module-wide mask is read.
        ChannelScope scope(*m, m_channel);
        showWordInBitList(CkLBoxEventMask, m->GetChannelEventMask().value);
        showWordInBitList(CkLBoxCtrl, m->GetChannelControl().value);
    }
    showWordInBitList(CkLBoxMdECM, m->GetModuleEventChannelMask());
}

void TChnStatCtrlInfo::OnChStatTimer()
{
    THVMod24f *m = module();
    if (!m)
        return;
    {
        ChannelScope scope(*m, m_channel);
        showWordInBitList(CkLBoxStatus, m->GetChannelStatus().value);
        showWordInBitList(CkLBoxEventStatus, m->GetChannelEventStatus().value);
    }
    showWordInBitList(CkLBoxMdECS, m->GetModuleEventChannelStatus());
}

void TChnStatCtrlInfo::Button1Click()
{
    // Writing the events on display resets them.
    if (THVMod24f *m = module()) {
        // The scope lives to the end of the if block, so the whole setWord call, with its getter
        // and setter, runs for this channel.
        ChannelScope scope(*m, m_channel);
        setWord(CkLBoxEventStatus, [m] { return m->GetChannelEventStatus().value; },
                [m](uint16_t w) { m->SetChannelEventStatus(wordRecord(w)); });
    }
}

void TChnStatCtrlInfo::Button2Click()
{
    if (THVMod24f *m = module()) {
        ChannelScope scope(*m, m_channel);
        setWord(CkLBoxEventMask, [m] { return m->GetChannelEventMask().value; },
                [m](uint16_t w) { m->SetChannelEventMask(wordRecord(w)); });
    }
}

void TChnStatCtrlInfo::Button3Click()
{
    if (THVMod24f *m = module()) {
        ChannelScope scope(*m, m_channel);
        setWord(CkLBoxCtrl, [m] { return m->GetChannelControl().value; },
                [m](uint16_t w) { m->SetChannelControl(wordRecord(w)); });
    }
}

// No ChannelScope here: the word belongs to the module, with one bit per channel, and is passed as
// a plain uint16_t instead of an HVValue record.
void TChnStatCtrlInfo::BtnModChnStatResetClick()
{
    if (THVMod24f *m = module())
        setWord(CkLBoxMdECS, [m] { return m->GetModuleEventChannelStatus(); },
                [m](uint16_t w) { m->SetModuleEventChannelStatus(w); });
}

void TChnStatCtrlInfo::Button4Click()
{
    if (THVMod24f *m = module())
        setWord(CkLBoxMdECM, [m] { return m->GetModuleEventChannelMask(); },
                [m](uint16_t w) { m->SetModuleEventChannelMask(w); });
}
