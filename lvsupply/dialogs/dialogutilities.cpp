// Dialog utilities over Qt controls: the getter/setter family and the scaled-value rounding.
#include "dialogutilities.h"

#include "appstate.h"
#include "module.h"
#include "syslog.h"

#include "prompt/prompt.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <locale.h>
#include <string>

namespace {

// Property holding the text a setter wrote; equal text at read time means "not touched by the user".
constexpr char kShownText[] = "dlgShownText";
// Upper limit, in characters, on the text taken from a control for parsing or for quoting in a
// refusal; whatever lies beyond it is cut off first.
constexpr int kMaxControlText = 127;

// Running total of refusals, raised by refusedBox and CountDlgRefusal and never set back, so a
// caller learns of a new refusal by comparing two readings of DlgRefusals.
unsigned g_refusals = 0;

void refusedBox(const char *format, ...) __attribute__((format(printf, 1, 2)));
void refusedBox(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The message is formatted here once and then handed on through "%s", because it may quote
    // text the user typed and a percent sign in it must not be read as a conversion.
    const QByteArray text = vformatC(format, args).toLatin1();
    va_end(args);
    // Counted before the box opens, so the total already includes this refusal while the box waits
    // for its answer.
    ++g_refusals;
    RefusalBox("Value refused", "%s", text.constData());
}

// Formats and parses in the C locale for the calling thread only, whatever QApplication set.
class CLocaleScope {
public:
    CLocaleScope()
    {
        // Created on the first use and shared by all later scopes; uselocale switches only the
        // calling thread, so other threads keep their own locale.
        static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        m_old = uselocale(c);
    }
    // Restores whatever was active on entry, not the global locale. Scopes can therefore nest:
    // vformatC called from within scanInteger returns to the scan's own C locale.
    ~CLocaleScope() { uselocale(m_old); }

private:
    locale_t m_old;
};

// Which 64-bit type the scan must store into. Unsupported marks a format that no value can be read
// with, and the readers then fail without a box.
enum class ConvKind { Signed, Unsigned, Float, Unsupported };

// The caller's format rewritten so that sscanf stores into a 64-bit integer or a double, never into a
// narrower field than the one it writes.
struct ScanFormat {
    std::string format;
    ConvKind kind = ConvKind::Unsupported;
};

// Rebuilds the format piece by piece: literal text and "%%" are copied, the one conversion loses
// its flags, width, precision and length, and gets the wide length instead. "%5hd" becomes "%lld"
// and "%.3f V" becomes "%lf V". A null format, no conversion, a second one or an unknown letter
// gives Unsupported with an empty format.
ScanFormat widenFormat(const char *format)
{
    ScanFormat out;
    const std::string f = format ? format : "";
    std::string result;
    size_t i = 0;
    bool seen = false;
    while (i < f.size()) {
        if (f[i] != '%') {
            result += f[i++];
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            result += "%%";
            i += 2;
            continue;
        }
        if (seen)
            return {};  // one value per control
        seen = true;
        ++i;
        while (i < f.size() && std::string("0123456789-+ #'.").find(f[i]) != std::string::npos)
            ++i;  // flags, width and precision (the setters' "%.3f"): not needed for reading a whole field
        // Length modifiers are dropped because the wide one is added below; keeping the caller's
        // "h" would make sscanf write a short into a 64-bit variable.
        while (i < f.size() && std::string("hlLqjzt").find(f[i]) != std::string::npos)
            ++i;
        if (i >= f.size())
            return {};
        const char conv = f[i++];
        switch (conv) {
        case 'd': case 'i':
            out.kind = ConvKind::Signed;
            result += std::string("%ll") + conv;
            break;
        case 'u': case 'x': case 'X': case 'o':
            out.kind = ConvKind::Unsigned;
            result += std::string("%ll") + conv;
            break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            out.kind = ConvKind::Float;
            result += "%lf";
            break;
        default:
            return {};
        }
    }
    // A format of literal text alone would scan without storing anything, so it counts as
    // unsupported.
    if (!seen)
        return {};
    out.format = result;
    return out;
}

// Gives the parsers a bounded byte string for sscanf. The check for user edits in untouched
// compares the full text instead.
QByteArray controlBytes(QWidget *control)
{
    return dlgControlText(control).left(kMaxControlText).toLatin1();
}

bool untouched(QWidget *control)
{
    const QVariant shown = control->property(kShownText);
    return shown.isValid() && shown.toString() == dlgControlText(control);
}

// NoNumber covers both a text that is not a number, which has been reported in a box, and an
// unsupported format, which has not. The integer getters treat everything but Ok as "store
// nothing".
enum class Parse { Ok, NoNumber, OutOfRange };

// Reads the whole text as one value in the format: a number followed by anything else ("7,5", "7 V") would
// otherwise be taken as the number alone. Blanks around the number are allowed. Call in the C locale.
template <typename T>
bool scanWholeText(const QByteArray &text, const ScanFormat &sf, T &value)
{
    // The added "%n" stores how many characters were used and does not count in sscanf's result,
    // hence the comparison with 1.
    const std::string format = sf.format + "%n";
    // Stays -1 when scanning stops before "%n", which happens if literal text after the number is
    // absent: with "%lf V", the text "7.5" converts one value but never reaches the end of the
    // format.
    int consumed = -1;
    if (std::sscanf(text.constData(), format.c_str(), &value, &consumed) != 1 || consumed < 0)
        return false;
    return text.mid(consumed).trimmed().isEmpty();
}

// The refusal of a text that is not one number in the field's format; the text is named as typed.
void notANumberBox(const QByteArray &text, ConvKind kind)
{
    if (kind == ConvKind::Float)
        refusedBox("\"%s\" is not a valid number: one number with a decimal point (such as 7.5) is expected",
                   text.constData());
    else
        refusedBox("\"%s\" is not a valid number: one whole number is expected", text.constData());
}

// Integer read with range check against [lo, hi].
Parse scanInteger(QWidget *control, const char *format, long long lo, long long hi, long long &value)
{
    const ScanFormat sf = widenFormat(format);
    const QByteArray text = controlBytes(control);
    CLocaleScope c;
    // ERANGE is looked at after the scan and a successful call does not clear errno, so a leftover
    // from earlier work would pass for an overflow.
    errno = 0;
    if (sf.kind == ConvKind::Signed) {
        long long v = 0;
        if (!scanWholeText(text, sf, v)) {
            notANumberBox(text, sf.kind);
            return Parse::NoNumber;
        }
        // A number beyond 64 bits is pinned to the end of the range on its own side, so the limit
        // check below refuses it as too large or too small.
        if (errno == ERANGE)
            v = v < 0 ? LLONG_MIN : LLONG_MAX;
        value = v;
    } else if (sf.kind == ConvKind::Unsigned) {
        unsigned long long v = 0;
        if (!scanWholeText(text, sf, v)) {
            notANumberBox(text, sf.kind);
            return Parse::NoNumber;
        }
        // "-1" read with %u wraps to a huge number: refuse it rather than store a wrapped value.
        value = (errno == ERANGE || v > static_cast<unsigned long long>(LLONG_MAX)) ? LLONG_MAX
                                                                                     : static_cast<long long>(v);
        // For "-1" the scan gives the largest unsigned value, which the line above turns into
        // LLONG_MAX; replacing it with LLONG_MIN makes the refusal say "too small" instead of "too
        // large". "-0" stays 0 and is accepted.
        if (text.trimmed().startsWith('-') && v != 0)
            value = LLONG_MIN;
    } else {
        return Parse::NoNumber;
    }
    // Compared while still 64 bits wide, before the caller narrows the value: 70000 for a 16-bit
    // field is refused here, where a cast first would have turned it into 4464.
    if (value < lo || value > hi) {
        if (value > hi)
            ValueTooLargeBox(value, hi);
        else
            refusedBox("Value %lld is too small (minimum is %lld)", value, lo);
        return Parse::OutOfRange;
    }
    return Parse::Ok;
}

// Floating-point read; "1.#INF" (how such fields show an infinite value) reads as infValue.
bool scanDouble(QWidget *control, const char *format, double infValue, double limit, double &value)
{
    const QByteArray text = controlBytes(control);
    if (text.trimmed().startsWith("1.#INF")) {
        value = infValue;
        return true;
    }
    const ScanFormat sf = widenFormat(format);
    // An integer or unsupported format is a matter of the calling code, not of what the user
    // typed, so it fails without a box.
    if (sf.kind != ConvKind::Float)
        return false;
    CLocaleScope c;
    double v = 0;
    // sscanf also accepts words such as "inf" and "nan"; the finite check turns them away, along
    // with numbers too large for a double.
    if (!scanWholeText(text, sf, v) || !std::isfinite(v)) {
        notANumberBox(text, sf.kind);
        return false;
    }
    if (v > limit) {
        ValueTooLargeBox(v, limit);
        return false;
    }
    if (v < -limit) {
        refusedBox("Value %lf is too small (minimum is %lf)", v, -limit);
        return false;
    }
    value = v;
    return true;
}

// Only the full checked state counts: a tristate box in its middle state is not "checked".
bool checkedState(QAbstractButton *button)
{
    if (auto *box = qobject_cast<QCheckBox *>(button))
        return box->checkState() == Qt::Checked;
    return button->isCheckable() && button->isChecked();
}

// Last step of the getters: true means that stored was changed. An equal value returns false
// before the validator is asked, so a validator sees only real changes, and a rejected value
// leaves stored as it was.
template <typename T>
bool storeIfNew(T value, T &stored, const DlgValidator<T> &validator)
{
    if (value == stored)
        return false;
    if (validator && !validator(value))
        return false;
    stored = value;
    return true;
}

// Common body of the 8-bit and 16-bit getters. lo and hi must lie within T, since the cast at the
// end relies on the range check having made it lossless.
template <typename T>
bool getInteger(QWidget *dialog, int control, T &stored, const char *format, const DlgValidator<T> &validator,
                long long lo, long long hi)
{
    QWidget *w = GetDlgItem(dialog, control);
    if (!w || untouched(w))
        return false;
    long long v = 0;
    if (scanInteger(w, format, lo, hi, v) != Parse::Ok)
        return false;
    return storeIfNew(static_cast<T>(v), stored, validator);
}

// Converting a NaN or an out-of-range double to int is undefined in C++, so these cases are
// settled first. The final cast cuts toward zero, which is why the rounding functions add their
// half beforehand.
int saturateToInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

// Controls are found by object name, which must be the decimal text of the id: id 1001 matches a
// child named "1001" at any depth. A null dialog or an unknown id gives null, which the getters
// and setters here accept.
QWidget *GetDlgItem(QWidget *dialog, int control)
{
    if (!dialog)
        return nullptr;
    return dialog->findChild<QWidget *>(QString::number(control));
}

// Always formats with a decimal point, matching what the scanners read. Output beyond 1,023
// characters is cut. The va_list is used up by the call, so the caller must only end it
// afterwards.
QString vformatC(const char *format, va_list args)
{
    char buffer[1024];
    CLocaleScope c;
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return QString::fromLatin1(buffer);
}

void RefusalBox(const char *caption, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const QString text = vformatC(format, args);
    va_end(args);
    // Logged before the box, so the line is written even while the box is still waiting for the
    // user.
    syslog(LOG_WARNING, "%s: %s", caption, text.toLatin1().constData());
    const QString title = QString::fromLatin1(caption);
    lvsupply::outsideExchangeLock(
        [&] { platform::messageBox(text, title, platform::Ok, platform::PromptIcon::Warning); });
}

// Only a positive result counts as carried out. Any other result gives false, with a box unless
// the program is ending or runs without hardware; with a held link the box says "not sent",
// otherwise that the outcome is unknown.
bool switchOrTell(std::uint8_t idModGrp, std::uint16_t value, const char *what)
{
    if (MODULE::Switch(idModGrp, value) > 0)
        return true;
    // Nobody to tell while the program ends; nothing is ever sent without hardware.
    if (lvsupply::exchangesEnded() || (fCmdLine & FCMD_NO_HARDWARE))
        return false;
    if (lvsupply::linkHeld())
        RefusalBox("Command not sent", "\"%s\" was not sent: the firmware update holds the connection to the power "
                   "supply.", what);
    else
        RefusalBox("Command not confirmed", "\"%s\": the power supply did not answer; the command may not have been "
                   "carried out.", what);
    return false;
}

QString formatC(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    QString s = vformatC(format, args);
    va_end(args);
    return s;
}

// The first matching type decides which text is read; a widget of no listed type gives its window
// title. The branches must stay in step with setDlgControlText, because untouched compares what
// one wrote with what the other reads.
QString dlgControlText(QWidget *control)
{
    if (!control)
        return {};
    if (auto *e = qobject_cast<QLineEdit *>(control))
        return e->text();
    if (auto *l = qobject_cast<QLabel *>(control))
        return l->text();
    if (auto *p = qobject_cast<QPlainTextEdit *>(control))
        return p->toPlainText();
    if (auto *t = qobject_cast<QTextEdit *>(control))
        return t->toPlainText();
    if (auto *c = qobject_cast<QComboBox *>(control))
        return c->currentText();
    if (auto *b = qobject_cast<QAbstractButton *>(control))
        return b->text();
    return control->windowTitle();
}

void setDlgControlText(QWidget *control, const QString &text)
{
    if (!control)
        return;
    if (auto *e = qobject_cast<QLineEdit *>(control))
        e->setText(text);
    else if (auto *l = qobject_cast<QLabel *>(control))
        l->setText(text);
    else if (auto *p = qobject_cast<QPlainTextEdit *>(control))
        p->setPlainText(text);
    else if (auto *t = qobject_cast<QTextEdit *>(control))
        t->setPlainText(text);
    else if (auto *c = qobject_cast<QComboBox *>(control))
        c->setEditText(text);
    else if (auto *b = qobject_cast<QAbstractButton *>(control))
        b->setText(text);
    else
        control->setWindowTitle(text);
    // The text is read back rather than taken from the argument, because a control may not keep it
    // as given: a line edit cuts it to its maximum length, and a combo box that is not editable
    // ignores it. Storing the argument would make such a field look edited.
    control->setProperty(kShownText, dlgControlText(control));
}

bool GetDlgItemInt8(QWidget *dialog, int control, int8_t &stored, const char *format,
                    const DlgValidator<int8_t> &validator)
{
    return getInteger<int8_t>(dialog, control, stored, format, validator, INT8_MIN, INT8_MAX);
}

bool GetDlgItemInt16(QWidget *dialog, int control, int16_t &stored, const char *format,
                     const DlgValidator<int16_t> &validator)
{
    return getInteger<int16_t>(dialog, control, stored, format, validator, INT16_MIN, INT16_MAX);
}

bool GetDlgItemUInt16(QWidget *dialog, int control, uint16_t &stored, const char *format,
                      const DlgValidator<uint16_t> &validator)
{
    return getInteger<uint16_t>(dialog, control, stored, format, validator, 0, UINT16_MAX);
}

// Has its own body because it accepts both the signed and the unsigned 32-bit range.
bool GetDlgItemInt32(QWidget *dialog, int control, int32_t &stored, const char *format,
                     const DlgValidator<int32_t> &validator)
{
    QWidget *w = GetDlgItem(dialog, control);
    if (!w || untouched(w))
        return false;
    long long v = 0;
    if (scanInteger(w, format, INT32_MIN, UINT32_MAX, v) != Parse::Ok)
        return false;
    // The step through uint32_t keeps the bit pattern: 4294967295 is stored as -1, the same as
    // typing -1, while negative input down to INT32_MIN keeps its value.
    return storeIfNew(static_cast<int32_t>(static_cast<uint32_t>(v)), stored, validator);
}

bool GetDlgItemFloat(QWidget *dialog, int control, float &stored, const char *format,
                     const DlgValidator<float> &validator)
{
    QWidget *w = GetDlgItem(dialog, control);
    if (!w || untouched(w))
        return false;
    double v = 0;
    // An infinite field is stored as 1e38, which a float can hold; the limit is the largest float,
    // so the cast below cannot overflow.
    if (!scanDouble(w, format, 1e38, std::numeric_limits<float>::max(), v))
        return false;
    return storeIfNew(static_cast<float>(v), stored, validator);
}

bool GetDlgItemDouble(QWidget *dialog, int control, double &stored, const char *format,
                      const DlgValidator<double> &validator)
{
    QWidget *w = GetDlgItem(dialog, control);
    if (!w || untouched(w))
        return false;
    double v = 0;
    if (!scanDouble(w, format, 1e99, std::numeric_limits<double>::max(), v))
        return false;
    return storeIfNew(v, stored, validator);
}

bool GetDlgItemScaled16(QWidget *dialog, int control, int16_t &stored, int e,
                        const DlgValidator<int16_t> &validator, const char *format)
{
    const double scale = std::ldexp(1.0, e);
    double value = stored * scale;
    // No validator is passed on, as the one given here expects the raw 16-bit value. The local
    // variable starts at the current physical value, so retyping the same number ends here.
    if (!GetDlgItemDouble(dialog, control, value, format))
        return false;  // untouched, unreadable or the same physical value
    const double maximum = 32767 * scale;
    const double minimum = -32768 * scale;
    // Checked in physical units so that the message shows numbers the user knows; with e = -3 the
    // maximum is 4095.875. Past both checks the rounded step count fits int16_t and the cast
    // cannot wrap.
    if (value > maximum) {
        ValueTooLargeBox(value, maximum);
        return false;
    }
    if (value < minimum) {
        refusedBox("Value %lf is too small (minimum is %lf)", value, minimum);
        return false;
    }
    // Two different physical values can round to the same step: with e = -3, 12.51 also gives 100.
    // storeIfNew then reports no change.
    return storeIfNew(static_cast<int16_t>(RoundScaled(value, e)), stored, validator);
}

bool GetComboSelection(QWidget *dialog, int control, uint32_t &stored, const DlgValidator<uint32_t> &validator)
{
    auto *combo = qobject_cast<QComboBox *>(GetDlgItem(dialog, control));
    if (!combo)
        return false;
    // Qt gives -1 when nothing is selected; that is read as entry 0, not as a failure.
    const int index = combo->currentIndex();
    return storeIfNew(static_cast<uint32_t>(index < 0 ? 0 : index), stored, validator);
}

bool GetCheckBox(QWidget *dialog, int control, bool &stored, const DlgValidator<bool> &validator)
{
    auto *button = qobject_cast<QAbstractButton *>(GetDlgItem(dialog, control));
    if (!button)
        return false;
    return storeIfNew(checkedState(button), stored, validator);
}

bool GetCheckBoxBit(QWidget *dialog, int control, uint32_t &stored, unsigned bitAddress,
                    const DlgValidator<uint32_t> &validator)
{
    // A shift by 32 or more is undefined: report the caller's mistake and refuse.
    if (!LV_CHECK(bitAddress < 32))
        return false;
    auto *button = qobject_cast<QAbstractButton *>(GetDlgItem(dialog, control));
    if (!button)
        return false;
    const uint32_t bit = 1u << bitAddress;
    // Only the addressed bit changes, and the whole new word is what the validator sees and what
    // is compared with stored. With bit 2 and stored 0x01, checking gives 0x05 and clearing gives
    // 0x01 again.
    const uint32_t word = checkedState(button) ? (stored | bit) : (stored & ~bit);
    return storeIfNew(word, stored, validator);
}

// Needs no check for an untouched field: the parsed address is exact, so comparing it with stored
// is enough, and blanks or leading zeros around the same numbers count as no change.
bool GetIpAddress(QWidget *dialog, int control, uint32_t &stored)
{
    auto *edit = qobject_cast<IpAddressEdit *>(GetDlgItem(dialog, control));
    uint32_t address = 0;
    if (!edit)
        return false;
    if (!edit->address(address)) {
        const QByteArray text = edit->text().left(kMaxControlText).toLatin1();
        refusedBox("\"%s\" is not a valid address: four numbers 0...255 separated by dots are expected",
                   text.constData());
        return false;
    }
    return storeIfNew(address, stored, {});
}

void ValueTooLargeBox(double value, double maximum)
{
    refusedBox("Value %lf is too large (maximum is %lf)", value, maximum);
}

void ValueTooLargeBox(long long value, long long maximum)
{
    refusedBox("Value %lld is too large (maximum is %lld)", value, maximum);
}

unsigned DlgRefusals()
{
    return g_refusals;
}

// For refusals reported by other means than refusedBox, so that they show in the same total.
void CountDlgRefusal()
{
    ++g_refusals;
}

void SetDlgItemDouble(QWidget *dialog, int control, double value, const char *format)
{
    // Infinite values show as the fields have always shown them, and read back as the getters expect.
    if (std::isinf(value))
        setDlgControlText(GetDlgItem(dialog, control), value > 0 ? "1.#INF" : "-1.#INF");
    else
        setDlgControlText(GetDlgItem(dialog, control), formatC(format, value));
}

void SetDlgItemInt32(QWidget *dialog, int control, int32_t value, const char *format)
{
    setDlgControlText(GetDlgItem(dialog, control), formatC(format, value));
}

// The title is set only on a top-level window; a child widget gets its text through
// setDlgControlText, which also records it as shown.
void SetWindowTextF(QWidget *window, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const QString text = vformatC(format, args);
    va_end(args);
    if (!window)
        return;
    if (window->isWindow())
        window->setWindowTitle(text);
    else
        setDlgControlText(window, text);
}

void SetDlgItemTextF(QWidget *dialog, int control, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const QString text = vformatC(format, args);
    va_end(args);
    setDlgControlText(GetDlgItem(dialog, control), text);
}

void AppendDlgItemTextF(QWidget *dialog, int control, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const QString text = vformatC(format, args);
    va_end(args);
    QWidget *w = GetDlgItem(dialog, control);
    if (auto *p = qobject_cast<QPlainTextEdit *>(w)) {
        // insertPlainText writes at the cursor, which the user may have moved, so it goes to the
        // end first. Unlike Qt's append, it starts no new paragraph; line breaks must be in the
        // text.
        p->moveCursor(QTextCursor::End);
        p->insertPlainText(text);
    } else if (auto *t = qobject_cast<QTextEdit *>(w)) {
        t->moveCursor(QTextCursor::End);
        t->insertPlainText(text);
    } else if (auto *e = qobject_cast<QLineEdit *>(w)) {
        e->end(false);
        e->insert(text);
    } else if (w) {
        setDlgControlText(w, dlgControlText(w) + text);
    }
}

void SetCheckBox(QWidget *dialog, int control, bool flag)
{
    if (auto *button = qobject_cast<QAbstractButton *>(GetDlgItem(dialog, control)))
        button->setChecked(flag);
}

void FillComboBox(QWidget *dialog, int control, const char *const *texts, int index)
{
    auto *combo = qobject_cast<QComboBox *>(GetDlgItem(dialog, control));
    if (!combo)
        return;
    // The list, which must end with a null pointer, is added only to an empty box, so repeated
    // calls just move the selection and create no duplicates.
    if (combo->count() == 0 && texts)
        for (const char *const *t = texts; *t; ++t)
            combo->addItem(QString::fromLatin1(*t));
    combo->setCurrentIndex(index);
}

void SetIpAddress(QWidget *dialog, int control, uint32_t address)
{
    if (auto *edit = qobject_cast<IpAddressEdit *>(GetDlgItem(dialog, control)))
        edit->setAddress(address);
}

// Turns a physical value into steps of 2^e, halves going away from zero: with e = 0, 2.5 gives 3
// and -2.5 gives -3. Results beyond int stop at its limits and NaN gives 0.
int RoundScaled(double x, int e)
{
    const double v = std::ldexp(x, -e);
    return saturateToInt(v >= 0 ? v + 0.5 : v - 0.5);
}

// As RoundScaled, but negative results become 0. The upper end is still INT_MAX, not the full
// unsigned range.
int RoundScaledUnsigned(double x, int e)
{
    const double v = std::ldexp(x, -e) + 0.5;
    return v < 0 ? 0 : saturateToInt(v);
}

// No validator: one would drop, without a word, each key that left the text no address (a fourth digit, a fifth
// field), and write an address the user never typed. What the user typed is read at OK, whole, and written as
// typed or refused with a message (GetIpAddress).
IpAddressEdit::IpAddressEdit(QWidget *parent) : QLineEdit(parent) {}

// Wants exactly four decimal fields, each 0 to 255; an empty field fails. The result is built in a
// local variable, so out keeps its old value on failure.
bool IpAddressEdit::address(uint32_t &out) const
{
    const QStringList fields = text().split('.');
    if (fields.size() != 4)
        return false;
    uint32_t value = 0;
    for (const QString &f : fields) {
        bool ok = false;
        const uint v = f.trimmed().toUInt(&ok);
        if (!ok || v > 255)
            return false;
        // The first field ends up in the highest byte: 1, 2, 3 and 4 give 0x01020304, the order in
        // which setAddress takes them apart.
        value = (value << 8) | v;
    }
    out = value;
    return true;
}

void IpAddressEdit::setAddress(uint32_t address)
{
    setText(QStringLiteral("%1.%2.%3.%4")
                .arg(address >> 24)
                .arg((address >> 16) & 0xFF)
                .arg((address >> 8) & 0xFF)
                .arg(address & 0xFF));
}
