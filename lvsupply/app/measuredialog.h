// The measurement dialog: the selected channel's measurements in large fields, like a voltmeter.
#pragma once

#include "mainwindow.h"

#include <QDialog>

namespace xakvo {

class MeasurementDialog : public QDialog, public ChannelDialog {
    Q_OBJECT
public:
    explicit MeasurementDialog(QWidget *owner);
    // MSG_CHANNEL_CHANGED: take the selected channel, caption and fields; MSG_REFRESH: fields.
    void channelMessage(int message) override;
    // Module id shown, -1 while no channel is selected.
    int channel() const { return m_channel; }
    void reject() override;  // CANCEL: the dialog goes away

private:
    void takeSelectedChannel();
    void fill();

    int m_channel = -1;
};

}  // namespace xakvo
