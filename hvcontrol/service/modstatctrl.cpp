// Module status/control window.
#include "modstatctrl.h"

#include "ui/bitlist.h"
#include "ui/formparts.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

// Shows four words of a module as lists of bits and writes three of them back on request.
// Activation fills the event mask and control lists once and starts the timer; each tick then
// refreshes only status and event status, so ticks the user is still setting in the other two are
// not overwritten. The buttons take their word from the lists, and the control button ends by
// activating the window again, which shows what the module reports. The module is fetched anew for
// each action, and nothing is sent when there is none.
TModStatCtrlInfo *ModStatCtrlInfo = nullptr;

using namespace hvcontrol;

namespace {

// Position in the table is the row in the list, so a gap needs its own header entry with bit -1.
struct BitRow {
    const char *text;  // nullptr: an empty header row
    int bit;
};

// Module status, top to bottom. Row 9 is the hardware voltage limit.
constexpr BitRow kStatusRows[] = {{"isKILLena", 15}, {"isTMPgd", 14},  {"isSPLYgd", 13},   {"isMODgd", 12},
                                  {"isEVNTact", 11}, {"isSFLPgd", 10}, {"isnoRAMP", 9},    {"isnoSERR", 8},
                                  {"isIERR", 6},     {"isHwVLIMgd", 5}, {"isADJ", 0}};
// Module event status and event mask share their rows; rows 0, 3, 4, 6 and 7 are headers.
constexpr BitRow kEventRows[] = {{nullptr, -1}, {"ETMPngd", 14}, {"ESPLYngd", 13}, {nullptr, -1}, {nullptr, -1},
                                 {"ESFLPngd", 10}, {nullptr, -1}, {nullptr, -1}, {"EIERR", 6}, {"EHwVLIMngd", 5}};
constexpr BitRow kControlRows[] = {{"setKILENA", 14}, {nullptr, -1}, {"setENDN", 11}, {nullptr, -1},
                                   {nullptr, -1},     {nullptr, -1}, {"setADJ", 12}};
// One index serves three lists, so the status and event tables must both keep this item at row 9.
constexpr int kHwVoltageLimitRow = 9;
// Masks for setENDN (0x0800) and doCLEAR (0x0040); they have to match the bit numbers of those two
// items.
constexpr uint16_t kEndnBit = 1u << 11, kClearBit = 1u << 6;

template <size_t N>
void fill(QListWidget *list, const BitRow (&rows)[N], const char *prefix = "")
{
    // The prefix goes only before named rows: with "M", "EIERR" becomes "MEIERR", while headers
    // stay empty.
    for (const BitRow &r : rows)
        addBitItem(list, r.text ? QLatin1String(prefix) + QLatin1String(r.text) : QString(), r.text ? r.bit : -1);
}

}  // namespace

TModStatCtrlInfo::TModStatCtrlInfo(QWidget *parent)
    : StatusControlDialog(QStringLiteral("ModStatCtrlInfo"), QStringLiteral("Module Status / Control"), parent),
      Provides<ModuleStatusControlPort>(this)
{
    CkLBoxMdStat = bitList("CkLBoxMdStat", true);
    fill(CkLBoxMdStat, kStatusRows);
    CkLBoxMdEvntStat = bitList("CkLBoxMdEvntStat", true);
    fill(CkLBoxMdEvntStat, kEventRows);
    CkLBoxMdEvntMask = bitList("CkLBoxMdEvntMask", false);
    fill(CkLBoxMdEvntMask, kEventRows, "M");
    CkLBoxMdCtrl = bitList("CkLBoxMdCtrl", false);
    fill(CkLBoxMdCtrl, kControlRows);
    CkLBoxMdCtrl1 = bitList("CkLBoxMdCtrl1", false);
    // doCLEAR has a list of its own, but its bit belongs to the same control word as those in
    // CkLBoxMdCtrl, so both lists are always filled and read together.
    addBitItem(CkLBoxMdCtrl1, QStringLiteral("doCLEAR"), 6);

    Button1 = namedButton(this, "Button1", QStringLiteral("Reset"));
    Button2 = namedButton(this, "Button2", QStringLiteral("Set"));
    Button3 = namedButton(this, "Button3", QStringLiteral("Set"));
    ToolButton1 = closeToolButton(this, "ToolButton1");

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(ToolButton1);
    auto *grid = new QGridLayout;
    grid->addWidget(captionedBox(this, QStringLiteral("Status"), {CkLBoxMdStat}), 0, 0);
    grid->addWidget(captionedBox(this, QStringLiteral("EventStatus"), {CkLBoxMdEvntStat, Button1}), 0, 1);
    grid->addWidget(captionedBox(this, QStringLiteral("EventMask"), {CkLBoxMdEvntMask, Button2}), 0, 2);
    grid->addWidget(captionedBox(this, QStringLiteral("Control"), {CkLBoxMdCtrl, CkLBoxMdCtrl1, Button3}), 0, 3);
    layout->addLayout(grid);

    // The buttons are the user's commands: they ask a module given up on as well.
    connect(Button1, &QPushButton::clicked, this, [this] { command([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { command([this] { Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { command([this] { Button3Click(); }); });
    connect(ToolButton1, &QToolButton::clicked, this, &TModStatCtrlInfo::ToolButton1Click);
    MdStatTimer = addPollTimer(QStringLiteral("MdStatTimer"), 1000, [this] { MdStatTimerTimer(); },
                               access::DialogTimerId::MdStatTimer);
}

void TModStatCtrlInfo::shapeForModuleKind()
{
    const bool hwLimit = fromSixteenChannelWindow();
    // Outside the 16-channel window the row keeps its text but stands for no bit. This is redone
    // on each activation because the opener can change between two uses of the window.
    const int bit = hwLimit ? 5 : -1;
    setBitItem(CkLBoxMdStat, kHwVoltageLimitRow, QLatin1String(kStatusRows[kHwVoltageLimitRow].text), bit);
    setBitItem(CkLBoxMdEvntStat, kHwVoltageLimitRow, QLatin1String(kEventRows[kHwVoltageLimitRow].text), bit);
    setBitItem(CkLBoxMdEvntMask, kHwVoltageLimitRow, QStringLiteral("M") + QLatin1String(kEventRows[kHwVoltageLimitRow].text), bit);
}

void TModStatCtrlInfo::FormActivate()
{
    shapeForModuleKind();
    THVMod24f *m = module();
    if (!m)
        return;  // the timer stays off
    // Mask and control are read here and not in the timer, which would otherwise undo the user's
    // ticks every second.
    showWordInBitList(CkLBoxMdEvntMask, m->GetModuleEventMask());
    const uint16_t control = m->GetModuleControl();
    showWordInBitList(CkLBoxMdCtrl, control);
    showWordInBitList(CkLBoxMdCtrl1, control);
    MdStatTimer->start();
}

void TModStatCtrlInfo::MdStatTimerTimer()
{
    THVMod24f *m = module();
    if (!m)
        return;
    showWordInBitList(CkLBoxMdStat, m->GetGeneralStatus());
    showWordInBitList(CkLBoxMdEvntStat, m->GetModuleEventStatus());
}

void TModStatCtrlInfo::Button1Click()
{
    // The getter and setter handed to setWord must belong to the same word as the list, here the
    // event status.
    if (THVMod24f *m = module())
        setWord(CkLBoxMdEvntStat, [m] { return m->GetModuleEventStatus(); }, [m](uint16_t w) { m->SetModuleEventStatus(w); });
}

void TModStatCtrlInfo::Button2Click()
{
    if (THVMod24f *m = module())
        setWord(CkLBoxMdEvntMask, [m] { return m->GetModuleEventMask(); }, [m](uint16_t w) { m->SetModuleEventMask(w); });
}

void TModStatCtrlInfo::Button3Click()
{
    THVMod24f *m = module();
    if (!m)
        return;
    // The module needs bit 11 in every control word: the item is checked again if it was not.
    const uint16_t word = uint16_t(wordFromBitList(CkLBoxMdCtrl) | wordFromBitList(CkLBoxMdCtrl1) | kEndnBit);
    // Asked first: a module that does not answer gets nothing written and the lists show its last control word.
    const uint16_t reported = m->GetModuleControl();
    if (unanswered()) {
        showWordInBitList(CkLBoxMdCtrl, reported);
        showWordInBitList(CkLBoxMdCtrl1, reported);
        return;
    }
    showWordInBitList(CkLBoxMdCtrl, uint16_t(wordFromBitList(CkLBoxMdCtrl) | kEndnBit));
    // A clear also empties the status label of both module windows, as far as they exist,
    // whichever of them opened this one.
    if (word & kClearBit)
        for (auto id : {access::ModuleWindowId::HV690xxx, access::ModuleWindowId::HV638xxxf})
            if (access::ModuleWindowService *w = access::Services::moduleWindow(id))
                w->setStatusLabel1(QString(), Qt::black);
    m->SetModuleControl(word);
    // The result is dropped here; the lists are filled from the fresh read in FormActivate after
    // the wait.
    m->GetModuleControl();
    // Gives the module time to act on the word before it is read back. The wait blocks the calling
    // thread, so no timer of that thread runs meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    FormActivate();
}
