// 8-channel voltage-and-current-set window (device class 6, 16-bit values): the classic window with its own
// description, per-channel nominal values, a set current per channel and a module-wide kill switch.
#pragma once

#include "access/modul8std.h"
#include "ui/accessfwd.h"
#include "windows/classicwindow.h"
#include "ui/windowtraits.h"

class THV650xxx : public hvcontrol::ClassicModuleWindowOf<THVModul8Std> {
    Q_OBJECT
public:
    explicit THV650xxx(QWidget *parent = nullptr);

protected:
    void refreshTick() override;
    void activated() override;
    void updateUnitLabels() override;
    bool familyCommand(hvcontrol::ClassicCmd cmd) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    std::optional<uint32_t> dialogRaw(hvcontrol::ClassicAdapter::RowItem item, double value, const Nominals &n,
                                      int channel) override;
    std::optional<RampRefusal> applyRamp(double value, const QString &ruled, const Nominals &n) override;

private:
    void setCurrentDialog();
    void setCurrentAllDialog();
    void filterDialog();
};

extern THV650xxx *HV650xxx;
