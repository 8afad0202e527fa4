// Dialog utilities: move values between Qt controls and channel data (setters print, getters parse,
// compare, ask the caller's validator and store).
#pragma once

#include <QLineEdit>
#include <QString>
#include <cstdint>
#include <functional>

class QWidget;

// Controls of a dialog are found by their numeric id, which is their objectName ("1088").
QWidget *GetDlgItem(QWidget *dialog, int control);

// Validator of a getter: receives the new value; false vetoes it and the stored value stays.
template <typename T>
using DlgValidator = std::function<bool(T)>;

// Getters. Each reads the control (text: at most 127 characters, parsed with the printf-style format the
// caller passes, in the C locale), returns false when the value equals the stored one, when the control
// is missing, when the text does not convert or when the validator refuses; otherwise stores and returns
// true. A text converts only when it is one complete number in the format (blanks around it allowed):
// "7,5", "7 V", "abc" or an empty field are refused with a message box naming the text. Text that a setter of this family put into the control and that the user has not touched since
// counts as unchanged, so a value shown with fewer digits than it holds is never written back rounded.
// Integers that do not fit the stored type are refused with a message box, never wrapped.
bool GetDlgItemInt8(QWidget *dialog, int control, int8_t &stored, const char *format = "%i",
                    const DlgValidator<int8_t> &validator = {});
bool GetDlgItemInt16(QWidget *dialog, int control, int16_t &stored, const char *format = "%i",
                     const DlgValidator<int16_t> &validator = {});
bool GetDlgItemUInt16(QWidget *dialog, int control, uint16_t &stored, const char *format = "%i",
                      const DlgValidator<uint16_t> &validator = {});
// 32 bits: signed and unsigned notations of the same word are both accepted.
bool GetDlgItemInt32(QWidget *dialog, int control, int32_t &stored, const char *format = "%i",
                     const DlgValidator<int32_t> &validator = {});
// A text starting with "1.#INF" reads as 1e38 (float) or 1e99 (double); any other infinity or "nan" is
// refused as not a number, a value outside the type's range as too large or too small.
bool GetDlgItemFloat(QWidget *dialog, int control, float &stored, const char *format = "%f",
                     const DlgValidator<float> &validator = {});
bool GetDlgItemDouble(QWidget *dialog, int control, double &stored, const char *format = "%lf",
                      const DlgValidator<double> &validator = {});
// A physical value shown as raw × 2^e: refuses values outside the 16-bit raw range with
// "Value %lf is too large (maximum is %lf)" / "Value %lf is too small (minimum is %lf)".
bool GetDlgItemScaled16(QWidget *dialog, int control, int16_t &stored, int e,
                        const DlgValidator<int16_t> &validator = {}, const char *format = "%lf");
// Selected index of a combo box; no selection counts as 0.
bool GetComboSelection(QWidget *dialog, int control, uint32_t &stored,
                       const DlgValidator<uint32_t> &validator = {});
// Only the checked state counts as true.
bool GetCheckBox(QWidget *dialog, int control, bool &stored, const DlgValidator<bool> &validator = {});
// Check state into bit n (n < 32) of a word; the validator receives the whole new word.
bool GetCheckBoxBit(QWidget *dialog, int control, uint32_t &stored, unsigned bitAddress,
                    const DlgValidator<uint32_t> &validator = {});
// Internet address, first field in the most significant byte. An incomplete address or a field above 255
// is refused with a message box.
bool GetIpAddress(QWidget *dialog, int control, uint32_t &stored);

// The getters' message boxes for a value above a maximum ("Value %lf is too large (maximum is %lf)"; whole
// numbers for integer fields), for the dialogs' own limits too. Each counts as a refusal, as does every
// other box a getter shows (a text that is not a number, an invalid address).
void ValueTooLargeBox(double value, double maximum);
// A box saying what was refused or not done (a value, a file not written), with its own caption and the
// warning icon; the text goes to the log as well.
void RefusalBox(const char *caption, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The user's switch command (what: its name in the box, "U3 on", "all off"): sent and answered, or the user
// is told it may not have been carried out (the program ending excepted). True when the controller took it.
bool switchOrTell(std::uint8_t idModGrp, std::uint16_t value, const char *what);
void ValueTooLargeBox(long long value, long long maximum);
// Values the getters (and the boxes above) have refused with a message so far. A dialog compares it before
// and after collecting its fields to stay open, or not act, when the user has a refusal to look at.
unsigned DlgRefusals();
// Counts a refusal that another box has shown (a field write the module refused with its error code).
void CountDlgRefusal();

// Setters (printf-style formats in the C locale, 1,024-byte buffers).
void SetDlgItemDouble(QWidget *dialog, int control, double value, const char *format);
void SetDlgItemInt32(QWidget *dialog, int control, int32_t value, const char *format);
void SetWindowTextF(QWidget *window, const char *format, ...) __attribute__((format(printf, 2, 3)));
void SetDlgItemTextF(QWidget *dialog, int control, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Appends to the end of an edit control's text.
void AppendDlgItemTextF(QWidget *dialog, int control, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void SetCheckBox(QWidget *dialog, int control, bool flag);
// Adds the texts (a list ending with a null entry) only when the combo box is still empty, then selects
// the index.
void FillComboBox(QWidget *dialog, int control, const char *const *texts, int index);
void SetIpAddress(QWidget *dialog, int control, uint32_t address);

// x × 2^(−e) rounded half away from zero, saturated to the int range.
int RoundScaled(double x, int e);
// x × 2^(−e) + 0.5 truncated; 0 for negative results, saturated to the int range.
int RoundScaledUnsigned(double x, int e);

// Text of a control as the getters see it, and the setters' way of writing it (which also marks the text
// as shown by the program, see the getters).
QString dlgControlText(QWidget *control);
void setDlgControlText(QWidget *control, const QString &text);

// printf in the C locale into a QString (at most 1,023 characters), whatever the user's locale is.
QString formatC(const char *format, ...) __attribute__((format(printf, 1, 2)));
QString vformatC(const char *format, va_list args);

// The internet-address control: four decimal fields 0..255, typed as one text.
class IpAddressEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit IpAddressEdit(QWidget *parent = nullptr);
    // False when a field is empty or above 255.
    bool address(uint32_t &out) const;
    void setAddress(uint32_t address);
};
