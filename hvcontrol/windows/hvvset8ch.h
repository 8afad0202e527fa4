// 8-channel voltage-set window with software current trip (device classes 1 and 2, 24-bit values): the
// classic window with its own description, its available-channel panels and its 24-bit conversions.
#pragma once

#include "access/modul24shp.h"
#include "ui/accessfwd.h"
#include "windows/classicwindow.h"
#include "ui/windowtraits.h"

class THV639xxx : public hvcontrol::ClassicModuleWindowOf<THVModul24SHP> {
    Q_OBJECT
public:
    explicit THV639xxx(QWidget *parent = nullptr);

    // Channels the module reports (shown by the fourth service code).
    QLabel *ChannelAvLabel, *ChAviable, *ChAviableP;

protected:
    void refreshTick() override;
    void updateUnitLabels() override;
    bool familyCommand(hvcontrol::ClassicCmd cmd) override;
    void accessChanged() override;
    std::optional<uint32_t> rowRaw(hvcontrol::ClassicAdapter::RowItem item, double value, const Nominals &n,
                                   int channel) override;
    double rowUnitExponent(hvcontrol::ClassicAdapter::RowItem item) const override
    {
        return item == hvcontrol::ClassicAdapter::RowItem::VoltageSet ? 0 : -3;
    }
    std::optional<uint32_t> dialogRaw(hvcontrol::ClassicAdapter::RowItem item, double value, const Nominals &n,
                                      int channel) override;
    std::optional<RampRefusal> applyRamp(double value, const QString &ruled, const Nominals &n) override;

private:
    // The nominal voltage the module ramp is shown and typed in; nothing when a channel's could not be read.
    std::optional<double> rampNominal(double moduleNominal);
    // Firmware release of the shown module as a number (0 when the text is none); nothing when the read
    // failed (a release never read would choose the 16-bit ramp form for any module).
    std::optional<double> release();
    void filterDialog();
};

extern THV639xxx *HV639xxx;
