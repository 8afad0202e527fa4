// 16-channel I/O-card window (device classes 4, 5, 8, 254): the classic window with the card's own rows
// (per-channel nominal values, set current from the channel eight above), its commands, the channel
// nominal writes, the sequence download and the trigger time.
#pragma once

#include "access/modulio.h"
#include "ui/accessfwd.h"
#include "ui/windowtraits.h"
#include "windows/classicwindow.h"

#include <functional>
#include <memory>

class THV613xxx : public hvcontrol::ClassicModuleWindowOf<THVModulIOStd> {
    Q_OBJECT
public:
    explicit THV613xxx(QWidget *parent = nullptr);
    ~THV613xxx() override;

    // Even channel of the pair holding the selected channel: 0, 2, 4, or 6 for any other.
    unsigned char GetSequenceChannel() const;

    // Channel count the card reported last (0 until it answered).
    int reportedChannels() const { return m_channels; }
    // Rows the window shows for it: never more than eight.
    int shownRows() const;

    // Row fields beyond the classic ones (objectName = member name with the row number).
    std::vector<QLineEdit *> Vnom, Iset, Inom, Grad;
    QLabel *UnitVnomLabel1, *UnitIsetLabel1, *UnitInomLabel1, *RampLabel2;

public slots:
    // Row entry of a set current (in the unit shown beside it) for the row's channel, converted with that
    // channel's nominal current.
    void ApplySetCurrent(const QString &text, int channel);

protected:
    void refreshTick() override;
    void activated() override;
    void selectorSwitched(bool byKey) override;
    bool familyCommand(hvcontrol::ClassicCmd cmd) override;
    std::vector<QLineEdit *> &secondEntryFields() override { return Iset; }
    void applySecondEntry(const QString &text, int channel) override { ApplySetCurrent(text, channel); }
    void accessChanged() override;
    platform::InputRequest renameRequest(int row) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The channels the card reports, as its all-channel frames reach them (shown as rows or not); never
    // the upper eight set values that hold the rows' set currents.
    uint32_t allChannelMask() const override;

private:
    class IoCardService;
    // Panels and tool-bar gap by the reported count; form: the window's width too (at activation).
    void sizeByChannels(bool form);
    // What depends on the card's class, for the card shown: the sequence download and trigger time (class
    // 4), the kill and general emergency-off buttons and the rows' set currents (the other classes; a class-4
    // card's rows show "no" and take no set current).
    void showCardKind();
    void updateUnitLabels() override;
    // Runs f with the command object on channel ch and sets the remembered channel again; a refused
    // channel runs nothing (false).
    template <class F>
    bool onChannel(int ch, F f);
    // The nominal record of a channel; nothing when the channel is refused or the read failed.
    std::optional<hvcontrol::access::HVNominal> channelNominal(int ch);
    // Dialog of a single-channel value (set voltage, set current, current trip) of the selected channel.
    void channelValueDialog(hvcontrol::ClassicCmd cmd);
    void allChannelsVoltage();
    void allChannelsCurrentTrip();
    // One value for every channel shown: the set voltage or the current trip.
    void allChannelsValue(hvcontrol::ClassicAdapter::RowItem item);
    void rampDialog();
    void filterDialog();
    void selectChannelDialog();
    void statusWord(int n);
    void kill();
    void generalEmcyOff();
    void rampMode();
    void hover(QToolButton *button);
    void supplies();
    void deviceInformation();
    void nominalVoltage();
    void nominalCurrent();
    // Writes a channel's new nominal voltage (or current) with the other value as the card reported it,
    // inside the write bracket on identifier 4; when the other value cannot be carried, nothing is sent
    // and the refusal box says why.
    void writeChannelNominal(int ch, bool voltage, uint64_t value, const hvcontrol::access::HVNominal &reported);
    void downloadSequence();
    void triggerTime();
    double voltageExponent() const;
    double currentExponent() const;
    // The read just made was answered.
    bool answered() const;

    int m_channels = 0;
};

extern THV613xxx *HV613xxx;
