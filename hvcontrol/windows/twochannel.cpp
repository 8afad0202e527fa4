// Shared parts of the two-channel module windows.
#include "twochannel.h"

#include "ui/entryrules.h"
#include "ui/formparts.h"
#include "platform/entry/typedtext.h"
#include "platform/prompt/prompt.h"
#include "platform/support/atomicfile.h"
#include "platform/support/paths.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace hvcontrol {

namespace {

// Turns the status and LAM bits of a two-channel module into texts and colours, picks the channel
// for each refresh tick, collects readings into lines for a text file, and builds the widgets that
// show it all. A recorded pass runs through startPart(), addReading() and commit() in that order,
// once per tick, and the part state decides whether the line is whole. The widget functions work
// on the pointers they are given and keep no state of their own.
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);

}  // namespace

// ---- status and LAM texts ----

TwoChannelStatusText twoChannelStatusText(uint8_t s)
{
    if (s & 0x80)
        return {QStringLiteral("Error"), true};
    // Each piece ends in a comma and a blank, the last one included. Bit 3 set means off, so 0x00
    // reads "Remote, Negative, On, Kildis, Stable, " and 0x54 reads "Remote, Positive, On, Kilena,
    // H2L, Ramp, ".
    QString t;
    t += (s & 0x02) ? QStringLiteral("Manual, ") : QStringLiteral("Remote, ");
    t += (s & 0x04) ? QStringLiteral("Positive, ") : QStringLiteral("Negative, ");
    t += (s & 0x08) ? QStringLiteral("Off, ") : QStringLiteral("On, ");
    t += (s & 0x10) ? QStringLiteral("Kilena, ") : QStringLiteral("Kildis, ");
    // The direction of a ramp means something only while the channel ramps.
    if (s & 0x40)
        t += (s & 0x20) ? QStringLiteral("L2H, ") : QStringLiteral("H2L, ");
    t += (s & 0x40) ? QStringLiteral("Ramp, ") : QStringLiteral("Stable, ");
    return {t, false};
}

void showTwoChannelStatus(QLineEdit *status, QLineEdit *vset, uint8_t s)
{
    // Both colours are set on each call, so a field returns to white or black once its bits clear.
    // They are independent: 0x82 gives a red "Error" field and, through bit 1, a red set voltage.
    const TwoChannelStatusText t = twoChannelStatusText(s);
    status->setText(t.text);
    setFieldBackground(status, t.error ? kRed : kWhite);
    setEntryTextColour(vset, twoChannelVsetRed(s) ? kRed : QColor(Qt::black));
}

QString lamChannelText(uint8_t bits)
{
    // The index is the bit number; the null entry for bit 0 is not read because the loop starts at
    // 1. For example, 0x0A has bits 1 and 3 and gives "ILIM, KEY_CHANGED, ".
    static const char *const kTexts[8] = {nullptr, "ILIM, ", "EOP, ", "KEY_CHANGED, ", "RANGE, ", "EXTINH, ",
                                          "REG1ER, ", "REG2ER, "};
    QString t;
    for (int bit = 1; bit < 8; ++bit)
        if (bits & (1u << bit))
            t += QLatin1String(kTexts[bit]);
    return t;
}

QString lamWordText(uint16_t word) { return QStringLiteral("0x%1").arg(word, 4, 16, QLatin1Char('0')); }

void showLamStatus(QLineEdit *lamA, QLineEdit *lamB, QLabel *group, uint16_t word)
{
    // The cast drops the high byte: 0x0402 gives A 0x02, "ILIM, ", and B 0x04, "EOP, ".
    lamA->setText(lamChannelText(uint8_t(word)));
    lamB->setText(lamChannelText(uint8_t(word >> 8)));
    group->setText(lamWordText(word));
}

// ---- refresh alternation ----

int TwoChannelCursor::advance(int channels, const std::function<int()> &recount)
{
    // From B the cursor goes back to A without a recount. From A the recount runs first, whatever
    // channels says, and B is chosen only if it does not return 1 and channels is 2; otherwise the
    // cursor stays on A.
    if (m_channel != 1)
        m_channel = 1;
    else if (recount() != 1 && channels == 2)
        m_channel = 2;
    return m_channel;
}

// ---- measurement recording ----

void TwoChannelRecord::setRecording(bool on)
{
    // Only finished lines are discarded. The part in progress is left alone, so switching on in
    // the middle of a pass can still record that pass.
    m_recording = on;
    if (!on)
        m_lines.clear();
}

void TwoChannelRecord::startPart(int channel)
{
    // An A tick always starts afresh, so after A, A, B the line holds the second A and the B. A B
    // tick as the first one after restart() finds no A part and becomes Broken.
    if (channel == 1) {
        m_line.clear();
        m_part = Part::A;
        return;
    }
    // A B part counts only right after the A part of the same pass.
    m_part = m_part == Part::A ? Part::AB : Part::Broken;
    if (m_part == Part::Broken)
        m_line.clear();
}

void TwoChannelRecord::addReading(const QString &text, const QString &time)
{
    m_line += text + QLatin1Char(';') + time + QLatin1Char(';');
}

bool TwoChannelRecord::commit(bool oneChannel)
{
    // On a two-channel module the A tick alone is not whole, so its commit gives false and leaves
    // the line to be continued by B.
    const bool whole = oneChannel ? m_part == Part::A : m_part == Part::AB;
    if (!m_recording || !whole)
        return false;
    m_lines.append(m_line);
    // Leaving AB keeps the same pass from being appended a second time.
    if (!oneChannel)
        m_part = Part::None;
    return true;
}

void TwoChannelRecord::restart()
{
    // Finished lines and the recording switch stay as they are.
    m_line.clear();
    m_part = Part::None;
}

QString TwoChannelRecord::saveTo(const QString &path) const
{
    // The whole file is put together in memory first; with no lines recorded an empty file is
    // written.
    QByteArray data;
    for (const QString &l : m_lines) {
        data += l.toUtf8();
        data += "\r\n";
    }
    return platform::writeFileAtomically(path, data);
}

void TwoChannelRecord::saveWithDialog() const
{
    platform::FileRequest request;
    request.mode = platform::FileMode::Save;
    request.directory = platform::resolvePath(QDir::currentPath(), QStringLiteral("Data"));
    request.filter = QStringLiteral("Data (*.txt)");
    request.defaultName = QStringLiteral("*.txt");
    const std::optional<platform::FileChoice> choice = platform::prompt().fileChoice(request);
    // Cancel, another filter or an empty path ends here without a message, and nothing is written.
    if (!choice || choice->filterIndex != 0 || choice->path.isEmpty())
        return;
    const QString error = saveTo(choice->path);
    if (!error.isEmpty())
        platform::messageBox(error, QStringLiteral("Error"), platform::Ok, platform::PromptIcon::Error);
}

// ---- channel selection ----

int askTwoChannelSelection(int selected)
{
    // Cancel takes the proposed letter as the answer, which is how channel 1 or 2 stays selected.
    // Any value other than 1 proposes B.
    const QString proposed = selected == 1 ? QStringLiteral("A") : QStringLiteral("B");
    const QString answer =
        platform::prompt().input({QStringLiteral("Select a new channel of modul"), QString(), proposed}).value_or(proposed);
    if (answer == QLatin1String("A") || answer == QLatin1String("a"))
        return 1;
    if (answer == QLatin1String("B") || answer == QLatin1String("b"))
        return 2;
    platform::messageBox(QStringLiteral("Wrong channel has been selected!"), QStringLiteral("Warning"), platform::Ok,
                         platform::PromptIcon::Error);
    return selected;
}

// ---- the channel columns ----

namespace {

QLabel *caption(QWidget *parent, const QString &name, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QLineEdit *valueField(QWidget *parent, const QString &name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setEnabled(false);
    platform::lookByInput(e);
    return e;
}

}  // namespace

TwoChannelColumns buildTwoChannelColumns(QWidget *parent, const QString &rampUnit)
{
    TwoChannelColumns c;
    c.body = new QWidget(parent);
    auto *outer = new QVBoxLayout(c.body);
    // The grid has no parent until addLayout hands it to the outer layout. The widgets hang below
    // body, which belongs to parent, so the returned struct holds pointers it does not own.
    auto *grid = new QGridLayout;
    outer->addLayout(grid);

    // The row tables share one index, so a row must be added or moved in all of them and in the
    // field tables below. Status has an empty unit, so its empty unit name is not used.
    static const char *const kRows[8] = {"V set", "V meas", "I meas", "I trip", "Status", "Vmax", "Imax", "Ramp"};
    static const char *const kRowNames[8] = {"ChLabel1", "ChLabel2", "ChLabel3", "ChLabel4",
                                             "ChLabel5", "ChLabel17", "ChLabel18", "ChLabel19"};
    const QString units[8] = {QStringLiteral("V"),  QStringLiteral("V"),  QStringLiteral("mA"), QStringLiteral("mA"),
                              QString(),            QStringLiteral("V"),  QStringLiteral("mA"), rampUnit};
    static const char *const kUnitNames[8] = {"Label3", "Label4", "Label2", "Label5", "", "Label6", "Label1", "Label7"};
    for (int r = 0; r < 8; ++r) {
        grid->addWidget(caption(c.body, QLatin1String(kRowNames[r]), QLatin1String(kRows[r])), r + 1, 0);
        if (!units[r].isEmpty())
            grid->addWidget(caption(c.body, QLatin1String(kUnitNames[r]), units[r]), r + 1, 3);
    }
    for (int ch = 1; ch <= 2; ++ch) {
        TwoChannelColumn &col = c[ch];
        const QString n = QString::number(ch);
        col.Panel = new QWidget(c.body);
        col.Panel->setObjectName(QStringLiteral("Panel") + n);
        auto *v = new QVBoxLayout(col.Panel);
        col.ChLabel = caption(col.Panel, QStringLiteral("ChLabel0") + n,
                              ch == 1 ? QStringLiteral("Channel A") : QStringLiteral("Channel B"));
        v->addWidget(col.ChLabel);
        // The addresses let one loop fill the struct members. Their order must follow the
        // captions: Umax sits in the Vmax row and Grad in the Ramp row.
        QLineEdit **fields[8] = {&col.Vset, &col.Vmeas, &col.Imeas, &col.ITrip, &col.Status, &col.Umax, &col.Imax, &col.Grad};
        static const char *const kFieldNames[8] = {"Vset", "Vmeas", "Imeas", "ITrip", "Status", "Umax", "Imax", "Grad"};
        for (int r = 0; r < 8; ++r) {
            *fields[r] = valueField(col.Panel, QLatin1String(kFieldNames[r]) + n);
            v->addWidget(*fields[r]);
        }
        // The panel spans nine rows, its label and eight fields, beside the captions in rows 1 to
        // 8; column 3 is left for the units.
        grid->addWidget(col.Panel, 0, ch, 9, 1);
    }
    // Channel A's status starts on white, its status colour; the other fields take no input and look so.
    setFieldBackground(c[1].Status, kWhite);
    markSelectedChannel(c, 1);

    c.Panel3 = new QWidget(c.body);
    c.Panel3->setObjectName(QStringLiteral("Panel3"));
    auto *lam = new QHBoxLayout(c.Panel3);
    lam->addWidget(caption(c.Panel3, QStringLiteral("LAMStat1Label"), QStringLiteral("LAM status")));
    c.LAMStat1 = valueField(c.Panel3, QStringLiteral("LAMStat1"));
    c.LAMStatGr = caption(c.Panel3, QStringLiteral("LAMStatGr"), QStringLiteral("0x0000"));
    setTextColour(c.LAMStatGr, kRed);
    c.LAMStat2 = valueField(c.Panel3, QStringLiteral("LAMStat2"));
    lam->addWidget(c.LAMStat1, 1);
    lam->addWidget(c.LAMStatGr);
    lam->addWidget(c.LAMStat2, 1);
    outer->addWidget(c.Panel3);
    return c;
}

void markSelectedChannel(TwoChannelColumns &c, int channel)
{
    // Both labels are recoloured each time, so the earlier selection needs no separate reset.
    for (int ch = 1; ch <= 2; ++ch)
        setTextColour(c[ch].ChLabel, ch == channel ? QColor(Qt::black) : kGrey);
}

}  // namespace hvcontrol
