/*
 * Sends a crate unit its new identifiers and address over CAN and asks the unit for its device
 * number. SetDevice has to fill the fields before the dialog is shown, because the show event runs
 * FormActivate, which uses SUB_ID as the identifier of its request. Values live as text in the
 * display in force, and the caption of HD is the only record of whether that is hexadecimal or
 * decimal; readField and writeField both consult it. The two send buttons check what they use
 * before a frame goes out, and closing a visible dialog sends a last frame.
 */
#include "idtnmt.h"

#include "cratebox.h"

#include "access/ccommunication.h"
#include "access/hvframes.h"
#include "access/services.h"

#include "platform/prompt/prompt.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

TDBTNMT *DBTNMT = nullptr;

using namespace hvcontrol::access;

namespace {
constexpr uint16_t kNmtId = 0;
constexpr uint16_t kDbtId = 0x7E8;
constexpr uint16_t kAddressId = 0x7EA;
// Highest 11-bit CAN identifier; the limit also keeps a value clear of the line number that
// lineWord puts in bits 12 to 15.
constexpr unsigned kMaxIdentifier = 0x7FF;
constexpr unsigned kMaxAddress = 0xFF;

uint16_t lineWord(uint16_t id) { return uint16_t((Services::canLine() & 0x0F) << 12 | id); }

// Sends one frame whose length is the number of bytes listed, and does nothing while the access
// layer or its write function is missing. A classic CAN frame holds at most eight data bytes,
// which the frame of Button1Click uses in full.
void write2Can(uint16_t id, std::initializer_list<uint8_t> bytes)
{
    if (!Communication || !Communication->Write2Can)
        return;
    CanMsg msg{};
    msg.len = uint8_t(bytes.size());
    int i = 0;
    for (uint8_t b : bytes)
        msg.data[i++] = b;
    TimeText time;
    presetTime(time);
    Communication->Write2Can(lineWord(id), &msg, time);
}

// Hexadecimal digits after the leading character, up to the first character that is none.
unsigned listValue(const QString &text)
{
    unsigned v = 0;
    // Starts at 1 because the crate list's texts begin with a blank: " 7e8" gives 0x7E8. A text
    // without that blank would lose its first digit.
    for (int i = 1; i < text.size(); ++i) {
        const int d = QStringLiteral("0123456789abcdef").indexOf(text.at(i).toLower());
        if (d < 0)
            break;
        // The mask keeps the last four digits, so " 12345" gives 0x2345.
        v = ((v << 4) | unsigned(d)) & 0xFFFF;
    }
    return v;
}

QLineEdit *field(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

QLabel *unitLabel(QWidget *parent, const char *name)
{
    auto *l = new QLabel(QStringLiteral("h"), parent);
    l->setObjectName(QLatin1String(name));
    return l;
}
}  // namespace

TDBTNMT::TDBTNMT(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DBTNMT"));
    setWindowTitle(QStringLiteral("ID distribution service DBT / Network management service NMT"));
    Device_ID = field(this, "Device_ID");
    Device_ID->setReadOnly(true);
    Address = field(this, "Address");
    SUB_ID = field(this, "SUB_ID");
    EMCY_ID = field(this, "EMCY_ID");
    Label1 = unitLabel(this, "Label1");
    Label2 = unitLabel(this, "Label2");
    Label3 = unitLabel(this, "Label3");
    Button1 = new QPushButton(QStringLiteral("DBT"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("NMT"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    HD = new QPushButton(QStringLiteral("DEC"), this);
    HD->setObjectName(QStringLiteral("HD"));
    ToolButton1 = new QToolButton(this);
    ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
    ToolButton1->setText(QStringLiteral("Exit"));
    ToolButton1->setToolTip(QStringLiteral("&Exit"));

    auto *form = new QFormLayout;
    auto row = [&](const QString &caption, QLineEdit *edit, QLabel *unit) {
        auto *h = new QHBoxLayout;
        h->addWidget(edit);
        if (unit)
            h->addWidget(unit);
        form->addRow(caption, h);
    };
    row(QStringLiteral("Device ID"), Device_ID, nullptr);
    row(QStringLiteral("Address"), Address, Label1);
    row(QStringLiteral("SUB_ID"), SUB_ID, Label2);
    row(QStringLiteral("EMCY_ID"), EMCY_ID, Label3);
    auto *buttons = new QHBoxLayout;
    for (QWidget *w : {static_cast<QWidget *>(Button1), static_cast<QWidget *>(Button2), static_cast<QWidget *>(HD)})
        buttons->addWidget(w);
    auto *top = new QVBoxLayout(this);
    top->addWidget(ToolButton1);
    top->addLayout(form);
    top->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, &TDBTNMT::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TDBTNMT::Button2Click);
    connect(HD, &QPushButton::clicked, this, &TDBTNMT::HDClick);
    connect(ToolButton1, &QToolButton::clicked, this, &TDBTNMT::ToolButton1Click);
}

// Counterpart of readField: 126 becomes "7e" in the hexadecimal display and "126" in the decimal
// one.
QString TDBTNMT::writeField(unsigned value) const
{
    return hexDisplay() ? QString::number(value, 16) : QString::number(value);
}

std::optional<uint16_t> TDBTNMT::readField(const QString &text, const QString &name, unsigned max) const
{
    const QString t = text.trimmed();
    bool ok = true;
    unsigned v = 0;
    // An empty field skips the digit check and counts as 0.
    if (!t.isEmpty()) {
        // Only digits of the display count: a sign, a prefix or a blank inside is no number here.
        for (QChar c : t)
            if (!(hexDisplay() ? QStringLiteral("0123456789abcdefABCDEF") : QStringLiteral("0123456789")).contains(c))
                ok = false;
        // toUInt clears ok when the digits exceed 32 bits, so an overlong number is refused below
        // like one above max.
        if (ok)
            v = t.toUInt(&ok, hexDisplay() ? 16 : 10);
    }
    if (!ok || v > max) {
        platform::messageBox(QStringLiteral("%1: \"%2\" is no %3 number from 0 to %4.")
                                 .arg(name, text, hexDisplay() ? QStringLiteral("hexadecimal") : QStringLiteral("decimal"),
                                      writeField(max)),
                             windowTitle(), platform::Ok, platform::PromptIcon::Warning);
        return std::nullopt;
    }
    return uint16_t(v);
}

std::optional<TDBTNMT::Fields> TDBTNMT::readFields() const
{
    // All four are read before the check, so each bad field brings up its own message.
    const std::optional<uint16_t> a = readField(Address->text(), QStringLiteral("Address"), kMaxAddress);
    const std::optional<uint16_t> adc = readField(m_adc, QStringLiteral("ADC ID"), kMaxIdentifier);
    const std::optional<uint16_t> emcy = readField(EMCY_ID->text(), QStringLiteral("EMCY_ID"), kMaxIdentifier);
    const std::optional<uint16_t> sub = readField(SUB_ID->text(), QStringLiteral("SUB_ID"), kMaxIdentifier);
    if (!a || !adc || !emcy || !sub)
        return std::nullopt;
    return Fields{*a, *adc, *emcy, *sub};
}

void TDBTNMT::SetDevice(const QString &address, const QString &adc, const QString &emcy, const QString &sub)
{
    const unsigned a = listValue(address);
    // Stays hexadecimal whatever the display, so HDClick leaves it alone and Button2Click can read
    // it back with base 16.
    m_openedAddress = QString::number(a, 16);
    Address->setText(writeField(a));
    m_adc = writeField(listValue(adc));
    EMCY_ID->setText(writeField(listValue(emcy)));
    SUB_ID->setText(writeField(listValue(sub)));
}

void TDBTNMT::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TDBTNMT::FormActivate()
{
    // Stands until a valid reply replaces it, so a number from an earlier showing never remains.
    Device_ID->setText(QStringLiteral("Not found!"));
    const std::optional<uint16_t> sub = readField(SUB_ID->text(), QStringLiteral("SUB_ID"), kMaxIdentifier);
    if (sub && Communication && Communication->WriteReadfCan) {
        CanMsg msg{};
        msg.len = 1;
        msg.data[0] = 0xC6;
        TimeText time;
        presetTime(time);
        // The reply arrives in the same message. It counts only with at least four bytes and the
        // request's 0xC6 in front.
        if (Communication->WriteReadfCan(lineWord(*sub), &msg, time) && msg.len >= 4 && msg.data[0] == 0xC6) {
            // Three bytes, highest first: 0x12, 0x34, 0x56 give 0x123456. The number is shown in
            // hexadecimal in either display.
            const unsigned id = unsigned(msg.data[1]) << 16 | unsigned(msg.data[2]) << 8 | msg.data[3];
            Device_ID->setText(QString::number(id, 16));
        }
    }
    // Goes out whether or not the unit answered.
    write2Can(kNmtId, {0x02});
}

void TDBTNMT::HDClick()
{
    // The values must be read before the caption changes, since afterwards the old digits would be
    // taken in the new base. One bad field leaves the whole display as it was.
    const std::optional<Fields> f = readFields();
    if (!f)
        return;
    const bool toDecimal = hexDisplay();
    // From here on hexDisplay() gives the new answer, so the writeField calls below produce the
    // other base.
    HD->setText(toDecimal ? QStringLiteral("HEX") : QStringLiteral("DEC"));
    for (QLabel *l : {Label1, Label2, Label3})
        l->setText(toDecimal ? QStringLiteral("d") : QStringLiteral("h"));
    Address->setText(writeField(f->address));
    m_adc = writeField(f->adc);
    EMCY_ID->setText(writeField(f->emcy));
    SUB_ID->setText(writeField(f->sub));
}

void TDBTNMT::Button1Click()
{
    const std::optional<Fields> f = readFields();
    if (!f)
        return;
    // The unit takes each identifier shifted left by four bits, high byte first, whatever the display.
    auto hi = [](uint16_t v) { return uint8_t((v << 4) >> 8); };
    // For 0x123 the shifted value is 0x1230, so hi gives 0x12 and lo gives 0x30. The largest
    // identifier, 0x7FF, becomes 0x7FF0 and still fits 16 bits.
    auto lo = [](uint16_t v) { return uint8_t((v << 4) & 0xF0); };
    write2Can(kDbtId, {uint8_t(f->address), hi(f->adc), lo(f->adc), hi(f->emcy), lo(f->emcy), hi(f->sub), lo(f->sub), 0x0C});
}

void TDBTNMT::Button2Click()
{
    const std::optional<uint16_t> a = readField(Address->text(), QStringLiteral("Address"), kMaxAddress);
    if (!a)
        return;
    const unsigned opened = m_openedAddress.toUInt(nullptr, 16);
    // The first byte is the address handed to SetDevice, the second the one now in the field.
    write2Can(kAddressId, {uint8_t(opened), uint8_t(*a)});
}

void TDBTNMT::FormClose() { write2Can(kDbtId, {0x01}); }

void TDBTNMT::done(int result)
{
    // Tested before QDialog::done hides the dialog, so the closing frame goes out only if it was
    // on the screen. Escape and close() also get here, through reject().
    if (isVisible())
        FormClose();
    QDialog::done(result);
}

void TDBTNMT::ToolButton1Click()
{
    // Closing comes first, so the frame of FormClose is sent before the crate window is activated
    // again.
    close();
    if (CrateWin)
        CrateWin->FormActivate();
}
