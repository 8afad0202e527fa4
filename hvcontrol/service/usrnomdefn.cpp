// "Definition of the user for the nominal values" dialog.
#include "usrnomdefn.h"

#include "access/nmt.h"
#include "platform/prompt/prompt.h"
#include "ui/numberentry.h"
#include "ui/resolution.h"
#include "platform/support/paths.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <cmath>

using namespace hvcontrol::access;

// Shows and edits the nominal voltage and current of each channel of one module through an indexed
// value table. An index list file names four value families; for each, the module holds a base
// index in a word, and the value itself lies at that base plus a stride per channel. Activation
// first moves the module object to the service identifier, then fills both lists and m_values, and
// the factory values kept there limit what a later write accepts. After a write or a refresh the
// lists are read again from the module. FormClose must undo the identifier switch before the
// module is used elsewhere.
TuserDefinition *userDefinition = nullptr;

namespace {

constexpr uint16_t kServiceIdentifier = 0x3F8;
// Distance between the indexes of neighbouring channels within one family: with a base of 1000,
// channel 3 lies at 1000 + 3 * 56 = 1168.
constexpr uint16_t kChannelStride = 56;
// The order must follow enum Family: loadIndexList stores m_index by position here, and
// familyIndex picks the entry by the enum value.
const char *const kFamilyNames[4] = {"FVNominal0", "FINominal0", "UVNominal0", "UINominal0"};
// The text on SelBtn is the only record of the selection mode and names the mode a click leads to.
// While it shows kMulti, the user list is therefore in single selection.
const QString kMulti = QStringLiteral("&Multi selection");
const QString kSingle = QStringLiteral("&Single selection");

// The cast matters where char is signed: a Latin-1 byte from 0x80 up would otherwise be negative
// and count as blank.
bool blankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

// Leading decimal digits as a 16-bit number (wrapping as the stored word does); 0 without digits.
uint16_t leadingDecimal16(const QByteArray &text)
{
    uint16_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // Cutting to 16 bits at each digit gives the number modulo 65536: "65537" goes from 6553
        // to 65537 and is kept as 1.
        v = uint16_t(v * 10 + (c - '0'));
    }
    return v;
}

uint32_t leadingDecimal32(const QString &text)
{
    uint32_t v = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        v = v * 10 + uint32_t(c.unicode() - '0');
    }
    return v;
}

// Fifteen digits show a widened float with its binary remainder: 0.1f reads 0.100000001490116.
// Voltages are shown this way; currents pass through shownCurrent first.
QString generalText(double v) { return QString::number(v, 'g', 15); }

// The current as the dialog shows it: rounded to five decimal places.
double shownCurrent(float v) { return std::round(double(v) * 1e5) / 1e5; }

// The padding keeps the prefix of a list item at a fixed width, which itemVoltage and itemCurrent
// count on.
QString twoDigits(unsigned n) { return n < 10 ? QStringLiteral("0%1").arg(n) : QString::number(n); }

// Channel 3 with 1500 and 0.01 gives "VNom03 1500    INom03 0.01". The click handlers cut the
// numbers back out of this text, so a change of layout must be made in itemVoltage and itemCurrent
// too.
QString itemText(unsigned channel, float voltage, float current)
{
    return QStringLiteral("VNom") + twoDigits(channel) + QLatin1Char(' ') + generalText(double(voltage)) +
           QStringLiteral("    INom") + twoDigits(channel) + QLatin1Char(' ') + generalText(shownCurrent(current));
}

// Voltage and current texts of a list item.
QString itemVoltage(const QString &item)
{
    // "VNom03 " takes 7 characters, so the voltage starts at 7. In "VNom03 1500    INom03 0.01"
    // the separator is at 11, which leaves 4 characters, "1500". The test against 7 also catches
    // -1, the result when the separator is absent.
    const int end = item.indexOf(QStringLiteral("    INom"));
    return end < 7 ? QString() : item.mid(7, end - 7);
}

QString itemCurrent(const QString &item)
{
    const int i = item.indexOf(QStringLiteral("INom"));
    return i < 0 ? QString() : item.mid(i + 7, 100);
}

// Whether a typed user value fits its channel: from 0 up to the factory value, in the factory value's
// polarity (compared as the single-precision values the module holds).
bool withinFactory(float typed, float factory)
{
    // A factory value of -3000 accepts -3000 to 0, one of 3000 accepts 0 to 3000, and one of 0
    // accepts only 0. NaN fails the comparisons and is refused.
    return factory < 0 ? typed >= factory && typed <= 0 : typed >= 0 && typed <= factory;
}

hvcontrol::AllowedRange factoryRange(float factory, const QString &unit)
{
    // min and max put the limits in ascending order for either polarity: -3000 gives -3000 to 0.
    return {std::min(0.0, double(factory)), std::max(0.0, double(factory)), unit};
}

}  // namespace

std::vector<Addrs> parseIndexList(const QByteArray &text)
{
    std::vector<Addrs> out;
    qsizetype pos = 0;
    while (pos < text.size()) {
        // One piece: up to 127 characters, ending after a line end.
        qsizetype end = pos;
        // The line end counts towards the 127 characters. The rest of a longer line becomes a
        // piece of its own and is parsed as a separate entry.
        while (end < text.size() && end - pos < 127) {
            if (text[end++] == '\n')
                break;
        }
        QByteArray piece = text.mid(pos, end - pos);
        pos = end;
        qsizetype start = 0;
        // A tab counts as blank here, so a line that starts with one loses it: "<TAB>12" becomes
        // "12" and yields index 12 with an empty name.
        while (start < piece.size() && blankOrControl(piece[start]))
            ++start;
        piece = piece.mid(start);
        if (piece.isEmpty())
            continue;
        Addrs entry;
        const qsizetype tab = piece.indexOf('\t');
        QByteArray number = piece;
        if (tab >= 0) {
            // Blanks between the name and the tab stay in the name, and FindIndex compares
            // exactly, so such an entry is not found under the bare name.
            entry.name = QString::fromLatin1(piece.left(tab));
            number = piece.mid(tab + 1);
        }
        qsizetype a = 0, b = number.size();
        while (a < b && blankOrControl(number[a]))
            ++a;
        while (b > a && blankOrControl(number[b - 1]))
            --b;
        entry.index = leadingDecimal16(number.mid(a, b - a));
        out.push_back(entry);
    }
    return out;
}

TuserDefinition::TuserDefinition(QWidget *parent)
    : hvcontrol::ServiceDialogOf<THVMod24f>(QStringLiteral("userDefinition"),
                                            QStringLiteral("Definition of the user for the nominal values"), 0, parent)
{
    auto *grid = new QGridLayout(this);
    auto named = [this](QWidget *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    ChnEdt = new QLineEdit(QStringLiteral("0"), this);
    named(ChnEdt, "ChnEdt");
    ChnUpDwn = new QSpinBox(this);
    named(ChnUpDwn, "ChnUpDwn");
    ChnUpDwn->setRange(0, 15);
    ChnUpDwn->setWrapping(false);
    // The spin box only feeds the edit; FormActivate and Button1Click take the channel from the
    // edit's text. The spin box's maximum doubles as the highest channel number of the module.
    connect(ChnUpDwn, &QSpinBox::valueChanged, this, [this](int v) { ChnEdt->setText(QString::number(v)); });
    grid->addWidget(new QLabel(QStringLiteral("Channel  "), this), 0, 0);
    grid->addWidget(ChnEdt, 0, 1);
    grid->addWidget(ChnUpDwn, 0, 2);

    auto *st1 = new QLabel(QStringLiteral("Hardware nominal voltage"), this);
    named(st1, "StaticText1");
    HwNomVltgEdt = new QLineEdit(this);
    named(HwNomVltgEdt, "HwNomVltgEdt");
    HwNomVltgEdt->setEnabled(false);
    auto *st2 = new QLabel(QStringLiteral("Hardware nominal current"), this);
    named(st2, "StaticText2");
    HwNomCrntEdt = new QLineEdit(this);
    named(HwNomCrntEdt, "HwNomCrntEdt");
    HwNomCrntEdt->setEnabled(false);
    grid->addWidget(st1, 1, 0);
    grid->addWidget(HwNomVltgEdt, 1, 1);
    grid->addWidget(st2, 2, 0);
    grid->addWidget(HwNomCrntEdt, 2, 1);

    SwNomVltgEdt = new QLineEdit(QStringLiteral("SwNomV"), this);
    named(SwNomVltgEdt, "SwNomVltgEdt");
    SwNomCrntEdt = new QLineEdit(this);
    named(SwNomCrntEdt, "SwNomCrntEdt");
    grid->addWidget(new QLabel(QStringLiteral("Virtual nominal voltage  "), this), 3, 0);
    grid->addWidget(SwNomVltgEdt, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Virtual nominal current   "), this), 4, 0);
    grid->addWidget(SwNomCrntEdt, 4, 1);

    Button1 = new QPushButton(QStringLiteral("User &settings"), this);
    named(Button1, "Button1");
    grid->addWidget(Button1, 5, 1);

    Label2 = new QLabel(QStringLiteral("Factory settings"), this);
    named(Label2, "Label2");
    FactListBox = new QListWidget(this);
    named(FactListBox, "FactListBox");
    Label1 = new QLabel(QStringLiteral("User settings"), this);
    named(Label1, "Label1");
    UserListBox = new QListWidget(this);
    named(UserListBox, "UserListBox");
    grid->addWidget(Label2, 6, 0);
    grid->addWidget(FactListBox, 7, 0);
    grid->addWidget(Label1, 6, 1);
    grid->addWidget(UserListBox, 7, 1);

    RfrBtn = new QPushButton(QStringLiteral("&Refresh"), this);
    named(RfrBtn, "RfrBtn");
    SelBtn = new QPushButton(kMulti, this);
    named(SelBtn, "SelBtn");
    Button2 = new QPushButton(QStringLiteral("&Restart && Close"), this);
    named(Button2, "Button2");
    grid->addWidget(RfrBtn, 8, 0);
    grid->addWidget(SelBtn, 8, 1);
    grid->addWidget(Button2, 8, 2);

    // itemClicked comes from the mouse only. The setCurrentRow calls in the two handlers do not
    // raise it, so the lists can follow each other without a loop. Handlers that talk to the
    // module run through command(); those that touch only widgets are connected directly.
    connect(UserListBox, &QListWidget::itemClicked, this, [this] { UserListBoxClick(); });
    connect(FactListBox, &QListWidget::itemClicked, this, [this] { FactListBoxClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { command([this] { Button1Click(); }); });
    connect(RfrBtn, &QPushButton::clicked, this, [this] { command([this] { RfrBtnClick(); }); });
    connect(SelBtn, &QPushButton::clicked, this, &TuserDefinition::SelBtnClick);
    connect(Button2, &QPushButton::clicked, this, [this] { command([this] { Button2Click(); }); });

    loadIndexList();
}

// After a normal close m_switched is already false and the call does nothing. The list boxes
// FormClose clears still exist here, since QWidget deletes its children in its own destructor,
// which runs later.
TuserDefinition::~TuserDefinition()
{
    // Program end with the dialog open: the module object answers under its own identifier again.
    FormClose();
}

void TuserDefinition::loadIndexList()
{
    QFile file(platform::resolvePath(QDir::currentPath(), QStringLiteral("cfg/IndexList.txt")));
    m_indexList.clear();
    m_indexListInstalled = file.open(QIODevice::ReadOnly);
    if (m_indexListInstalled)
        m_indexList = parseIndexList(file.readAll());
    m_indexesComplete = true;
    for (int f = 0; f < 4; ++f) {
        const QString name = QString::fromLatin1(kFamilyNames[f]);
        m_index[f] = FindIndex(name);
        // Presence is tested apart from FindIndex because its 0 can mean either a missing name or
        // an entry whose index is 0.
        const bool present = std::any_of(m_indexList.begin(), m_indexList.end(),
                                         [&](const Addrs &a) { return a.name == name; });
        m_indexesComplete = m_indexesComplete && present;
    }
}

uint16_t TuserDefinition::FindIndex(const QString &name) const
{
    for (const Addrs &a : m_indexList)
        if (a.name == name)
            return a.index;
    return 0;
}

bool TuserDefinition::readIndexed(uint8_t sub, uint16_t idWord, uint16_t index, CanMsg &answer)
{
    THVMod24f *m = GetModule();
    // The lowest bit is left out of the comparison, so 0x3F8 and 0x3F9 count as the same module.
    // For any other identifier no request is sent.
    if (!m || (idWord & ~uint16_t(1)) != (m->GetIdentifier() & ~uint16_t(1)))
        return false;
    // The index travels high byte first. Sub-index 4 asks for a float and 5 for a word, so the
    // expected length is the four echoed bytes plus 4 or 2, that is 8 or 6.
    answer = CanMsg{4, {objset::UserNominal, sub, uint8_t(index >> 8), uint8_t(index)}};
    TimeText time;
    // The answer must echo sub-index and index: an answer for another index is no answer.
    return m->requestOnce(ReadPage1, answer, time, DrainFor::Self, sub == 4 ? 8 : 6, [](const CanMsg &rq, const CanMsg &a) {
        return a.data[1] == rq.data[1] && a.data[2] == rq.data[2] && a.data[3] == rq.data[3];
    });
}

// The record changes only when an answer came. A returned 0 may be a real value, so a caller that
// must tell the difference has to pass ok.
uint16_t TuserDefinition::ReadIndexedWord(IndexedValue &record, uint16_t idWord, uint16_t index, bool *ok)
{
    CanMsg msg{};
    const bool answered = readIndexed(5, idWord, index, msg);
    uint16_t word = 0;
    if (answered) {
        word = uint16_t(msg.data[4] << 8 | msg.data[5]);
        record.word = word;
    }
    if (ok)
        *ok = answered;
    return word;
}

float TuserDefinition::ReadIndexedFloat(IndexedValue &record, uint16_t idWord, uint16_t index, bool *ok)
{
    CanMsg msg{};
    const bool answered = readIndexed(4, idWord, index, msg);
    float value = 0;
    if (answered) {
        // The four bytes are the bit pattern of a single-precision number, high byte first, the
        // same order WriteIndexedFloat sends.
        value = objset::bitsToFloat(uint32_t(msg.data[4]) << 24 | uint32_t(msg.data[5]) << 16 |
                                    uint32_t(msg.data[6]) << 8 | msg.data[7]);
        record.value = value;
    }
    if (ok)
        *ok = answered;
    return value;
}

void TuserDefinition::WriteIndexedFloat(IndexedValue &record, uint16_t idWord, uint16_t index, float value)
{
    THVMod24f *m = GetModule();
    if (!m || (idWord & ~uint16_t(1)) != (m->GetIdentifier() & ~uint16_t(1)))
        return;
    uint16_t scratchId = 0;
    CanMsg scratch{};
    m->DrainStatusFrames(nullptr, scratchId, scratch);
    // For example 1500 has the bits 0x44BB8000 and goes out as 44 BB 80 00 after the four header
    // bytes.
    const uint32_t bits = objset::floatToBits(value);
    const CanMsg msg{8, {objset::UserNominal, 4, uint8_t(index >> 8), uint8_t(index), uint8_t(bits >> 24),
                         uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)}};
    m->send(WritePage1, msg);
    // This is the value sent, not one the module confirmed; what the module took is seen only when
    // the lists are read again.
    record.value = value;
}

uint16_t TuserDefinition::moduleIdWord() const
{
    THVMod24f *m = GetModule();
    return m ? m->GetIdentifier() : 0;
}

// The base word is requested anew on every call. If that fails the result is just the channel
// offset, for example 168 for channel 3, so ok must be checked before the index is used for a
// write.
uint16_t TuserDefinition::familyIndex(Family f, unsigned channel, bool *ok)
{
    const uint16_t base = ReadIndexedWord(m_record, moduleIdWord(), m_index[f], ok);
    return uint16_t(base + kChannelStride * channel);
}

// Each value costs two requests, the base word and then the float. ok needs both, because a float
// read after a failed base word comes from an index built on 0.
float TuserDefinition::readFamily(Family f, unsigned channel, bool *ok)
{
    bool baseOk = false, valueOk = false;
    const uint16_t index = familyIndex(f, channel, &baseOk);
    const float v = ReadIndexedFloat(m_record, moduleIdWord(), index, &valueOk);
    if (ok)
        *ok = baseOk && valueOk;
    return v;
}

void TuserDefinition::writeFamily(Family f, unsigned channel, float value)
{
    bool baseOk = false;
    const uint16_t index = familyIndex(f, channel, &baseOk);
    // Without the base word the index would be a guess: write nothing.
    if (baseOk)
        WriteIndexedFloat(m_record, moduleIdWord(), index, value);
}

void TuserDefinition::showEvent(QShowEvent *event)
{
    ServiceDialogOf<THVMod24f>::showEvent(event);
    // Activation runs once the dialog has painted, as the form's activation does. The user opened the dialog for
    // this module: its reads are the user's command.
    QTimer::singleShot(0, this, [this] { command([this] { FormActivate(true); }); });
}

// With true it switches the module to the service identifier and sets up the form; with false it
// only reads again, as after a write or a refresh. The lists must be empty on entry because
// fillLists appends.
void TuserDefinition::FormActivate(bool realActivation)
{
    THVMod24f *m = GetModule();
    if (!m)
        return;
    if (realActivation) {
        const HVDeviceInfo info = m->GetDeviceInfo();
        m_serial = QString::fromLatin1(info.serial);
        // A device that reports 0 channels is still treated as having one, so the maximum never
        // becomes negative.
        ChnUpDwn->setMaximum(info.channels > 0 ? info.channels - 1 : 0);
        // Saved once per switch: a second activation without a close in between would otherwise
        // store the service identifier as the one to return to.
        if (!m_switched) {
            m_savedIdentifier = m->moduleIdentifier();
            m_switched = true;
        }
        m->SetIdentifier(kServiceIdentifier);
        // Only the low 24 bits of the serial number are sent, high byte first: 471234 is 0x0730C2
        // and goes as 07 30 C2.
        const uint32_t serial = leadingDecimal32(m_serial);
        TNmt::SendCommand({6, 0xE0, 0x04, 0x00, uint8_t(serial >> 16), uint8_t(serial >> 8), uint8_t(serial)});
        setWindowTitle(QStringLiteral("User definitions of the nominal values for the device ") + m_serial);
    }
    // The module may be cleared during the wait, so it is asked for again and m is not used beyond
    // this point.
    settle(500);
    if (!GetModule())
        return;
    // Text that is no number gives 0, so channel 0 is shown.
    const unsigned c = unsigned(ChnEdt->text().trimmed().toUInt());
    HwNomVltgEdt->setText(generalText(double(readFamily(FactoryV, c))));
    HwNomCrntEdt->setText(generalText(shownCurrent(readFamily(FactoryI, c))));
    fillLists();
    // Only the first filling presets the edits from channel 0. Later fillings leave the numbers
    // the user typed in place.
    if (realActivation && UserListBox->count() > 0) {
        UserListBox->setCurrentRow(0);
        FactListBox->setCurrentRow(0);
        SwNomVltgEdt->setText(itemVoltage(UserListBox->item(0)->text()));
        SwNomCrntEdt->setText(itemCurrent(UserListBox->item(0)->text()));
    }
}

// Row n of both lists is channel n, which the click handlers and Button1Click rely on. Each
// channel takes four values of two requests each, so 16 channels make 128 requests.
void TuserDefinition::fillLists()
{
    const unsigned count = unsigned(ChnUpDwn->maximum()) + 1;
    // All entries start as unread. If the module goes away during the loop, the remaining channels
    // keep false flags, and writeChannels then writes nothing to them.
    m_values.assign(count, {});
    for (unsigned n = 0; n < count && GetModule(); ++n) {
        ChannelValues &v = m_values[n];
        v.factoryV = readFamily(FactoryV, n, &v.factoryVRead);
        v.factoryI = readFamily(FactoryI, n, &v.factoryIRead);
        FactListBox->addItem(itemText(n, v.factoryV, v.factoryI));
        v.userV = readFamily(UserV, n);
        v.userI = readFamily(UserI, n);
        UserListBox->addItem(itemText(n, v.userV, v.userI));
    }
}

void TuserDefinition::UserListBoxClick()
{
    const int row = UserListBox->currentRow();
    if (row < 0)
        return;
    FactListBox->setCurrentRow(row);
    ChnEdt->setText(QString::number(row));
    SwNomVltgEdt->setText(itemVoltage(UserListBox->item(row)->text()));
    SwNomCrntEdt->setText(itemCurrent(UserListBox->item(row)->text()));
}

// Unlike a click in the user list, this leaves the two virtual value edits alone, so typed numbers
// survive the choice of another channel.
void TuserDefinition::FactListBoxClick()
{
    const int row = FactListBox->currentRow();
    if (row < 0)
        return;
    UserListBox->setCurrentRow(row);
    ChnEdt->setText(QString::number(row));
}

bool TuserDefinition::writeChannels(const std::vector<unsigned> &channels)
{
    // Both values are read as the module windows read a typed number; a text that is none, or a value
    // outside a channel's factory range, writes nothing at all.
    QString voltageText, currentText;
    const std::optional<double> voltageTyped = hvcontrol::typedNumber(SwNomVltgEdt->text(), &voltageText);
    if (!voltageTyped)
        return false;
    const std::optional<double> currentTyped = hvcontrol::typedNumber(SwNomCrntEdt->text(), &currentText);
    if (!currentTyped)
        return false;
    const float voltage = float(*voltageTyped), current = float(*currentTyped);
    // Checking is finished for all channels before the first write. With factory voltages of 3000
    // and 2000 on channels 0 and 1, a typed 2500 is refused at channel 1 and channel 0 stays
    // untouched too.
    std::vector<unsigned> targets;
    for (unsigned c : channels) {
        // A channel number typed beyond the module's last channel is passed over without a
        // message.
        if (c >= m_values.size())
            continue;
        const ChannelValues &v = m_values[c];
        if (v.factoryVRead && !withinFactory(voltage, v.factoryV)) {
            hvcontrol::rejectValue(voltageText, factoryRange(v.factoryV, QStringLiteral("V")));
            return false;
        }
        // The limit is the rounded current the dialog shows. A factory value of 0.01999998 appears
        // as 0.02, and typing 0.02 would be refused against the unrounded number.
        const float factoryI = float(shownCurrent(v.factoryI));
        if (v.factoryIRead && !withinFactory(current, factoryI)) {
            hvcontrol::rejectValue(currentText, factoryRange(factoryI, QStringLiteral("A")));
            return false;
        }
        targets.push_back(c);
    }
    // A factory value that was not read limits nothing: that value of the channel is not written.
    for (unsigned c : targets) {
        if (m_values[c].factoryVRead) {
            writeFamily(UserV, c, voltage);
            // A write awaits no answer, so this pause is what separates it from the next request.
            settle(500);
        }
        if (m_values[c].factoryIRead) {
            writeFamily(UserI, c, current);
            settle(500);
        }
    }
    return true;
}

void TuserDefinition::Button1Click()
{
    if (!GetModule())
        return;
    // Which indexes a module's table uses is known only from the list: without it nothing is written.
    if (!m_indexesComplete) {
        platform::messageBox(m_indexListInstalled
                                 ? QStringLiteral("The index list cfg\\IndexList.txt does not name FVNominal0, "
                                                  "FINominal0, UVNominal0 and UINominal0: no user values are written.")
                                 : QStringLiteral("No index list is installed (cfg\\IndexList.txt): the indexes of "
                                                  "the module's nominal values are not known, so no user values are "
                                                  "written."),
                             QStringLiteral("Error"), platform::Ok, platform::PromptIcon::Error);
        return;
    }
    std::vector<unsigned> channels;
    // Single selection: the channel comes from the edit, not from the list row, but a current row
    // in the factory list is required. In multi selection the selected rows are the channels.
    if (SelBtn->text() == kMulti) {
        if (FactListBox->currentRow() >= 0)
            channels.push_back(unsigned(ChnEdt->text().trimmed().toUInt()));
    } else {
        for (int n = 0; n <= ChnUpDwn->maximum() && n < UserListBox->count(); ++n)
            if (UserListBox->item(n)->isSelected())
                channels.push_back(unsigned(n));
    }
    // With no channel chosen nothing is written, yet the lists are still read again. A refused
    // value returns here and leaves lists and selection as they were.
    if (!channels.empty() && !writeChannels(channels))
        return;
    // Kept because clearing the lists loses the current row; it is set again after the refill if
    // that row still exists.
    const int row = UserListBox->currentRow();
    FactListBox->clear();
    UserListBox->clear();
    FormActivate(false);
    if (row >= 0 && row < UserListBox->count()) {
        UserListBox->setCurrentRow(row);
        FactListBox->setCurrentRow(row);
    }
}

void TuserDefinition::RfrBtnClick()
{
    FactListBox->clear();
    UserListBox->clear();
    FormActivate(false);
    UserListBox->clearSelection();
    FactListBox->clearSelection();
}

void TuserDefinition::SelBtnClick()
{
    if (SelBtn->text() == kMulti) {
        SelBtn->setText(kSingle);
        // Only the user list changes its mode, since it alone supplies the channels of a multiple
        // write.
        UserListBox->setSelectionMode(QAbstractItemView::MultiSelection);
    } else {
        SelBtn->setText(kMulti);
        UserListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    }
}

void TuserDefinition::Button2Click()
{
    TNmt::SendCommand({1, 0xC8});
    TNmt::SendCommand({1, 0xD0});
    // The wait comes before close() because closing runs done() and FormClose, which send a
    // further command and switch the identifier back.
    settle(5000);
    close();
}

// accept(), reject() and close() of a QDialog all end here, so the identifier is restored
// whichever way the dialog is left.
void TuserDefinition::done(int result)
{
    FormClose();
    ServiceDialogOf<THVMod24f>::done(result);
}

void TuserDefinition::moduleCleared()
{
    // The object is gone: there is nothing to switch back.
    m_switched = false;
    ServiceDialogOf<THVMod24f>::moduleCleared();
}

void TuserDefinition::FormClose()
{
    // done() and the destructor can both get here; the flag lets only the first call after a
    // switch act. Resetting it also makes the next activation save the identifier afresh.
    if (!m_switched)
        return;
    THVMod24f *m = GetModule();
    if (m) {
        TNmt::SendCommand({2, 0xE0, uint8_t(m->GetDeviceClass() == 20 ? 0x04 : 0x00)});
        m->SetIdentifier(m_savedIdentifier);
    }
    m_switched = false;
    FactListBox->clear();
    UserListBox->clear();
}
