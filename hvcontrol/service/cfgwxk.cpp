// "Configurations of WXK" dialog.
#include "cfgwxk.h"

#include "servedmodule.h"

#include "access/ccommunication.h"
#include "access/nim2hp.h"
#include "access/nim2std.h"
#include "platform/entry/typedtext.h"
#include "platform/prompt/prompt.h"
#include "ui/entryrules.h"
#include "ui/numberentry.h"
#include "ui/timercontrol.h"

#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <climits>

using namespace hvcontrol::access;
using hvcontrol::service::servedModule;

// Edits the bit rate or the auto-start masks of the NIM module found through the device class in
// m_kind. A one-second poll reads the module into Edit1 and Edit2; for the masks these hidden
// fields only carry the numbers from which ComboBox1Change fills the check lists. Enter in Edit1
// and the Ok button both lead to enter(), which writes what differs from the module and restarts
// the poll. The poll pauses the refresh of the serving window and done() resumes it, so closing
// has to pass through done().
TCfgNIM *CfgNIM = nullptr;

namespace {

// The values are the positions in ComboBox1, so they must follow the order in which the
// constructor adds its items.
enum Item { BitRateItem = 0, MaskItem = 1 };
constexpr int kWriteSettleMs = 500;
constexpr int kMaskItems = 4;
// The position of a text is its bit number in the mask, for reading and writing alike, so
// reordering the texts would change what is sent to the module.
const char *const kMaskTexts[kMaskItems] = {"actual voltage ramp", "actual set voltage", "actual current trip",
                                            "activate auto start"};

// The kind decides which module class target() asks for; a kind in neither group has no target at
// all.
bool standardKind(unsigned kind) { return kind == 10 || kind == 13; }
bool precisionKind(unsigned kind) { return kind == 11 || kind == 12; }

// The library's pause after a configuration write, so that the module has stored the value before it is
// asked again.
void writeSettle()
{
    if (Communication && Communication->CanDelay)
        Communication->CanDelay(kWriteSettleMs);
}

// Item i gives bit i: with the first and the last item checked the result is 1 + 8 = 9. Four items
// keep it within 0 to 15.
uint8_t maskFromList(const QListWidget *list)
{
    uint8_t mask = 0;
    for (int i = 0; i < kMaskItems; ++i)
        if (list->item(i)->checkState() == Qt::Checked)  // a greyed item counts as unchecked
            mask = uint8_t(mask | 1u << i);
    return mask;
}

// Checks the items from a carrier's number; false (with the conversion error shown) when it is none.
bool listFromCarrier(QListWidget *list, const QLineEdit *carrier)
{
    // The whole int range is accepted here because only the low four bits are looked at
    // afterwards: "5" checks items 0 and 2 and unchecks 1 and 3.
    const hvcontrol::Conversion c = hvcontrol::parseInteger(carrier->text(), INT_MIN, INT_MAX);
    if (!c.ok()) {
        hvcontrol::showConversionError(c);
        return false;
    }
    const qint64 mask = qint64(*c.value);
    for (int i = 0; i < kMaskItems; ++i)
        list->item(i)->setCheckState((mask >> i) & 1 ? Qt::Checked : Qt::Unchecked);
    return true;
}

QListWidget *maskList(QWidget *parent)
{
    auto *list = new QListWidget(parent);
    for (const char *text : kMaskTexts) {
        auto *item = new QListWidgetItem(QString::fromLatin1(text), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    list->setFixedSize(145, 89);
    list->setEnabled(false);
    list->hide();
    return list;
}

}  // namespace

// When no module is served, module stays null and the functions stay empty. Calling an empty
// std::function throws, so callers test module first.
struct TCfgNIM::Target {
    THVChNIM *module = nullptr;  // channel commands and auto-start masks of both families
    bool bitRateReadable = false;  // the poll shows the bit rate (high-precision kinds only)
    std::function<uint16_t()> getBitRate;
    std::function<void(uint16_t)> setBitRate;
    std::function<uint8_t()> channelCount;
};

namespace {

// Binds the calls through the concrete family type M, so that the rest of the dialog needs no
// distinction between the families. The lambdas hold the raw pointer, so a Target is good only as
// long as the module lives; the poll and the handlers fetch a new one each time instead of storing
// it.
template <class M>
void bind(TCfgNIM::Target &t, M *m)
{
    t.module = m;
    t.getBitRate = [m] { return m->GetBitRate(); };
    t.setBitRate = [m](uint16_t v) { m->SetBitRate(v); };
    t.channelCount = [m] { return m->GetDeviceInfo().channels; };
}

}  // namespace

TCfgNIM::Target TCfgNIM::target() const
{
    Target t;
    if (!standardKind(m_kind) && !precisionKind(m_kind))
        return t;
    if (standardKind(m_kind)) {
        if (auto *m = servedModule<THVNIM2Std>(m_kind))
            bind(t, m);
    } else if (auto *m = servedModule<THVNIM2HP>(m_kind)) {
        bind(t, m);
        t.bitRateReadable = true;
    }
    return t;
}

TCfgNIM::TCfgNIM(QWidget *parent)
    : hvcontrol::ServiceDialog(QStringLiteral("CfgNIM"), QStringLiteral("Configurations of WXK"), 13, parent),
      hvcontrol::Provides<hvcontrol::NimSetupPort>(this)
{
    resize(435, 304);
    auto *grid = new QGridLayout(this);
    auto named = [this](auto *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    ComboBox1 = named(new QComboBox(this), "ComboBox1");
    ComboBox1->addItems({QStringLiteral("bit rate"), QStringLiteral("bitmask of the auto start function")});
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setMinimumWidth(377);
    Edit1 = named(new QLineEdit(QStringLiteral("Edit1"), this), "Edit1");
    Edit1->setFixedWidth(105);
    Label1 = named(new QLabel(QStringLiteral("kbit/s"), this), "Label1");
    StaticText1 = named(new QLabel(QStringLiteral("Channel A"), this), "StaticText1");
    StaticText2 = named(new QLabel(QStringLiteral("Channel B"), this), "StaticText2");
    StaticText1->hide();
    StaticText2->hide();
    CheckListBox1 = named(maskList(this), "CheckListBox1");
    CheckListBox2 = named(maskList(this), "CheckListBox2");
    // Carrier of channel B's mask between the poll and the check list; never shown.
    Edit2 = named(new QLineEdit(QStringLiteral("Edit1"), this), "Edit2");
    Edit2->hide();
    Edit2->setEnabled(false);
    Button1 = named(new QPushButton(QStringLiteral("&Cancel"), this), "Button1");
    Button2 = named(new QPushButton(QStringLiteral("&Ok"), this), "Button2");
    // An auto-default button in a dialog can be pressed by Enter, which is meant to write the
    // value typed in Edit1 here.
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);

    grid->addWidget(ComboBox1, 0, 0, 1, 3);
    grid->addWidget(StaticText1, 1, 0);
    grid->addWidget(StaticText2, 1, 2);
    grid->addWidget(Edit1, 2, 0);
    grid->addWidget(Label1, 2, 1);
    grid->addWidget(Edit2, 2, 2);
    grid->addWidget(CheckListBox1, 3, 0);
    grid->addWidget(CheckListBox2, 3, 2);
    grid->addWidget(Button1, 4, 0);
    grid->addWidget(Button2, 4, 2);

    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { guarded([this] { ComboBox1Change(); }); });
    // reject() ends in done(), so Cancel also stops the poll and resumes the paused refresh.
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button2, &QPushButton::clicked, this, &TCfgNIM::Button2Click);
    Edit1->installEventFilter(this);

    // The poll runs under the dialog's guard: while a box of its own request is open, the ticks pass by
    // instead of stacking further boxes.
    Timer1 = addPollTimer(QStringLiteral("Timer1"), 1000, [this] { Timer1Timer(); });
}

TCfgNIM::~TCfgNIM()
{
    // Edit1 is a child and is destroyed only after this destructor has run, so the filter is taken
    // off while the object is still complete.
    Edit1->removeEventFilter(this);
}

bool TCfgNIM::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Edit1 && forwardEntryKey(event, [this](int key) { Edit1KeyPress(key); }, Edit1))
        return true;
    return ServiceDialog::eventFilter(watched, event);
}

void TCfgNIM::showEvent(QShowEvent *event)
{
    ServiceDialog::showEvent(event);
    hvcontrol::markNotApplied(Edit1, false);
    hvcontrol::enableTimer(Timer1);
    Edit2->setEnabled(false);
    Edit2->hide();
    if (ComboBox1->currentIndex() < 0) {
        // Without the blocker the index change would run ComboBox1Change in the middle of the
        // showing. This branch serves the first showing, as the constructor leaves the index at
        // -1; later showings keep the item chosen last.
        const QSignalBlocker block(ComboBox1);
        ComboBox1->setCurrentIndex(BitRateItem);
        Edit1->setEnabled(true);
        Edit1->show();
    }
    if (ComboBox1->currentIndex() == BitRateItem) {
        Label1->setText(QStringLiteral("kbit/s"));
    } else {
        Label1->clear();
        Edit1->setEnabled(false);
        Edit1->hide();
        CheckListBox1->setEnabled(true);
        CheckListBox1->show();
        CheckListBox2->setEnabled(true);
        CheckListBox2->show();
        // The index has not changed, so no signal comes, yet the check lists may still hold the
        // values of an earlier showing. The handler is called directly to read and fill them
        // again.
        guarded([this] { ComboBox1Change(); });
    }
}

void TCfgNIM::done(int result)
{
    // The timer stops before the refresh is resumed, since a later tick would pause it again with
    // the dialog already closed.
    Timer1->stop();
    // The poll kept the windows' refresh stopped; it runs again once the dialog is closed, unless a
    // window itself was closed meanwhile.
    m_paused.resumeAll();
    ServiceDialog::done(result);
}

void TCfgNIM::Timer1Timer()
{
    const Target t = target();
    if (!t.module)
        return;
    // Comes after the null test, so a tick that finds no module pauses nothing.
    m_paused.pause(m_kind);
    switch (ComboBox1->currentIndex()) {
    case BitRateItem:
        hvcontrol::showModuleText(Edit1, t.bitRateReadable ? QString::number(t.getBitRate()) : QStringLiteral("Not readable!"));
        break;
    case MaskItem:
        // The mask calls act on the selected channel, so channel 2 has to be selected before its
        // mask is read. A tick updates only the carriers and leaves the check marks alone, so it
        // does not undo what the user has just checked.
        withChannel(*t.module, 1, [&] {
            hvcontrol::showModuleText(Edit1, QString::number(t.module->GetAutoStartMask()));
            if (t.channelCount() == 2) {
                t.module->SetChannel(2);
                hvcontrol::showModuleText(Edit2, QString::number(t.module->GetAutoStartMask()));
                CheckListBox2->show();
            } else {
                CheckListBox2->hide();
            }
        });
        break;
    default:
        break;
    }
}

void TCfgNIM::showItemControls(int item)
{
    if (item == BitRateItem) {
        for (QListWidget *list : {CheckListBox1, CheckListBox2}) {
            list->setEnabled(false);
            list->hide();
        }
        StaticText1->hide();
        StaticText2->hide();
        Edit1->setEnabled(true);
        Edit1->show();
        Edit2->setEnabled(false);
        Edit2->hide();
        Label1->setText(QStringLiteral("kbit/s"));
    } else if (item == MaskItem) {
        // Edit1 is only hidden here: the poll goes on writing channel A's mask into it.
        Edit1->setEnabled(false);
        Edit1->hide();
        Edit2->setEnabled(false);
        Edit2->hide();
        CheckListBox1->setEnabled(true);
        CheckListBox1->show();
        StaticText1->show();
    }
}

void TCfgNIM::ComboBox1Change()
{
    // A text typed for the item left is given up: the fields show the new item's values.
    platform::takeAsProgramText(Edit1);
    platform::takeAsProgramText(Edit2);
    // Reads the module at once instead of waiting up to a second for the next tick, because
    // listFromCarrier below needs the new item's numbers in the fields.
    Timer1Timer();
    const int item = ComboBox1->currentIndex();
    showItemControls(item);
    if (item != MaskItem)
        return;
    if (!listFromCarrier(CheckListBox1, Edit1))
        return;
    const Target t = target();
    // showItemControls does not touch channel B's controls for the mask item; they are settled
    // here, where the channel count is known.
    if (!t.module || t.channelCount() != 2) {
        CheckListBox2->setEnabled(false);
        CheckListBox2->hide();
        StaticText2->hide();
        return;
    }
    CheckListBox2->setEnabled(true);
    CheckListBox2->show();
    StaticText2->show();
    listFromCarrier(CheckListBox2, Edit2);
}

// False means only that the text was no number. An unchanged rate and a refused one both return
// true, so enter() carries on and restarts the poll.
bool TCfgNIM::enterBitRate(const Target &t)
{
    const hvcontrol::Conversion c = hvcontrol::parseInteger(Edit1->text(), INT_MIN, INT_MAX);
    if (!c.ok()) {
        hvcontrol::showConversionError(c);
        return false;
    }
    const qint64 v = qint64(*c.value);
    if (v == t.getBitRate())
        return true;
    // The value is tested before it is narrowed to 16 bits, where 70000 would turn into 4464.
    if (hvcontrol::service::allowedBitRate(v)) {
        t.setBitRate(uint16_t(v));
        writeSettle();
    } else {
        hvcontrol::service::refuseBitRate();
    }
    // Shows what the module reports, after a write as well as after a refusal, so the field does
    // not keep a rate the module has not taken.
    Edit1->setText(QString::number(t.getBitRate()));
    repaint();
    return true;
}

// Each mask is compared with the module's own first, which spares the write and its 500 ms pause
// when nothing changed; with both masks changed the pause comes twice.
void TCfgNIM::enterMasks(const Target &t)
{
    withChannel(*t.module, 1, [&] {
        const uint8_t maskA = maskFromList(CheckListBox1);
        if (t.module->GetAutoStartMask() != maskA) {
            t.module->SetAutoStartMask(maskA);
            writeSettle();
        }
        if (t.channelCount() == 2) {
            const uint8_t maskB = maskFromList(CheckListBox2);
            // Has to precede both the comparison and the write, which would otherwise go to
            // channel 1.
            t.module->SetChannel(2);
            if (t.module->GetAutoStartMask() != maskB) {
                t.module->SetAutoStartMask(maskB);
                writeSettle();
            }
        }
    });
}

void TCfgNIM::Edit1KeyPress(int key)
{
    // 13 is the carriage return of the Enter key. After any other key the poll stays off until
    // enter() succeeds or the dialog is shown again.
    if (key != 13) {
        Timer1->stop();
        return;
    }
    enter();
}

bool TCfgNIM::enter()
{
    const Target t = target();
    if (t.module) {
        switch (ComboBox1->currentIndex()) {
        case BitRateItem:
            // Returning here skips the restart below, so a poll stopped by typing stays off and
            // the faulty text remains for correction.
            if (!enterBitRate(t))
                return false;
            break;
        case MaskItem:
            enterMasks(t);
            break;
        default:
            break;
        }
    }
    hvcontrol::enableTimer(Timer1);
    return true;
}

void TCfgNIM::Button2Click()
{
    // A text that is no number ends the handling, as with Enter: the dialog stays open to correct it. So does a
    // value the module did not take, marked in its field.
    bool entered = false;
    // Both conditions are needed, since entered alone reports whether the text was a number.
    // Closing a visible dialog leads through reject() to done(), where the poll is stopped and the
    // refresh resumed.
    if (applyEntry(Edit1, [this, &entered] { entered = enter(); }) && entered)
        close();
}
