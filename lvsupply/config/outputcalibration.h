// "Output Calibration": identity, exponents, option bits and calibration gains and offsets of the selected
// channel's system configuration; editable in expert mode only.
#pragma once

#include "mainwindow.h"

#include <QDialog>

#include <functional>

namespace lvsupply {

class OutputCalibrationDialog : public QDialog, public xakvo::ChannelDialog {
    Q_OBJECT
public:
    explicit OutputCalibrationDialog(QWidget *parent = nullptr);

    // MSG_CHANNEL_CHANGED: follow the selected channel (and apply the read-only mode again).
    void channelMessage(int message) override;
    // Called after an apply that changed an exponent (the user configuration dialog rescales its values).
    void setExponentChanged(std::function<void()> handler) { m_exponentChanged = std::move(handler); }

    int channel() const { return m_channel; }
    void refresh();
    // Writes every field whose text or state the user changed; a new module id moves the channel.
    void apply();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build();
    void takeChannel();
    void changeModuleId();

    int m_channel = -1;
    bool m_product17 = false;
    std::function<void()> m_exponentChanged;
};

}  // namespace lvsupply
