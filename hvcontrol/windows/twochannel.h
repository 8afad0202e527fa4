// What the two-channel module windows share: the two channel columns A and B with their LAM panel, the
// status text of a channel's status byte, the LAM texts, the A/B alternation of the refresh, the record
// list of the measurement recording and the box that selects channel A or B.
//
// Channel numbers are 1 (A) and 2 (B) throughout, as the command objects take them.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace hvcontrol {

// ---- status and LAM texts ----

// Text of a channel's status byte s: "Error" alone for bit 7, else one piece per bit (bit 0 not shown):
// "Manual, "/"Remote, ", "Positive, "/"Negative, ", "Off, "/"On, ", "Kilena, "/"Kildis, ", with bit 6 set
// "L2H, "/"H2L, " and "Ramp, ", else "Stable, ".
struct TwoChannelStatusText {
    QString text;
    bool error = false;  // bit 7: shown on red
};
TwoChannelStatusText twoChannelStatusText(uint8_t s);
// The set voltage shows in red while the channel is manual (bit 1) or off (bit 3).
constexpr bool twoChannelVsetRed(uint8_t s) { return (s & 0x0A) != 0; }
// Shows s in a channel's Status field (text, red or white background) and colours its Vset field.
void showTwoChannelStatus(QLineEdit *status, QLineEdit *vset, uint8_t s);

// LAM texts of one channel's byte, bits 1..7 in rising order: "ILIM, ", "EOP, ", "KEY_CHANGED, ",
// "RANGE, ", "EXTINH, ", "REG1ER, ", "REG2ER, " (bit 0 not shown).
QString lamChannelText(uint8_t bits);
// "0x" and the word as four lower-case hexadecimal digits.
QString lamWordText(uint16_t word);
// LAM word w: low byte into lamA, high byte into lamB, the whole word into group.
void showLamStatus(QLineEdit *lamA, QLineEdit *lamB, QLabel *group, uint16_t word);

// ---- refresh alternation ----

// The channel a refresh tick reads: a two-channel module is read B, A, B, A ... beginning with B after
// each restart; a one-channel module always on A.
class TwoChannelCursor {
public:
    int channel() const { return m_channel; }
    // Activation: the cursor stands on A, so the next tick reads B.
    void restart() { m_channel = 1; }
    // Moves to the channel of this tick. channels: the count of the tick's device information; recount:
    // a second device-information read (made only when the cursor stands on A) returning its count.
    int advance(int channels, const std::function<int()> &recount);

private:
    int m_channel = 1;
};

// ---- measurement recording ----

// The record list: one line per full pass, "value;time;" pieces of channel A followed by those of
// channel B. A two-channel line is recorded only from an A part and the B part of the tick right after
// it; a restart (activation, another module) drops a partial line.
class TwoChannelRecord {
public:
    bool recording() const { return m_recording; }
    // On keeps the lines; off discards them without a question.
    void setRecording(bool on);
    const QStringList &lines() const { return m_lines; }

    // A tick of the channel begins: A starts a new line, B continues the line of the A tick before it.
    void startPart(int channel);
    // One reading of the tick: its shown text and the time of the answer.
    void addReading(const QString &text, const QString &time);
    // The line the refresh built (for display and tests).
    const QString &line() const { return m_line; }
    // End of a tick that decided to keep the line: appends it when it is whole (one-channel module: an
    // A part; two-channel module: an A part and the following B part). True when a line was appended.
    bool commit(bool oneChannel);
    // Forgets a partial line.
    void restart();

    // Writes every line, each ended by CR LF, through a temporary file that replaces path only once it is
    // complete. Empty on success, else what went wrong.
    QString saveTo(const QString &path) const;
    // The save dialog (".\Data\*.txt", filter "Data|*.txt"): saves when the user confirms with the Data
    // filter; a file that cannot be written is reported and the lines are kept.
    void saveWithDialog() const;

private:
    enum class Part { None, A, AB, Broken };
    bool m_recording = false;
    QStringList m_lines;
    QString m_line;
    Part m_part = Part::None;
};

// ---- channel selection ----

// The box "Select a new channel of modul" (default "A" for channel 1, else "B"): "A"/"a" gives 1,
// "B"/"b" gives 2; any other answer shows "Wrong channel has been selected!" and gives selected back.
// Cancel keeps the selection.
int askTwoChannelSelection(int selected);

// ---- the channel columns ----

// The controls of one channel column; index 0 is channel A, 1 channel B.
struct TwoChannelColumn {
    QWidget *Panel = nullptr;
    QLabel *ChLabel = nullptr;
    QLineEdit *Vset = nullptr, *Vmeas = nullptr, *Imeas = nullptr, *ITrip = nullptr, *Status = nullptr,
              *Umax = nullptr, *Imax = nullptr, *Grad = nullptr;
};

struct TwoChannelColumns {
    std::array<TwoChannelColumn, 2> column;
    QWidget *Panel3 = nullptr;  // LAM panel
    QLineEdit *LAMStat1 = nullptr, *LAMStat2 = nullptr;
    QLabel *LAMStatGr = nullptr;
    QWidget *body = nullptr;  // columns and LAM panel, for the window's layout

    TwoChannelColumn &operator[](int channel) { return column[size_t(channel - 1)]; }
};

// Builds Panel1/Panel2 (labels ChLabel01 "Channel A", ChLabel02 "Channel B", both grey except A), the
// fields Vset1..Grad2 (disabled), the row captions, the unit captions (rampUnit for the ramp row) and the
// LAM panel Panel3 with LAMStat1, LAMStatGr ("0x0000", red) and LAMStat2.
TwoChannelColumns buildTwoChannelColumns(QWidget *parent, const QString &rampUnit = QStringLiteral("V / s"));
// The label colours of a selection: the selected channel's label black, the other grey; 0 greys both.
void markSelectedChannel(TwoChannelColumns &c, int channel);

}  // namespace hvcontrol
