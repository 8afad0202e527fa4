// The measurement dialog.
#include "measuredialog.h"

#include "appstate.h"
#include "channels.h"
#include "dialogutilities.h"
#include "statusdisplay.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>

namespace xakvo {

namespace {
// The test keeps fill() from indexing Connections::channel with -1, the value m_channel holds
// until a channel is selected.
bool validChannel(int id) { return id >= 0 && id < MAX_GUFS; }
}  // namespace

MeasurementDialog::MeasurementDialog(QWidget *owner) : QDialog(owner)
{
    setObjectName("MeasurementDialog");
    // Qt deletes the object once it has closed, so it must be created with new, and a holder needs
    // a pointer that notices, such as the main window's QPointer slots.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("U00 Measurement");
    auto *grid = new QGridLayout(this);
    static const struct {
        const char *label;
        int id;
    } kRows[] = {
        {"Sense Voltage [V]", 1088},      {"Terminal Voltage [V]", 1091},   {"Current [A]", 1092},
        {"Power of the Load [W]", 1095},  {"Power of the Module [W]", 1096}, {"Hotspot Temperature [\u00b0C]", 1097},
    };
    QFont big = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    big.setPointSize(20);
    big.setBold(true);
    int row = 0;
    for (const auto &r : kRows) {
        grid->addWidget(new QLabel(QString::fromUtf8(r.label), this), row, 0);
        // Only the first row starts with text. Without a valid channel fill() returns early, so
        // "20.123" then stays in view.
        auto *value = new QLabel(row == 0 ? "20.123" : "", this);
        // No pointer to the label is kept; the object name, such as "1088" for the sense voltage,
        // identifies the field afterwards.
        value->setObjectName(QString::number(r.id));
        value->setFont(big);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setMinimumWidth(160);
        grid->addWidget(value, row, 1);
        ++row;
    }
    // Comes last because fill() needs the value labels to exist.
    takeSelectedChannel();
}

void MeasurementDialog::channelMessage(int message)
{
    if (message == MSG_CHANNEL_CHANGED)
        takeSelectedChannel();
    else if (message == MSG_REFRESH) {
        // The fields always show the selected channel; the caption changes only with a selection.
        m_channel = selectedChannel;
        fill();
    }
}

void MeasurementDialog::takeSelectedChannel()
{
    m_channel = selectedChannel;
    // With no valid channel the previous caption stays.
    if (validChannel(m_channel))
        SetWindowTextF(this, "U%d Output", m_channel);
    fill();
}

void MeasurementDialog::fill()
{
    // Before the scan has selected a channel there is nothing to show.
    if (!validChannel(m_channel))
        return;
    ShowChannelStatus(this, Connections::channel[m_channel]);
}

void MeasurementDialog::reject()
{
    close();
}

}  // namespace xakvo
