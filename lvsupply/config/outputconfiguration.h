// "Output Configuration": the user configuration of the selected channel with its supervision limits and
// failure actions, the hardware maxima, the channel's measurements and status, and switching it on and off.
#pragma once

#include "channeldialog.h"

namespace lvsupply {

class OutputConfigurationDialog : public ChannelConfigDialog {
    Q_OBJECT
public:
    // Laid out for the product of the connected controller; bound to the selected channel.
    explicit OutputConfigurationDialog(QWidget *parent = nullptr);

    // MSG_REFRESH: measurement and status only; MSG_CHANNEL_CHANGED: follow the selected channel.
    void channelMessage(int message) override;

    void refresh() override;
    // Fields are written in the order in which the channel checks them against each other.
    void apply() override;
    void updateStatus();
    // ON (4) and OFF (3): apply, refresh, switch; ON does not switch after a refused value. A value above
    // the maximum shown beside it is refused like one outside its field.
    void switchChannel(bool on);

private:
    void build();
};

}  // namespace lvsupply
