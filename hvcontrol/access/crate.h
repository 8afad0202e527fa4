// TCrate: command class of the crate monitoring unit (scan, supplies, temperatures, fan stages, status
// word, power, bit rate, network management, alarm drain). Every request is sent once: no silent
// retries and no "Communication error!" box; a record's state tells whether it was answered.
// GUI thread only (SetPower writes window labels and waits on the calling thread).
#pragma once

#include "requestcycle.h"

#include <QColor>
#include <chrono>
#include <QString>

namespace hvcontrol::access {

// Temperature with the stage of its fan: stage 0 (stage 1) or 1 (stage 2).
struct CrateStage {
    uint16_t value = 0;  // whole degC, signed when shown
    uint8_t stage = 0;
    uint16_t state = 0;
    char time[20] = {};
};

// What the crate controller window offers the crate class.
class CrateWindowService {
public:
    virtual ~CrateWindowService() = default;
    // The window's Comment label: text and font colour.
    virtual void setComment(const QString &text, const QColor &colour) = 0;
    // The window's CrateStatus label.
    virtual void setCrateStatus(const QString &text) = 0;
    // Paints the window now (before the calling thread waits).
    virtual void repaintNow() = 0;
    // The main window's log-on timer, restarted after power-on so that the crate's modules are found
    // again; nullptr when there is none.
    virtual TimerControl *LogOnTimer() = 0;
};

class TCrate : public CommandObject {
public:
    TCrate();

    // The crate controller window (not owned; nullptr: texts go nowhere).
    static void SetWindow(CrateWindowService *window);

    // Crate identifier (the SUB identifier of the unit, bits 0-10).
    void SetId(uint16_t id) { SetIdentifier(id); }
    // The emergency identifier (11 bits) of the crate chosen: its alarms, and no other crate's, reach the window,
    // whichever read drains them. 0: none.
    void SetAlarmId(uint16_t emergency);
    uint16_t GetAlarmId() const { return m_alarmId; }
    // GetIdentifier: (CAN line << 12) | crate identifier, bit 0 kept.

    // Remote request on 0x7E8; the first answer of length 8 gives (CAN line << 12) + its SUB identifier,
    // else 0, and its emergency identifier becomes the alarm identifier. Further answers stay queued; the
    // alarm drain passes over them.
    uint16_t ScanCrate();
    uint16_t GetScannedIdentifier() const { return m_scanned; }

    // Power on (low value byte 1) or off; then the window texts, 1 s wait, and on power-on the log-on
    // and general-status timers are enabled again.
    void SetPower(const HVValue &on);
    HVValue GetPowerState();
    // First module identifier block of the crate from the last power-state answer (0, 64, ... 448).
    uint16_t GetAddressBlock() const { return m_addressBlock; }
    HVValue GetVcc24();
    HVValue GetVcc5();
    HVValue GetVbat();
    CrateStage GetTempFanBP();
    CrateStage GetTempFanPS();
    CrateStage GetTemp3();
    HVValue GetStatus();
    void SetStatus(const HVValue &status);
    // Device number as lower-case hexadecimal text; release as major "." two hex digits of the minor
    // number, cut to the record's field (GetReleaseText() gives it whole).
    HVDeviceInfo GetDeviceInfo();
    QString GetReleaseText() const { return m_releaseText; }
    // {2, 0x43, code}: the low value byte is the code; a value above 255 is refused (false).
    bool SetBitRate(const HVValue &code);
    // {1, command} on identifier 0, twice, 20 ms apart.
    void SendNmt(uint8_t command);

    // Wait after a power command, 1000 ms (tests shorten it).
    void setPowerWaitMs(int ms) { m_powerWaitMs = ms; }

    // The watch reads the status word of a unit given up on.
    void watchRead() override;

    // The alarm text of a first data byte, empty when it names none.
    static QString alarmText(uint8_t code);

private:
    // The crate identifier goes out as it is: the shared cycle clears bit 0 of every identifier, and
    // this flag puts it back (the unit's identifiers carry no request flags).
    uint8_t idBit0() const { return uint8_t(moduleIdentifier() & 1); }
    // One request, no retry: an unanswered one is counted (and gives the unit up while the bus is lost).
    bool readCrate(CanMsg &msg, TimeText &time, uint8_t minLength,
                   const std::function<bool(const CanMsg &, const CanMsg &)> &accept = {});
    HVValue readValue(uint8_t code, HVValue &record, uint8_t minLength);
    // The scan's answer after its time-out (timeOut: how long the request waited); true with it in answer.
    bool lateScanAnswer(std::chrono::steady_clock::duration timeOut, CanMsg &answer);
    CrateStage readStage(uint8_t code, CrateStage &record);

    uint16_t m_scanned = 0;
    HVDeviceInfo m_deviceInfo;
    QString m_releaseText;
    HVValue m_power, m_vcc24, m_vcc5, m_vbat;
    CrateStage m_t1, m_t2, m_t3;
    HVValue m_bitRate, m_status;
    uint16_t m_addressBlock = 0;
    uint16_t m_alarmId = 0;
    int m_powerWaitMs = 1000;
};

const FamilyLinks &crateLinks();

}  // namespace hvcontrol::access
