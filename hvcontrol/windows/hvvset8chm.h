// 8-channel window of the modules whose channels carry their own nominal values (device class 3): the 24-bit
// classic window with its own description, the available channels, the ramp by firmware release, the
// filter and the fourth status word as a regulation error.
#pragma once

#include "access/modul24shp.h"
#include "ui/accessfwd.h"
#include "ui/windowtraits.h"
#include "windows/classicwide.h"

class THV639xx3 : public hvcontrol::ClassicModuleWindowOf<THVModul24SHP, hvcontrol::ClassicWideWindow> {
    Q_OBJECT
public:
    explicit THV639xx3(QWidget *parent = nullptr);

    QLabel *ChannelAvLabel, *ChAviable, *ChAviableP;

protected:
    bool familyCommand(hvcontrol::ClassicCmd cmd) override;
    platform::InputRequest renameRequest(int row) const override;
    void accessChanged() override;

    Columns readColumns(const hvcontrol::access::HVDeviceInfo &info) override;
    std::optional<double> rampPercent(const hvcontrol::access::HVDeviceInfo &info) override;
    std::optional<bool> rampLongForm() override;
    void refreshModuleItems(const hvcontrol::access::HVDeviceInfo &info) override;
    std::optional<uint16_t> generalVoltageNominal() override;
    void currentDialog() override;
    CurrentEntry generalCurrentEntry() const override
    {
        return {"Input a threshold of software current trip", currentExponent(), 0, false};
    }
    VoltageEntry generalVoltageEntry() const override { return {"Input the set voltage for all channels ", false}; }
    const char *rampCaption() const override { return "Input the ramp speed "; }
};

extern THV639xx3 *HV639xx3;
