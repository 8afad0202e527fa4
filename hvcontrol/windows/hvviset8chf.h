// 8-channel 24-bit voltage-and-current window (device class 7): the 24-bit classic window with its own
// description, the module-wide kill switch and the set-current entries.
#pragma once

#include "access/modul244shp.h"
#include "ui/accessfwd.h"
#include "ui/windowtraits.h"
#include "windows/classicwide.h"

class THV658xxx : public hvcontrol::ClassicModuleWindowOf<THVModul244SHP, hvcontrol::ClassicWideWindow> {
    Q_OBJECT
public:
    // The refresh worker of the "thread" option: the one worker class of the module windows.
    using THVRefrThread = hvcontrol::RefreshWorker;

    explicit THV658xxx(QWidget *parent = nullptr);

public slots:
    // Typed set current (milliamperes) of a row's channel.
    void ApplySetCurrent(const QString &text, int channel) { ApplyCurrentTrip(text, channel); }

protected:
    void refreshTick() override;
    void activated() override;
    bool familyCommand(hvcontrol::ClassicCmd cmd) override;
    platform::InputRequest renameRequest(int row) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    Columns readColumns(const hvcontrol::access::HVDeviceInfo &info) override;
    bool columnsReadAgain() const override { return true; }
    std::optional<double> rampPercent(const hvcontrol::access::HVDeviceInfo &info) override;
    std::optional<bool> rampLongForm() override { return true; }
    void refreshModuleItems(const hvcontrol::access::HVDeviceInfo &info) override;
    std::optional<uint16_t> generalVoltageNominal() override;
    void currentDialog() override;
    CurrentEntry generalCurrentEntry() const override;
    VoltageEntry generalVoltageEntry() const override { return {"Input the setvoltage for all channels ", true}; }
    const char *rampCaption() const override { return "Input the ramp speed in % of Vnominal"; }
};

extern THV658xxx *HV658xxx;
