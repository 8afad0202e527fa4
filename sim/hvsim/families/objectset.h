// Simulated modules of the object-addressed command set (device classes 20 to 25).
//
// Description keys of a "module" line with class 20..25:
//   address=0..63  class=20..25  channels=n (default 16 for class 21, else 8)
//   vnom=<V> inom=<uA>          module nominal values (also every channel's, unless overridden)
//   chvnom=<V>[,<V>...] | <ch>:<V>[,<ch>:<V>]  channel nominal voltage of all, in order, or of single channels
//   chinom=<uA>[,...]   channel nominal current, the same forms
//   serial=<hex digits>         serial number as shown (use the digits 0-9 only), default from the address
//   release=<d.dd>              firmware release, default 2.10
//   modstatus=<u16>             module status word, default 0x7700 (all "good" bits set)
//   hwvlimit=<%> hwclimit=<%>   hardware voltage and current limits (0x11/2, 0x11/3), default 100
//   threshold=<%>               error threshold (0x11/7), default 5
//   fvindex= fiindex= uvindex= uiindex=  indexes of the words (0x14/5) holding the base indexes of factory
//                               voltage, factory current, user voltage, user current; default 1 to 4
//   fvbase= fibase= uvbase= uibase=  those base indexes, default 0x100, 0x500, 0x900, 0xD00; channel n's
//                               value (0x14/4) sits at base + 56 * n, user values start as the factory ones
//   adcrate=<n>                 ADC samples per second reported, default 500 (any value, also one the
//                               program does not offer)
//
// Not modelled: ramps (measured values follow the set values at once), regulation, real supply
// readings. The boot loader is objsetboot.h.
#pragma once

#include "hvsim/device.h"
#include "iogeneral.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace hvsim {

class ObjectSetModule : public ModuleBase {
public:
    ObjectSetModule(const DeviceLine &line);

    struct Channel {
        float vset = 0, iset = 0, vbounds = 0, ibounds = 0, vnom = 0, inom = 0;
        uint16_t control = 0, eventStatus = 0, eventMask = 0;
        uint16_t forcedStatus = 0;  // status bits set by a test hook
    };
    struct Group {
        uint16_t mask = 0, config = 0;
    };

    // State a test may inspect; read it while the simulator is idle or through the bus fixture.
    int channelCount() const { return int(m_channels.size()); }
    const Channel &channel(int c) const { return m_channels.at(size_t(c)); }
    Group group(int n) const { return m_groups.at(size_t(n) & 0xFF); }
    int busMode() const { return m_busMode; }
    float rampSpeed() const { return m_rampSpeed; }
    int modeCommandCount() const { return m_modeCommands; }  // {0xE0, m} frames heard on identifier 4
    uint16_t moduleStatus() const { return m_modStatus; }
    void setModuleStatus(uint16_t word) { m_modStatus = word; }
    uint16_t moduleControl() const { return m_modControl; }
    uint16_t moduleEventStatus() const { return m_modEventStatus; }
    uint16_t moduleEventMask() const { return m_modEventMask; }
    uint16_t moduleEventChannelStatus() const { return m_modEventChStatus; }
    uint16_t moduleEventChannelMask() const { return m_modEventChMask; }
    uint16_t adcRate() const { return m_adcRate; }

    // Test hooks (through the bus fixture's withDevice). Events latch until the program writes them back:
    // channel events also latch the channel's bit of the module event channel status.
    void latchChannelEvents(int channel, uint16_t bits);
    void latchModuleEvents(uint16_t bits) { m_modEventStatus = uint16_t(m_modEventStatus | bits); }
    // Status bits reported for a channel on top of those its control word gives (0 removes them).
    void forceChannelStatus(int channel, uint16_t bits);
    // Group status words latch channel bits until the program writes those bits: 1 voltage limit (0xC4),
    // 2 current limit (0xC8), 3 current trip (0xF8), 4 fast regulation error (0xE0, second page),
    // 5 external inhibit (0xD0, second page).
    void latchGroupStatus(int n, uint16_t bits);
    uint16_t groupStatus(int n) const;
    // Changes the general status byte S and the second byte T and reports them unsolicited ({0xC0, S, T} on
    // the identifier with bit 9 clear) at the next tick.
    void reportStatus(uint8_t s, uint8_t t);
    // The PWM calibration state stays off whatever is written (a module that refuses calibration).
    bool pwmRefusesOn = false;
    uint8_t pwmState() const { return m_pwm; }

    // Every request and write seen on this module's identifiers, oldest first (capped).
    std::vector<Frame> requestLog() const;
    void clearRequestLog();
    // When set and returning true for a read request, the module stays silent for that request.
    std::function<bool(const Frame &request)> muteRead;
    // Added to the channel byte of channel-object answers (a module that answers for the wrong channel).
    int channelSkew = 0;
    // Added to the sub-index echo of supply answers (a module that answers for another supply).
    int supplySkew = 0;
    // The channel count the device information reports when 0 or more (a module that reports another
    // count than it has); -1 reports the channels it has.
    int reportedChannels = -1;
    // A value of the indexed table (object 0x14/4); 0 when the index holds none.
    float indexedValue(uint16_t index) const
    {
        const auto it = m_userValues.find(index);
        return it == m_userValues.end() ? 0.0f : it->second;
    }
    uint32_t serial() const { return m_serial; }
    bool serviceSelected() const { return m_serviceSelected; }

    // The general frames on identifier 4 as the module took them (configuration mode, bit rate,
    // temperature).
    const GeneralCommands &general() const { return m_general; }

    void onTick(BusPort &bus) override;

protected:
    bool readItem(int page, const Frame &request, Frame &answer) override;
    void writeItem(int page, const Frame &frame) override;
    void generalCommand(const Frame &frame, BusPort &bus) override;
    void otherFrame(const Frame &frame, BusPort &bus) override;

private:
    bool readObject(const Frame &rq, Frame &a);
    void writeObject(const Frame &f);
    bool readClassic(int page, const Frame &rq, Frame &a);
    void writeClassic(int page, const Frame &f);
    uint16_t channelStatus(const Channel &ch) const;
    uint32_t serialValue() const { return m_serial; }
    void log(const Frame &f);

    std::vector<Channel> m_channels;
    std::vector<Group> m_groups = std::vector<Group>(256);
    float m_vnom = 3000, m_inom = 0.003f;
    uint32_t m_serial = 0;
    uint8_t m_release1 = 2, m_release2 = 0x10;
    uint16_t m_modStatus = 0x7700, m_modControl = 0, m_modEventStatus = 0, m_modEventMask = 0;
    uint16_t m_modEventChStatus = 0, m_modEventChMask = 0;
    float m_rampSpeed = 10, m_hwVLimit = 100, m_hwCLimit = 100, m_threshold = 5, m_temperature = 31.5f;
    uint16_t m_groupStatus1 = 0, m_groupStatus2 = 0, m_groupStatus3 = 0, m_inhibit = 0, m_fastError = 0;
    uint16_t m_bitRate = 125, m_adcRate = 500;
    GeneralCommands m_general;
    uint8_t m_relayMask = 0, m_pwm = 0;
    std::map<uint16_t, float> m_userValues;
    std::map<uint16_t, uint16_t> m_userWords;
    int m_busMode = 0;
    uint8_t m_reportT = 0;
    bool m_reportPending = false;
    int m_modeCommands = 0;
    bool m_serviceSelected = false;  // addressed under the service identifier 0x3F8

    mutable std::mutex m_logMutex;
    std::vector<Frame> m_log;
};

void registerObjectSetFamilies();

}  // namespace hvsim
