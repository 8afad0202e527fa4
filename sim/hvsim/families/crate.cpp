// Simulated crate monitoring unit.
#include "crate.h"

namespace hvsim {

namespace {

// A remote frame without data on 0x7E8 is answered on 0x7E7 with the unit's address and its three
// identifiers. An 8-byte data frame on 0x7E8 rewrites those identifiers, and 0x7EA changes the
// address. Both changes must name the present address.
constexpr uint16_t kScanId = 0x7E8;
constexpr uint16_t kScanAnswerId = 0x7E7;
constexpr uint16_t kAddressChangeId = 0x7EA;

// Fills length and data only; the caller still has to set the identifier. Code 0xA0 with 0x0180
// gives A0 01 80.
void put16(Frame &a, uint8_t code, uint16_t v)
{
    a.len = 3;
    a.data[0] = code;
    a.data[1] = uint8_t(v >> 8);
    a.data[2] = uint8_t(v);
}

// Identifiers travel as (identifier << 4), high byte first.
uint16_t decodeId(uint8_t hi, uint8_t lo) { return uint16_t(((hi << 8) | lo) >> 4); }

}  // namespace

// The loader is built before the body assigns m_sub, so the initializer reads "sub" from the line
// itself: 0x7F0 gives the loader 0x7F0 and 0x7F1.
CrateUnit::CrateUnit(const DeviceLine &line)
    : m_boot(line, {uint16_t(line.getInt("sub", 0x7F0) & 0x7FF), uint16_t((line.getInt("sub", 0x7F0) + 1) & 0x7FF),
                    uint16_t((line.getInt("sub", 0x7F0) + 1) & 0x7FF)}, false)
{
    m_address = int(line.getInt("address", 0x10)) & 0xFF;
    m_adc = uint16_t(line.getInt("adc", 0x180) & 0x7FF);
    m_emcy = uint16_t(line.getInt("emcy", 0x90) & 0x7FF);
    m_sub = uint16_t(line.getInt("sub", 0x7F0) & 0x7FF);
    m_bank = int(line.getInt("bank", 0)) & 7;
    m_banks = int(line.getInt("banks", 1));
    m_on = line.getInt("on", 1) != 0;
    m_devnum = uint32_t(line.getInt("devnum", 0x12AB)) & 0xFFFFFF;
    m_major = uint8_t(line.getInt("major", 3));
    m_minor = uint8_t(line.getInt("minor", 0x0A));
    // Loader answers take the same path as the unit's own, so the fault settings act on them too.
    // The lambda holds this, so the unit must stay where it was built.
    m_boot.reply = [this](BusPort &bus, const Frame &f) { reply(bus, f); };
}

void CrateUnit::setTemperature(int index, int16_t value, bool fanStage2)
{
    if (index < 0 || index > 2) return;
    m_temp[index] = value;
    m_fan2[index] = fanStage2;
}

void CrateUnit::setSupplies(uint16_t v24, uint16_t v5, uint16_t battery)
{
    m_v24 = v24;
    m_v5 = v5;
    m_vbat = battery;
}

// The status bit latches even while the unit is stopped, but the alarm frame is then not queued
// and is not made up for after a start. Code 3 sets 0x0008; codes from 16 up have no bit and are
// only sent.
void CrateUnit::raiseAlarm(uint8_t code)
{
    if (code < 16) m_status |= uint16_t(1u << code);
    if (m_started) m_pendingAlarms.push_back(code);
}

void CrateUnit::switchPower(bool on)
{
    m_on = on;
    applyPower();
}

// With bank=1 and banks=2 this reaches addresses 8 to 23. Modules already in the wanted state are
// left alone, and devices that are not modules are skipped.
void CrateUnit::applyPower()
{
    m_powerApplied = true;
    if (!forEachDevice) return;
    forEachDevice([this](Device &d) {
        auto *m = dynamic_cast<ModuleBase *>(&d);
        if (!m) return;
        const int bank = m->address() / 8;
        if (bank >= m_bank && bank < m_bank + m_banks && m->powered() != m_on) m->setPowered(m_on);
    });
}

void CrateUnit::reply(BusPort &bus, Frame frame)
{
    if (faults.silent) return;
    ++m_answers;
    // Counted after the increment: dropEvery=3 loses answers 3, 6, 9. A silent unit does not
    // count.
    if (faults.dropEvery > 0 && m_answers % unsigned(faults.dropEvery) == 0) return;
    if (faults.corrupt && frame.len > 0) frame.data[0] ^= 0x5A;
    bus.sendAfter(frame, faults.answerDelayMs);
}

// Reads the first data byte unchecked, so the caller must pass a frame with data. False means that
// no answer goes out.
bool CrateUnit::request(const Frame &f, Frame &a) const
{
    const uint8_t code = f.data[0];
    if (m_muted != 0 && code == m_muted) return false;
    switch (code) {
    case 0xA0: put16(a, code, m_v24); return true;
    case 0xA1: put16(a, code, m_v5); return true;
    case 0xA2: put16(a, code, m_vbat); return true;
    case 0xA3:
    case 0xA4:
    case 0xA5: {
        const int i = code - 0xA3;
        put16(a, code, uint16_t(m_temp[i]));
        // The third sensor's answer stays at three bytes, without the fan stage byte.
        if (code != 0xA5) {
            a.len = 4;
            a.data[3] = m_fan2[i] ? 1 : 0;
        }
        return true;
    }
    case 0xA7: put16(a, code, m_status); return true;
    case 0xC1:
        // Power state: 0 on, 1 off; the first bank of the crate's modules in bits 4-6.
        a.len = 3;
        a.data[0] = 0xC1;
        a.data[1] = m_on ? 0 : 1;
        // Bank 2 gives 0x25.
        a.data[2] = uint8_t((m_bank & 7) << 4 | 0x05);
        return true;
    case 0xC6:
        a.len = 6;
        a.data = {0xC6, uint8_t(m_devnum >> 16), uint8_t(m_devnum >> 8), uint8_t(m_devnum), m_major, m_minor, 0, 0};
        return true;
    default: return false;
    }
}

// Lengths must match exactly and nothing is answered. For power, byte 1 of 0 switches on and any
// other value off.
void CrateUnit::command(const Frame &f)
{
    const uint8_t *d = f.data.data();
    if (f.len == 3 && d[0] == 0x41 && d[2] == 0x01) {
        switchPower(d[1] == 0x00);
    } else if (f.len == 2 && d[0] == 0x43) {
        m_bitRate = d[1];
    } else if (f.len == 3 && d[0] == 0x27) {
        const uint16_t v = uint16_t(d[1] << 8 | d[2]);
        // Bit 8 acknowledges the latched alarm bits; any other value is taken as the new word.
        m_status = (v & 0x0100) ? 0 : v;
    }
}

void CrateUnit::onFrame(const Frame &f, BusPort &bus)
{
    if (f.id == 0 && !f.remote) {
        // Network management; a module at address 0 reports status here too, with longer frames.
        if (f.len != 1) return;
        m_nmtLog.push_back(f);
        if (f.data[0] == 1) m_started = true;
        if (f.data[0] == 2) m_started = false;
        return;
    }
    // While the unit runs its boot loader, only the loader listens.
    if (m_boot.onFrame(f, bus))
        return;
    // A unit whose SUB identifier is 0x7E8 itself takes its requests and commands there too: only the
    // remote scan and the 8-byte DBT frame belong to the scan identifier.
    if (f.id == kScanId && (f.remote || f.len == 8 || (m_sub & 0x7FE) != kScanId)) {
        if (f.remote && f.len == 0) {
            // Shifted to match decodeId: 0x180 travels as 18 00.
            const uint16_t adc = uint16_t(m_adc << 4), emcy = uint16_t(m_emcy << 4), sub = uint16_t(m_sub << 4);
            reply(bus, Frame::make(kScanAnswerId, {uint8_t(m_address), uint8_t(adc >> 8), uint8_t(adc),
                                                   uint8_t(emcy >> 8), uint8_t(emcy), uint8_t(sub >> 8),
                                                   uint8_t(sub), 0}));
        } else if (!f.remote && f.len == 8 && f.data[0] == m_address) {
            m_adc = decodeId(f.data[1], f.data[2]);
            m_emcy = decodeId(f.data[3], f.data[4]);
            m_sub = decodeId(f.data[5], f.data[6]);
            // The loader keeps its own copy of the identifiers, so it has to follow each change of
            // SUB.
            m_boot.setIds({m_sub, uint16_t((m_sub + 1) & 0x7FF), uint16_t((m_sub + 1) & 0x7FF)});
        }
        return;
    }
    if (f.id == kAddressChangeId) {
        if (!f.remote && f.len == 2 && f.data[0] == m_address) m_address = f.data[1];
        return;
    }
    // Requests and commands on the SUB identifier; SUB + 1 belongs to the boot loader.
    if (f.remote || f.len == 0 || f.id != (m_sub & 0x7FE))
        return;
    // Length alone tells a read (one byte) from a command (longer).
    if (f.len == 1) {
        Frame a;
        if (request(f, a)) {
            a.id = uint16_t(m_sub & 0x7FE);
            reply(bus, a);
        }
        return;
    }
    command(f);
}

void CrateUnit::onTick(BusPort &bus)
{
    // The loader ticks first; while it is active, power and queued alarms wait.
    m_boot.onTick(bus);
    if (m_boot.active()) return;
    // Done here and not in the constructor, because forEachDevice is set only after construction.
    if (!m_powerApplied) applyPower();
    // Alarms bypass reply(), so delay, dropping and corruption do not touch them. A silent unit
    // discards its queue.
    for (uint8_t code : m_pendingAlarms)
        if (!faults.silent) bus.send(Frame::make(m_emcy, {code}));
    m_pendingAlarms.clear();
}

std::unique_ptr<Device> createCrateUnit(const DeviceLine &line, std::string *error)
{
    return std::make_unique<CrateUnit>(line);
}

}  // namespace hvsim
