// "Output Calibration": identity, exponents, option bits and calibration gains and offsets of the selected
// channel's system configuration; editable in expert mode only.
#pragma once

#include "channeldialog.h"

#include <functional>

namespace lvsupply {

class CalibrationWizard;

class OutputCalibrationDialog : public ChannelConfigDialog {
    Q_OBJECT
public:
    explicit OutputCalibrationDialog(QWidget *parent = nullptr);

    // MSG_CHANNEL_CHANGED: follow the selected channel (and apply the read-only mode again).
    // MSG_REFRESH (after every poll): one reading of the channel into the wizard's averages.
    void channelMessage(int message) override;
    // Called after an apply that changed an exponent (the user configuration dialog rescales its values).
    void setExponentChanged(std::function<void()> handler) { m_exponentChanged = std::move(handler); }
    // Called after an apply that moved the channel to another module id (now the selected channel): the
    // other dialogs still show the old, now absent, one.
    void setModuleIdChanged(std::function<void()> handler) { m_moduleIdChanged = std::move(handler); }

    void refresh() override;
    // Expert mode only; a new module id moves the channel first.
    void apply() override;

protected:
    bool editable() const override;

private:
    void build();
    void takeChannel();
    // True when the channel moved to the id typed.
    bool changeModuleId();
    // A wizard button: apply the whole dialog, do the button's action, refresh (expert mode only).
    void wizardButton(int id);

    CalibrationWizard *m_wizard = nullptr;

    std::function<void()> m_exponentChanged;
    std::function<void()> m_moduleIdChanged;
};

}  // namespace lvsupply
