// Classic windows of the 8-channel modules with 24-bit values and nominal values per channel: the refresh
// of their columns (every channel shown and converted with its own nominal values, or the module's for a
// module of classes 1 and 2 that the class 3 window shows) and the commands whose conversions differ from the
// 16-bit families'.
#pragma once

#include "windows/classicwindow.h"

#include <functional>

namespace hvcontrol {

class ClassicWideWindow : public ClassicModuleWindow {
    Q_OBJECT
public:
    // Columns the last pass showed (bit n: channel n) and the number of passes of one cycle.
    struct Columns {
        uint16_t shown = 0xFF;  // every column until a pass has read the module
        int pass = 1;
    };
    const Columns &columns() const { return m_columns; }

public slots:
    // Row entry of the set voltage and of the current row, each in the unit shown beside it, converted with
    // the nominal values of the channel written.
    void ApplySetVoltage(const QString &text, int channel) override;
    void ApplyCurrentTrip(const QString &text, int channel) override;

protected:
    ClassicWideWindow(const ClassicFamily &family, QWidget *parent);

    void refreshTick() override;
    bool familyCommand(ClassicCmd cmd) override;
    // The classic unit labels with the rows' ramp per second; the module ramp stays in percent.
    void updateUnitLabels() override;
    // Display exponent of the shown module's currents (0 while no module is shown).
    double currentExponent() const;

    // ---- what each family gives ----
    // The columns of this pass from the device information (and the module's own items).
    virtual Columns readColumns(const access::HVDeviceInfo &info) = 0;
    // The module ramp in percent of nominal per second for the Ramp field; nothing leaves it alone.
    virtual std::optional<double> rampPercent(const access::HVDeviceInfo &info) = 0;
    // Ramp entries: the 24-bit value (else the 16-bit one); nothing when the module's form is unknown.
    virtual std::optional<bool> rampLongForm() = 0;
    // The module items beyond the common ones, every pass, before the general status.
    virtual void refreshModuleItems(const access::HVDeviceInfo &info) = 0;
    // The columns are read again from a second device-information read after the channel step.
    virtual bool columnsReadAgain() const { return false; }
    // The nominal voltage the all-channel voltage dialog checks against; nothing when unread.
    virtual std::optional<uint16_t> generalVoltageNominal() = 0;
    // The single-channel current dialog (set current or current trip).
    virtual void currentDialog() = 0;
    // The all-channel current dialog: its caption and unit (exponent, slack, near-nominal rule).
    struct CurrentEntry {
        const char *caption;
        double exponent;
        double slack;
        bool nearNominal;
    };
    virtual CurrentEntry generalCurrentEntry() const = 0;
    virtual const char *rampCaption() const = 0;
    // The all-channel voltage dialog: its caption, and whether one raw step is added before truncating.
    struct VoltageEntry {
        const char *caption;
        bool addsStep;
    };
    virtual VoltageEntry generalVoltageEntry() const = 0;

    // The nominal values a channel's values scale by: its own, or the module's for a module whose rows take
    // those (rowsUseChannelNominal); nothing when unread.
    std::optional<access::HVNominal> scaleNominal(int channel);
    // A dialog for the selected channel's voltage or current row: the row's text proposed, the answer converted
    // with that channel's nominal values and written, or refused with the box.
    void channelDialog(const char *caption, ClassicAdapter::RowItem item,
                       const std::function<std::optional<uint32_t>(double, const access::HVNominal &)> &convert);
    // The all-channel commands write the channels the last pass showed.
    uint32_t allChannelMask() const override;
    // An OK/Cancel dialog of one value for every channel, row 1's text proposed.
    void allChannelsDialog(const char *caption, ClassicAdapter::RowItem item, uint64_t reference,
                           const std::function<std::optional<uint32_t>(double value, uint64_t nominal)> &convert);

private:
    void voltageDialog();
    void generalVoltage();
    void generalCurrent();
    void wideRampDialog();

    Columns m_columns;
};

}  // namespace hvcontrol
