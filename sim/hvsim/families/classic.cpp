// Simulated classic HV modules: one command table per device family, one engine answering them.
#include "classic.h"

#include "iogeneral.h"

#include <chrono>
#include <cmath>

namespace hvsim {

namespace {

// What an item of the classic command set stands for in the module.
enum class Field : uint8_t {
    VSet, ISet, VMeas, IMeas, Status, Trip, ChNominal,                    // per channel
    Control, Supplies, Group1, Group2, Group3, Group4, Inhibit, Present, Avail,
    OnMask, Ramp, Emergency, Relay, ErrThreshold, BitRate, Pwm, DevInfo, VAll, IAll,
    LimitPage1, LimitPage2, KillMask, Filter, Nominal, Text,
};

constexpr uint8_t kNo = 0;         // access not offered
constexpr uint8_t kRampView = 0xFE; // read: DLC 4 above release 3.1, DLC 3 below
constexpr uint8_t k3or4 = 0xFD;    // write: DLC 3 (16-bit value) or DLC 4 (24-bit value)

}  // namespace

struct ClassicModule::Row {
    uint8_t code;   // base code (channel items add the channel)
    bool channel;
    int page;
    Field field;
    uint8_t readLen;   // answer DLC, kNo: not readable
    uint8_t writeLen;  // write DLC accepted, kNo: not writable
};

namespace {
using F = Field;
using Row = ClassicModule::Row;

// Device class 0: 16 channels, 16-bit values.
constexpr Row kClass0[] = {
    // code  ch     page field            read  write
    {0x80, true,  1, F::VMeas,        3,    kNo},
    {0x90, true,  1, F::IMeas,        3,    kNo},
    {0xA0, true,  1, F::VSet,         3,    3},
    {0xB0, true,  1, F::Status,       3,    kNo},
    {0x80, true,  2, F::Trip,         3,    3},
    {0xC0, false, 1, F::Control,      2,    2},
    {0xC0, false, 2, F::Supplies,     8,    kNo},
    {0xC4, false, 1, F::Group1,       3,    3},
    {0xC8, false, 1, F::Group2,       3,    3},
    {0xCC, false, 1, F::OnMask,       3,    3},
    {0xD0, false, 1, F::Ramp,         3,    3},
    {0xD4, false, 1, F::Emergency,    3,    3},
    {0xD4, false, 2, F::Relay,        2,    2},
    {0xD8, false, 2, F::ErrThreshold, 3,    3},
    {0xDC, false, 1, F::BitRate,      3,    3},
    {0xDC, false, 2, F::Pwm,          2,    2},
    {0xE0, false, 1, F::DevInfo,      7,    kNo},
    {0xE0, false, 2, F::Group4,       3,    3},
    {0xE4, false, 1, F::VAll,         kNo,  3},
    {0xE4, false, 2, F::IAll,         kNo,  3},
    {0xE8, false, 1, F::LimitPage1,   3,    kNo},
    {0xE8, false, 2, F::LimitPage2,   3,    kNo},
    {0xEC, false, 1, F::KillMask,     3,    3},
    {0xF0, false, 1, F::Filter,       3,    3},
    {0xF4, false, 1, F::Nominal,      5,    kNo},
    {0xF8, false, 1, F::Group3,       3,    3},
    {0xFC, false, 1, F::Text,         8,    kNo},
};

// Device classes 1, 2, 3: 8 channels, 24-bit values, current trip per channel.
constexpr Row kClass123[] = {
    {0x80, true,  1, F::VMeas,        4,         kNo},
    {0x90, true,  1, F::IMeas,        4,         kNo},
    {0xA0, true,  1, F::VSet,         4,         4},
    {0xB0, true,  1, F::Status,       3,         kNo},
    {0x80, true,  2, F::Trip,         4,         4},
    {0x90, true,  2, F::ChNominal,    5,         kNo},
    {0xC0, false, 1, F::Control,      2,         2},
    {0xC0, false, 2, F::Supplies,     8,         kNo},
    {0xC4, false, 1, F::Group1,       3,         3},
    {0xC8, false, 1, F::Group2,       3,         3},
    {0xF8, false, 1, F::Group3,       3,         3},
    {0xC8, false, 2, F::Present,      3,         kNo},
    {0xCC, false, 1, F::OnMask,       3,         3},
    {0xCC, false, 2, F::Avail,        3,         kNo},
    {0xD0, false, 1, F::Ramp,         kRampView, k3or4},
    {0xD4, false, 1, F::Emergency,    3,         3},
    {0xD4, false, 2, F::Relay,        2,         2},
    {0xD8, false, 2, F::ErrThreshold, 4,         4},
    {0xDC, false, 1, F::BitRate,      3,         3},
    {0xE0, false, 1, F::DevInfo,      7,         kNo},
    {0xE0, false, 2, F::Group4,       3,         3},
    {0xE4, false, 1, F::VAll,         kNo,       4},
    {0xE4, false, 2, F::IAll,         kNo,       4},
    {0xE8, false, 1, F::LimitPage1,   4,         kNo},
    {0xE8, false, 2, F::LimitPage2,   4,         kNo},
    {0xEC, false, 1, F::KillMask,     3,         3},
    {0xF0, false, 1, F::Filter,       3,         3},
    {0xF4, false, 1, F::Nominal,      5,         kNo},
    {0xFC, false, 1, F::Text,         8,         kNo},
};

// Device class 6: 8 channels, voltage and current set per channel, 16-bit values.
constexpr Row kClass6[] = {
    {0x80, true,  1, F::VMeas,        3,    kNo},
    {0x90, true,  1, F::IMeas,        3,    kNo},
    {0xA0, true,  1, F::VSet,         3,    3},
    {0xA0, true,  2, F::ISet,         3,    3},
    {0x90, true,  2, F::ChNominal,    5,    kNo},
    {0xB0, true,  1, F::Status,       3,    kNo},
    {0xC0, false, 1, F::Control,      2,    2},
    {0xC0, false, 2, F::Supplies,     8,    kNo},
    {0xC4, false, 1, F::Group1,       3,    3},
    {0xC8, false, 1, F::Group2,       3,    3},
    {0xF8, false, 1, F::Group3,       3,    3},
    {0xCC, false, 1, F::OnMask,       3,    3},
    {0xD0, false, 1, F::Ramp,         3,    3},
    {0xD4, false, 1, F::Emergency,    3,    3},
    {0xD8, false, 2, F::ErrThreshold, 3,    3},
    {0xDC, false, 1, F::BitRate,      3,    3},
    {0xE0, false, 1, F::DevInfo,      7,    kNo},
    {0xE4, false, 1, F::VAll,         kNo,  3},
    {0xE4, false, 2, F::IAll,         kNo,  3},
    {0xE8, false, 1, F::LimitPage1,   3,    kNo},
    {0xE8, false, 2, F::LimitPage2,   3,    kNo},
    {0xF0, false, 1, F::Filter,       3,    3},
    {0xF4, false, 1, F::Nominal,      5,    kNo},
    {0xFC, false, 1, F::Text,         8,    kNo},
};

// Device class 7: 8 channels, voltage and current set per channel, 24-bit values, INHIBIT group.
constexpr Row kClass7[] = {
    {0x80, true,  1, F::VMeas,        4,    kNo},
    {0x90, true,  1, F::IMeas,        4,    kNo},
    {0xA0, true,  1, F::VSet,         4,    4},
    {0xA0, true,  2, F::ISet,         4,    4},
    {0xB0, true,  1, F::Status,       3,    kNo},
    {0x90, true,  2, F::ChNominal,    5,    kNo},
    {0xC0, false, 1, F::Control,      2,    2},
    {0xC0, false, 2, F::Supplies,     8,    kNo},
    {0xC4, false, 1, F::Group1,       3,    3},
    {0xC8, false, 1, F::Group2,       3,    3},
    {0xF8, false, 1, F::Group3,       3,    3},
    {0xD0, false, 2, F::Inhibit,      3,    3},
    {0xCC, false, 1, F::OnMask,       3,    3},
    {0xD4, false, 1, F::Emergency,    3,    3},
    {0xD0, false, 1, F::Ramp,         4,    k3or4},
    {0xD8, false, 2, F::ErrThreshold, 4,    4},
    {0xDC, false, 1, F::BitRate,      3,    3},
    {0xE0, false, 1, F::DevInfo,      7,    kNo},
    {0xE4, false, 1, F::VAll,         kNo,  4},
    {0xE4, false, 2, F::IAll,         kNo,  4},
    {0xE8, false, 1, F::LimitPage1,   4,    kNo},
    {0xE8, false, 2, F::LimitPage2,   4,    kNo},
    {0xF0, false, 1, F::Filter,       3,    kNo},
    {0xF4, false, 1, F::Nominal,      5,    kNo},
    {0xFC, false, 1, F::Text,         8,    kNo},
};

uint32_t beValue(const Frame &f)
{
    uint32_t v = 0;
    for (int i = 1; i < f.len && i < 4; ++i)
        v = v << 8 | f.data[i];
    return v;
}

// {Vm, Ve, Im, Ie}: two significant digits each; Ie is the power of ten of amperes (two's complement).
std::array<uint8_t, 4> encodeNominal(double volts, double microamps)
{
    long long v = std::lround(volts);
    int ve = 0;
    shrinkDecimal(v, ve, 99);
    long long na = std::llround(microamps * 1000.0);
    int ie = -9;
    shrinkDecimal(na, ie, 99);
    return {uint8_t(v), uint8_t(ve), uint8_t(na), uint8_t(int8_t(ie))};
}

// Release 3.21 unless the text has a full stop.
void parseRelease(const std::string &text, uint8_t &r1, uint8_t &r2)
{
    r1 = 3;
    r2 = 0x21;
    parseReleaseText(text, r1, r2);
}
}  // namespace

ClassicModule::ClassicModule(const DeviceLine &line)
    : WithBootLoader<GenericModule>(line, int(line.getInt("address", 0)), int(line.getInt("class", 0)))
{
    switch (m_class) {
    case 0: m_rows = kClass0; m_rowCount = std::size(kClass0); break;
    case 6: m_rows = kClass6; m_rowCount = std::size(kClass6); break;
    case 7: m_rows = kClass7; m_rowCount = std::size(kClass7); break;
    default: m_rows = kClass123; m_rowCount = std::size(kClass123); break;
    }
    m_wide = m_class != 0 && m_class != 6;
    const int defChannels = m_class == 0 ? 16 : 8;
    m_channels = int(line.getInt("channels", defChannels));
    if (m_channels < 1 || m_channels > defChannels)
        m_channels = defChannels;
    const double vnom = line.getDouble("vnom", 3000), inom = line.getDouble("inom", 3000);
    m_nominal = encodeNominal(vnom, inom);
    const std::vector<double> chvnom = line.getList("chvnom", m_channels, vnom);
    const std::vector<double> chinom = line.getList("chinom", m_channels, inom);
    // The 8-channel trip modules (classes 1 and 2) scale every channel's values by the module's nominal
    // values, whatever nominal values their channels report; the others by the channel's own.
    const bool moduleScale = m_class == 1 || m_class == 2;
    for (size_t c = 0; c < size_t(m_channels); ++c) {
        m_chVnom[c] = moduleScale ? vnom : chvnom[c];
        m_chInom[c] = moduleScale ? inom : chinom[c];
        m_chNominal[c] = encodeNominal(chvnom[c], chinom[c]);
    }
    m_serial = uint32_t(line.getInt("serial", 0x4000 + m_address)) & 0xFFFFFF;
    parseRelease(line.get("release", "3.21"), m_release1, m_release2);
    m_text = line.get("text", m_class == 0 ? "ZXR-16C" : "ZXR-8CH");
    m_text.resize(7, ' ');
    m_present = uint16_t(line.getInt("present", (1 << m_channels) - 1));
    // reported=<n>: the channel count of the device information, when a module claims more than it has.
    m_reportedChannels = int(line.getInt("reported", m_channels));
    m_avail = uint16_t(line.getInt("avail", m_channels));
    m_tempOnlySupplies = line.getInt("tempsupply", 0) != 0;
    m_temperature = uint16_t(line.getInt("temperature", 235));
    m_hwVLimit = uint32_t(line.getInt("hwvlimit", long(fullScale())));
    m_hwILimit = uint32_t(line.getInt("hwilimit", long(fullScale())));
    m_ramp = m_wide ? 200000u : 1000u;
    m_vnomVolts = vnom;
    m_inomMicroamps = inom;
    m_loadMOhm = line.getDouble("load", 0);
    m_instant = line.get("ramp", "") == "instant";
    // trip=<uA>: the software trip threshold every channel starts with.
    const double trip = line.getDouble("trip", 0);
    for (size_t c = 0; c < size_t(m_channels); ++c)
        if (trip > 0 && m_chInom[c] > 0)
            m_trip[c] = uint32_t(std::lround(std::min(trip / m_chInom[c], 1.0) * fullScale()));
    // A healthy module: no sum error, loop closed, supplies in bounds (class 0: voltage limit fine too).
    m_generalStatus = uint8_t(line.getInt("status", m_class == 0 ? 0x65 : 0x25));
    m_killEnable = (m_class == 6 || m_class == 7) && (m_generalStatus & 0x40);
    m_t = uint8_t(m_generalStatus & 0x20);
}

void ClassicModule::setMeasured(int ch, uint32_t volts, uint32_t current)
{
    if (ch < 0 || ch >= m_channels)
        return;
    m_measuredFixed[ch] = true;
    m_vmeas[ch] = volts;
    m_imeas[ch] = current;
}

void ClassicModule::reportStatus(uint8_t s, uint8_t t)
{
    m_generalStatus = s;
    m_t = t;
    m_reportPending = true;
}

void ClassicModule::openSafetyLoop()
{
    m_generalStatus = uint8_t(m_generalStatus & ~0x04);
    m_onMask = 0;
    m_vout.fill(0);
    m_reportPending = true;
}

void ClassicModule::inhibit(int ch)
{
    if (m_class != 7 || ch < 0 || ch >= m_channels)
        return;
    const uint16_t bit = uint16_t(1u << ch);
    m_onMask &= uint16_t(~bit);
    m_vout[size_t(ch)] = 0;
    m_inhibit |= bit;
    m_generalStatus = uint8_t(m_generalStatus & ~0x01);  // sum error
    m_reportPending = true;
}

double ClassicModule::targetOf(int ch) const
{
    const uint16_t bit = uint16_t(1u << ch);
    if (!(m_onMask & bit) || (m_emcyMask & bit) || !(m_generalStatus & 0x04))
        return 0;
    return double(m_vset[size_t(ch)]);
}

uint32_t ClassicModule::measuredCurrent(int ch) const
{
    const size_t i = size_t(ch);
    if (m_loadMOhm <= 0 || m_chInom[i] <= 0)
        return 0;
    const double volts = m_vout[i] * m_chVnom[i] / fullScale();
    const double microamps = volts / m_loadMOhm;  // V / MOhm = uA
    return uint32_t(std::lround(std::min(microamps / m_chInom[i], 1.0) * fullScale()));
}

void ClassicModule::simulate(double seconds)
{
    bool latched = false;
    for (int ch = 0; ch < m_channels; ++ch) {
        const size_t i = size_t(ch);
        const uint16_t bit = uint16_t(1u << ch);
        const double target = targetOf(ch);
        double &v = m_vout[i];
        if (target == 0 || m_instant) {
            v = target;  // off, emergency and an open loop drop at once
        } else {
            // The ramp speed is a share of the module's nominal voltage; set values are shares of the channel's.
            const double scale = m_chVnom[i] > 0 && m_vnomVolts > 0 ? m_vnomVolts / m_chVnom[i] : 1.0;
            const double step = double(m_ramp) * scale * seconds;
            v = v < target ? std::min(target, v + step) : std::max(target, v - step);
        }
        uint32_t current = measuredCurrent(ch);
        const bool setCurrentClass = m_class == 6 || m_class == 7;
        if (setCurrentClass && m_iset[i] != 0 && current > m_iset[i] && v > 0) {
            if (m_killEnable) {
                m_group[2] |= bit;
                m_onMask &= uint16_t(~bit);
                v = 0;
                latched = true;
            } else {
                // Held at the set current: the voltage regulates down and the channel reports its current
                // limit (group word 2, and so the current error of its status).
                v = v * double(m_iset[i]) / double(current);
                if (!(m_group[1] & bit)) {
                    m_group[1] |= bit;
                    latched = true;
                }
            }
            current = measuredCurrent(ch);
        }
        if (!setCurrentClass && m_class <= 3 && m_trip[i] != 0 && current > m_trip[i] && !(m_group[2] & bit)) {
            m_group[2] |= bit;
            m_onMask &= uint16_t(~bit);
            v = 0;
            latched = true;
        }
        // The hardware limits are shares of the module's nominal values, the outputs shares of the
        // channel's: compared in volts and microamperes.
        const double volts = v * m_chVnom[i] / fullScale();
        const double microamps = double(current) * m_chInom[i] / fullScale();
        if (m_hwVLimit != 0 && volts > double(m_hwVLimit) * m_vnomVolts / fullScale() && !(m_group[0] & bit)) {
            m_group[0] |= bit;
            latched = true;
        }
        if (m_hwILimit != 0 && microamps > double(m_hwILimit) * m_inomMicroamps / fullScale() && !(m_group[1] & bit)) {
            m_group[1] |= bit;
            latched = true;
        }
    }
    if (latched) {
        m_generalStatus = uint8_t(m_generalStatus & ~0x01);  // sum error
        m_reportPending = true;
    }
}

void ClassicModule::generalCommand(const Frame &frame, BusPort &bus)
{
    GenericModule::generalCommand(frame, bus);
    // Classic modules never answer the address request and are not re-addressed; configuration mode,
    // bit rate and temperature are kept for the tests to look at.
    m_general.handle(frame, m_address, false, nullptr);
}

void ClassicModule::onTick(BusPort &bus)
{
    if (!applicationTick(bus))
        return;
    ModuleBase::onTick(bus);
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const double seconds = m_lastTickNs == 0 ? 0.0 : double(now - m_lastTickNs) * 1e-9;
    m_lastTickNs = now;
    simulate(std::min(seconds, 1.0));
    if (m_reportPending && powered() && !faults.silent) {
        m_reportPending = false;
        // Reports go out on the identifier with bit 9 clear, so the programs tell them from answers.
        bus.send(Frame::make(uint16_t(moduleId() & ~0x200), {0xC0, m_generalStatus, m_t}));
    }
}

const ClassicModule::Row *ClassicModule::find(uint8_t code, int page) const
{
    for (size_t i = 0; i < m_rowCount; ++i) {
        const Row &r = m_rows[i];
        if (r.page != page)
            continue;
        if (r.channel ? (code & 0xF0) == r.code && code < 0xC0 : code == r.code)
            return &r;
    }
    return nullptr;
}

uint16_t ClassicModule::channelStatus(int ch) const
{
    const uint16_t bit = uint16_t(1u << ch);
    uint16_t s = m_extraStatus[size_t(ch)];
    if (m_group[2] & bit) s |= 0x0001;                        // current trip
    if (m_class == 0 || m_wide) if (m_group[3] & bit) s |= 0x0002;  // fast regulation error
    if (m_onMask & bit) s |= 0x0400;
    if (!m_instant && std::abs(m_vout[size_t(ch)] - targetOf(ch)) >= 0.5 && targetOf(ch) != 0) s |= 0x0800;
    if (m_emcyMask & bit) s |= 0x1000;
    if ((m_class == 0 || (m_wide && m_class != 7)) && (m_killMask & bit)) s |= 0x2000;
    if (m_group[1] & bit) s |= 0x4000;
    if (m_group[0] & bit) s |= 0x8000;
    return s;
}

uint32_t ClassicModule::fieldValue(const Row &row, int ch, uint8_t len, Frame &a) const
{
    switch (row.field) {
    case F::VSet: return m_vset[ch];
    case F::ISet: return m_iset[ch];
    case F::Trip: return m_trip[ch];
    case F::VMeas: {
        if (m_measuredFixed[ch]) return m_vmeas[ch];
        // Between ticks an instant module follows its set value at once.
        return uint32_t(std::lround(m_instant ? targetOf(ch) : m_vout[size_t(ch)]));
    }
    case F::IMeas: return m_measuredFixed[ch] ? m_imeas[ch] : measuredCurrent(ch);
    case F::Status: return channelStatus(ch);
    case F::Control: return m_generalStatus;
    case F::Group1: return m_group[0];
    case F::Group2: return m_group[1];
    case F::Group3: return m_group[2];
    case F::Group4: return m_group[3];
    case F::Inhibit: return m_inhibit;
    case F::Present: return m_present;
    case F::Avail: return m_avail;
    case F::OnMask: return m_onMask;
    case F::Emergency: return m_emcyMask;
    case F::KillMask: return m_killMask;
    case F::Relay: return m_relay;
    case F::Pwm: return m_pwm;
    case F::ErrThreshold: return m_errThreshold;
    case F::BitRate: return m_bitRate;
    case F::Filter: return m_filter;
    // The program's limits dialog shows page 2 as the voltage limit and page 1 as the current limit.
    case F::LimitPage1: return m_hwILimit;
    case F::LimitPage2: return m_hwVLimit;
    case F::Ramp:
        // Classes 1-3 keep the 24-bit view; their 16-bit view is in units of 200.
        if (m_class >= 1 && m_class <= 3 && len == 3) return m_ramp / 200u;
        return m_ramp;
    default: return 0;
    }
}

bool ClassicModule::readItem(int page, const Frame &request, Frame &a)
{
    ++reads;
    if (request.len < 1)
        return false;
    const uint8_t code = request.data[0];
    const Row *row = find(code, page);
    if (!row || row->readLen == kNo)
        return false;  // codes a module does not have stay unanswered
    const int ch = row->channel ? code & 0x0F : 0;
    if (row->channel && ch >= m_channels)
        return false;
    a = Frame{};
    a.data[0] = code;
    uint8_t len = row->readLen;
    if (len == kRampView)
        len = (m_release1 > 3 || (m_release1 == 3 && m_release2 > 0x10)) ? 4 : 3;
    switch (row->field) {
    case F::Supplies:
        if (m_tempOnlySupplies) {
            a.len = 3;
            a.data[1] = uint8_t(m_temperature >> 8);
            a.data[2] = uint8_t(m_temperature);
        } else {
            // +24, +15, +5, -15, -5 V in 0.1 V steps, then the temperature.
            a.len = 8;
            a.data = {0xC0, 240, 150, 50, 150, 50, uint8_t(m_temperature >> 8), uint8_t(m_temperature)};
        }
        return true;
    case F::DevInfo:
        a.len = 7;
        a.data = {0xE0, uint8_t(m_serial >> 16), uint8_t(m_serial >> 8), uint8_t(m_serial), m_release1, m_release2,
                  uint8_t(m_reportedChannels), 0};
        return true;
    case F::Nominal:
    case F::ChNominal: {
        const auto &n = row->field == F::Nominal ? m_nominal : m_chNominal[size_t(ch)];
        a.len = 5;
        for (int i = 0; i < 4; ++i)
            a.data[1 + i] = n[i];
        return true;
    }
    case F::Text:
        a.len = 8;
        for (int i = 0; i < 7; ++i)
            a.data[1 + i] = uint8_t(m_text[size_t(i)]);
        return true;
    default: break;
    }
    const uint32_t v = fieldValue(*row, ch, len, a);
    a.len = len;
    for (int i = len - 1, shift = 0; i >= 1; --i, shift += 8)
        a.data[i] = uint8_t(v >> shift);
    return true;
}

void ClassicModule::storeField(const Row &row, int ch, const Frame &f)
{
    const uint32_t v = beValue(f);
    switch (row.field) {
    case F::VSet: m_vset[ch] = v; break;
    case F::ISet: m_iset[ch] = v; break;
    case F::Trip: m_trip[ch] = v; break;
    case F::VAll:
        for (int c = 0; c < m_channels; ++c) m_vset[c] = v;
        break;
    case F::IAll:
        // Classes 6 and 7 set the current of every channel, the others its current trip.
        for (int c = 0; c < m_channels; ++c) (m_class == 6 || m_class == 7 ? m_iset : m_trip)[c] = v;
        break;
    case F::Control: {
        const uint8_t c = uint8_t(v);
        ++m_controlWrites;
        uint8_t s = m_generalStatus;
        if (c & 0x04) s |= 0x04;                    // reset a latched safety-loop error
        if (m_class == 0 && (c & 0x20)) s |= 0x40;  // reset "hardware voltage limit too low"
        s = uint8_t((s & ~0x90) | (c & 0x90));      // adjustment and save-all follow the byte
        if (m_class == 0 || m_class == 6 || m_class == 7)
            m_killEnable = (c & 0x40) != 0;
        if (m_class == 6 || m_class == 7)
            s = uint8_t((s & ~0x40) | (c & 0x40));
        m_generalStatus = s;
        break;
    }
    // A group-status write resets the latched bits set in the mask.
    case F::Group1: m_group[0] &= uint16_t(~v); break;
    case F::Group2: m_group[1] &= uint16_t(~v); break;
    case F::Group3: m_group[2] &= uint16_t(~v); break;
    case F::Group4: m_group[3] &= uint16_t(~v); break;
    case F::Inhibit: m_inhibit &= uint16_t(~v); break;
    case F::OnMask: m_onMask = uint16_t(v); break;
    case F::Emergency: m_emcyMask = uint16_t(v); break;
    case F::KillMask: m_killMask = uint16_t(v); break;
    case F::Relay: m_relay = uint8_t(v); break;
    case F::Pwm: m_pwm = uint8_t(v); break;
    case F::ErrThreshold: m_errThreshold = v; break;
    case F::BitRate: m_bitRate = uint16_t(v); break;
    case F::Filter: m_filter = uint16_t(v); break;
    case F::Ramp:
        m_rampWriteLen = f.len;
        m_ramp = (m_class >= 1 && m_class <= 3 && f.len == 3) ? v * 200u : v;
        break;
    default: break;
    }
}

void ClassicModule::writeItem(int page, const Frame &f)
{
    ++writes;
    if (f.len < 1)
        return;
    const uint8_t code = f.data[0];
    const Row *row = find(code, page);
    if (!row || row->writeLen == kNo)
        return;
    const bool lenOk = row->writeLen == k3or4 ? (f.len == 3 || f.len == 4) : f.len == row->writeLen;
    if (!lenOk)
        return;
    const int ch = row->channel ? code & 0x0F : 0;
    if (row->channel && ch >= m_channels)
        return;
    storeField(*row, ch, f);
}

void registerClassicFamilies()
{
    for (int cls : {0, 1, 2, 3, 6, 7})
        registerModuleFactory(cls, [](const DeviceLine &line, std::string *) -> std::unique_ptr<Device> {
            return std::make_unique<ClassicModule>(line);
        });
}

}  // namespace hvsim
