// "Output Configuration": the user configuration of the selected channel with its supervision limits and
// failure actions, the hardware maxima, the channel's measurements and status, and switching it on and off.
#pragma once

#include "mainwindow.h"

#include <QDialog>

namespace lvsupply {

class OutputConfigurationDialog : public QDialog, public xakvo::ChannelDialog {
    Q_OBJECT
public:
    // Laid out for the product of the connected controller; bound to the selected channel.
    explicit OutputConfigurationDialog(QWidget *parent = nullptr);

    // MSG_REFRESH: measurement and status only; MSG_CHANNEL_CHANGED: follow the selected channel.
    void channelMessage(int message) override;

    int channel() const { return m_channel; }
    // Reads both configurations of the channel again and shows them.
    void refresh();
    // Writes every field whose text or state the user changed, in the channel's order of dependencies.
    void apply();
    void updateStatus();
    // ON (4) and OFF (3): apply, refresh, switch.
    void switchChannel(bool on);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build();
    bool product17() const { return m_product17; }

    int m_channel = -1;
    bool m_product17 = false;
};

}  // namespace lvsupply
