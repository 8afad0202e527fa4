// crate: the crate monitoring unit; window TCrateContr.
#include "crate.h"

#include "ccommunication.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace hvcontrol::access {

namespace {
//   request {1, code}                 answer
constexpr uint8_t kVcc24 = 0xA0;    // {0xA0, hi, lo}
constexpr uint8_t kVcc5 = 0xA1;     // {0xA1, hi, lo}
constexpr uint8_t kVbat = 0xA2;     // {0xA2, hi, lo}
constexpr uint8_t kTempBP = 0xA3;   // {0xA3, T hi, T lo, fan}
constexpr uint8_t kTempPS = 0xA4;   // {0xA4, T hi, T lo, fan}
constexpr uint8_t kTemp3 = 0xA5;    // {0xA5, T hi, T lo}
constexpr uint8_t kStatus = 0xA7;   // {0xA7, hi, lo}
constexpr uint8_t kPower = 0xC1;    // {0xC1, 0 = on, bank << 4}
constexpr uint8_t kDevice = 0xC6;   // {0xC6, d2, d1, d0, major, minor}
// commands (Write2Can)
constexpr uint8_t kPowerCmd = 0x41;     // {3, 0x41, 0 on / 1 off, 1}
constexpr uint8_t kBitRateCmd = 0x43;   // {2, 0x43, code}
constexpr uint8_t kStatusCmd = 0x27;    // {3, 0x27, hi, lo}
constexpr uint16_t kNmtId = 0;
constexpr uint16_t kScanId = 0x7E8;
constexpr uint16_t kScanAnswerId = 0x7E7;
// The pause a silent repeat of a request waits before it goes.
constexpr std::chrono::milliseconds kLatePause{10};

CrateWindowService *g_window = nullptr;

// Routed from the chosen crate's emergency identifier only: another crate's alarm, a scan answer or any other
// node's frame is no alarm of the crate the window shows.
void alarmFrame(uint16_t, const CanMsg &msg, const char *)
{
    const QString text = TCrate::alarmText(msg.data[0]);
    if (!text.isEmpty() && g_window)
        g_window->setComment(text, warningColour());
}
// The scan's answer taken by the drain after the scan's time-out (GUI thread).
CanMsg g_lateScan{};
bool g_lateScanAnswered = false;
void lateScanFrame(uint16_t, const CanMsg &msg, const char *)
{
    if (msg.len == 8 && !g_lateScanAnswered) {
        g_lateScan = msg;
        g_lateScanAnswered = true;
    }
}
}  // namespace

const FamilyLinks &crateLinks()
{
    // No windows or timers: crate requests are never retried and never ask the user.
    static const FamilyLinks links = [] {
        FamilyLinks l;
        l.readsOnce = true;
        return l;
    }();
    return links;
}

TCrate::TCrate() : CommandObject(crateLinks()) { SetIdentifierUse(IdentifierUse::AsAnnounced); }

void TCrate::SetWindow(CrateWindowService *window) { g_window = window; }

void TCrate::SetAlarmId(uint16_t emergency)
{
    m_alarmId = uint16_t(emergency & 0x7FF);
    if (m_alarmId != 0)
        routeFrames(uint16_t(((Services::canLine() & 0x0F) << 12) | m_alarmId), alarmFrame);
    else
        routeFrames(0, nullptr);
}

QString TCrate::alarmText(uint8_t code)
{
    switch (code) {
    case 0: return QStringLiteral("Alarm supply 24V");
    case 1: return QStringLiteral("Alarm supply 5V");
    case 2: return QStringLiteral("Alarm battery 24V");
    case 3: return QStringLiteral("Alarm temperature PS");
    case 4: return QStringLiteral("Alarm temperature BP");
    case 7: return QStringLiteral("Alarm AC line power");
    default: return {};
    }
}

uint16_t TCrate::ScanCrate()
{
    m_scanned = 0;
    if (!Communication || !Communication->WriteReadRTRfCan)
        return m_scanned;
    // The scan is asked as the user's command to the unit chosen: nothing goes out while its box is open or it
    // waits in its boot loader, and the unit stays chosen.
    if ((moduleIdentifier() & 0x7FF) != 0 && healthStep(health(), HealthEvent::UserCommand).ask == Ask::Keep) {
        m_scanned = GetIdentifier();
        return m_scanned;
    }
    const uint16_t line = uint16_t((Services::canLine() & 0x0F) << 12);
    CanMsg msg{};
    TimeText time;
    presetTime(time);
    const auto sent = std::chrono::steady_clock::now();
    bool answered = Communication->WriteReadRTRfCan(uint16_t(line | kScanId), &msg, time) && msg.len == 8;
    if (!answered)
        answered = lateScanAnswer(std::chrono::steady_clock::now() - sent, msg);
    if (answered) {
        const uint16_t sub = uint16_t(((msg.data[5] << 8) | msg.data[6]) >> 4);
        m_scanned = uint16_t(line + sub);
        // The unit answers: back at once, whoever read it.
        reportFor(m_scanned, HealthEvent::AnswerOnTime);
        // The unit's alarms come on its emergency identifier, at any moment: a module's read may drain them.
        SetAlarmId(uint16_t(((msg.data[3] << 8) | msg.data[4]) >> 4));
    } else {
        SetAlarmId(0);
    }
    return m_scanned;
}

bool TCrate::lateScanAnswer(std::chrono::steady_clock::duration timeOut, CanMsg &answer)
{
    // Awaited after the time-out as long as a silent repeat of the request would wait for it (its pause and the
    // time-out once more), as every one-request read of a unit that answers: a unit answering a little late is
    // found, not taken for none (which would leave the window without a crate until one is chosen again). The
    // drain takes the answer on its identifier; whatever else it meets goes where any drain takes it.
    const auto until = std::chrono::steady_clock::now() + timeOut + kLatePause;
    g_lateScanAnswered = false;
    routeFrames(uint16_t(((Services::canLine() & 0x0F) << 12) | kScanAnswerId), lateScanFrame);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        uint16_t idWord = 0;
        CanMsg scratch{};
        DrainStatusFrames(this, idWord, scratch);
    } while (!g_lateScanAnswered && std::chrono::steady_clock::now() < until);
    SetAlarmId(m_alarmId);  // the chosen crate's alarms are routed again
    if (g_lateScanAnswered)
        answer = g_lateScan;
    return g_lateScanAnswered;
}

bool TCrate::readCrate(CanMsg &msg, TimeText &time, uint8_t minLength,
                       const std::function<bool(const CanMsg &, const CanMsg &)> &accept)
{
    if (requestOnce(idBit0(), msg, time, DrainFor::Self, minLength, accept))
        return true;
    readUnanswered();
    return false;
}

void TCrate::watchRead() { GetStatus(); }

HVValue TCrate::readValue(uint8_t code, HVValue &record, uint8_t minLength)
{
    CanMsg msg = readRequest(code);
    TimeText time;
    if (markRead(record, readCrate(msg, time, minLength), time))
        record.value = decode16(msg);
    return record;
}

CrateStage TCrate::readStage(uint8_t code, CrateStage &record)
{
    CanMsg msg = readRequest(code);
    TimeText time;
    if (markRead(record, readCrate(msg, time, 3), time)) {
        record.value = decode16(msg);
        record.stage = msg.data[3] != 0 ? 1 : 0;
    }
    return record;
}

HVValue TCrate::GetVcc24() { return readValue(kVcc24, m_vcc24, 3); }
HVValue TCrate::GetVcc5() { return readValue(kVcc5, m_vcc5, 3); }
HVValue TCrate::GetVbat() { return readValue(kVbat, m_vbat, 3); }
HVValue TCrate::GetStatus() { return readValue(kStatus, m_status, 3); }
CrateStage TCrate::GetTempFanBP() { return readStage(kTempBP, m_t1); }
CrateStage TCrate::GetTempFanPS() { return readStage(kTempPS, m_t2); }
CrateStage TCrate::GetTemp3() { return readStage(kTemp3, m_t3); }

HVValue TCrate::GetPowerState()
{
    CanMsg msg = readRequest(kPower);
    TimeText time;
    const bool ok = readCrate(msg, time, 3, [](const CanMsg &, const CanMsg &answer) {
        return (answer.data[0] & 0x7F) == (kPower & 0x7F);
    });
    if (markRead(m_power, ok, time)) {
        m_power.value = msg.data[1] == 0 ? 1 : 0;
        m_addressBlock = uint16_t(((msg.data[2] & 0x70) >> 4) * 64);
    }
    return m_power;
}

HVDeviceInfo TCrate::GetDeviceInfo()
{
    CanMsg msg = readRequest(kDevice);
    TimeText time;
    m_deviceInfo.state = 0;
    if (readCrate(msg, time, 6)) {
        const uint32_t number = uint32_t(msg.data[1]) << 16 | uint32_t(msg.data[2]) << 8 | msg.data[3];
        std::snprintf(m_deviceInfo.serial, sizeof m_deviceInfo.serial, "%x", unsigned(number & 0xFFFFFF));
        // The record holds "d.xx"; a major number of 10 or more is cut to the field, never written past it.
        m_releaseText = QString::asprintf("%u.%02x", unsigned(msg.data[4]), unsigned(msg.data[5]));
        std::snprintf(m_deviceInfo.release, sizeof m_deviceInfo.release, "%s", m_releaseText.toLatin1().constData());
        m_deviceInfo.state = kStateValid;
        copyTime(m_deviceInfo.time, time);
    }
    return m_deviceInfo;
}

void TCrate::SetPower(const HVValue &on)
{
    const bool powerOn = (on.value & 0xFF) != 0;
    CanMsg msg{};
    msg.len = 3;
    msg.data[0] = kPowerCmd;
    msg.data[1] = powerOn ? 0x00 : 0x01;
    msg.data[2] = 0x01;
    send(idBit0(), msg);

    const QColor black(0, 0, 0);
    if (g_window) {
        if (powerOn) {
            g_window->setCrateStatus(QStringLiteral("Crate power supplies will switched on,"));
            g_window->setComment(QStringLiteral(" please wait for initializing of modules!"), black);
        } else {
            g_window->setCrateStatus(QStringLiteral("Crate power supplies will switched off,"));
            g_window->setComment(QStringLiteral("please wait a moment!"), black);
        }
        g_window->repaintNow();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(m_powerWaitMs));
    if (g_window)
        g_window->setComment(QString(), black);
    if (powerOn) {
        // The crate's modules power up and announce again: scan for them.
        if (g_window)
            if (TimerControl *logOn = g_window->LogOnTimer())
                logOn->setEnabled(true);
        if (MainWindowService *main = Services::mainWindow())
            main->GesStatTimer().setEnabled(true);
    }
    m_power = on;
}

void TCrate::SetStatus(const HVValue &status)
{
    send(idBit0(), write16(kStatusCmd, status.value));
    m_status = status;
}

bool TCrate::SetBitRate(const HVValue &code)
{
    if (code.value > 0xFF)
        return false;
    send(idBit0(), write8(kBitRateCmd, uint8_t(code.value)));
    m_bitRate = code;
    return true;
}

void TCrate::SendNmt(uint8_t command)
{
    if (!Communication || !Communication->Write2Can)
        return;
    const uint16_t id = uint16_t((Services::canLine() & 0x0F) << 12 | kNmtId);
    for (int i = 0; i < 2; ++i) {
        CanMsg msg{};
        msg.len = 1;
        msg.data[0] = command;
        TimeText time;
        presetTime(time);
        Communication->Write2Can(id, &msg, time);
        if (Communication->CanDelay)
            Communication->CanDelay(20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace hvcontrol::access
