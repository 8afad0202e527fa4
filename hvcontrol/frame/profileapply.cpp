// Profiles, applying: a block's values written into the module through its command object, in the
// family's order with its pauses and read-back rounds.
#include "profile.h"

#include "access/mod24f.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/modulio.h"
#include "access/nim2hp.h"
#include "access/nim2std.h"

#include <QThread>
#include <cstring>

namespace hvcontrol::profile {

using namespace hvcontrol::access;

namespace {

// Works on fixed char arrays, taking the size N from the argument's type. The whole slot is
// cleared first, so no tail of a longer earlier name survives a shorter one.
template <size_t N>
void storeName(char (&slot)[N], const QByteArray &name)
{
    // A name line that is empty or starts with a blank leaves the channel unnamed (a leading blank).
    std::memset(slot, 0, N);
    // At most N - 1 characters are copied, so the last byte stays zero and ends the text. With N =
    // 12, a name of kNameLength (11) characters fits whole.
    const QByteArray text = name.isEmpty() ? QByteArray(" ") : name.left(int(N) - 1);
    std::memcpy(slot, text.constData(), size_t(text.size()));
}

// The shorter of the two lists sets the end, so surplus names are dropped and surplus slots stay
// untouched. A name that was not taken leaves the module object's present one in place.
template <class Slots>
void storeNames(Slots &cells, const std::vector<std::optional<QByteArray>> &names)
{
    for (size_t ch = 0; ch < names.size() && ch < std::size(cells); ++ch)
        if (names[ch])
            storeName(cells[ch], *names[ch]);
}

// Pauses after the channels 0, 4, 8 and 12 of a channel line.
void channelPause(size_t ch, int ms, const std::function<void(int)> &pause)
{
    if (ch % 4 == 0)
        pause(ms);
}

// Writes while the module reads back another value, at most three times.
template <class Get, class Set>
void readBackRounds(int64_t want, Get get, Set set, const std::function<void(int)> &pause)
{
    // The value is read before each write, so a module that already holds it gets no write at all.
    // One that never takes it gets three writes and four reads; the loop then ends without
    // reporting it.
    for (int writes = 0; int64_t(get()) != want && writes < 3; ++writes) {
        set();
        pause(10);
    }
}

// Visits the values that were taken, in channel order, pausing after channels 0, 4, 8 and 12.
template <class T, class Write>
void eachChannel(const Values<T> &values, int pauseMs, const std::function<void(int)> &pause, Write write)
{
    // The pause hangs on the channel number and not on a write, so channels without a value keep
    // the rhythm. A line of 16 unset values still pauses four times, 40 ms in all at pauseMs = 10.
    for (size_t ch = 0; ch < values.size(); ++ch) {
        if (values[ch])
            write(uint8_t(ch), *values[ch]);
        channelPause(ch, pauseMs, pause);
    }
}

// Cached status, filter, ramp (then a pause) and on/off mask of the classic families that write them once.
template <class Module, class SetRamp>
void applyModuleItems(const Plan &p, Module *m, SetRamp setRamp, const std::function<void(int)> &pause)
{
    // The ramp write is passed in because its width differs between the families: 16 bits for
    // some, 24 for others. interpretBlock has already held each value to its field, so the
    // narrowing casts lose nothing.
    if (p.generalStatus) m->SetCachedStatus(uint8_t(*p.generalStatus));
    if (p.filter) m->SetFilter(uint16_t(*p.filter));
    if (p.ramp) {
        setRamp(*p.ramp);
        pause(20);
    }
    if (p.onOff) m->SetChannelOnMask(uint16_t(*p.onOff));
}

// The ramp, both masks and the channel values go through read-back rounds; status and filter are
// written once.
void apply16(const Plan &p, THVModul16Std *m, const std::function<void(int)> &pause)
{
    if (p.generalStatus) m->SetCachedStatus(uint8_t(*p.generalStatus));
    if (p.filter) m->SetFilter(uint16_t(*p.filter));
    if (p.ramp)
        readBackRounds(*p.ramp, [&] { return m->GetRampSpeed(); }, [&] { m->SetRampSpeed(uint16_t(*p.ramp)); }, pause);
    if (p.onOff) {
        // The mask is written once even when the module already reads back the same one. With the
        // rounds below, that makes up to four writes.
        m->SetChannelOnMask(uint16_t(*p.onOff));
        pause(10);
        readBackRounds(*p.onOff, [&] { return m->GetChannelOnMask(); },
                       [&] { m->SetChannelOnMask(uint16_t(*p.onOff)); }, pause);
    }
    if (p.killEnable)
        readBackRounds(*p.killEnable, [&] { return m->GetKillEnableMask(); },
                       [&] { m->SetKillEnableMask(uint16_t(*p.killEnable)); }, pause);
    // The channel has to be selected first: neither the read-back nor the write names a channel,
    // so both act on the selected one.
    eachChannel(p.first, 10, pause, [&](uint8_t ch, int64_t v) {
        m->SetChannel(ch);
        readBackRounds(v, [&] { return m->GetVoltageSet().value; },
                       [&] { m->SetVoltage(valueRecord<HVValue>(uint32_t(v))); }, pause);
    });
    eachChannel(p.second, 10, pause, [&](uint8_t ch, int64_t v) {
        m->SetChannel(ch);
        readBackRounds(v, [&] { return m->GetCurrentTrip().value; },
                       [&] { m->SetCurrentTrip(valueRecord<HVValue>(uint32_t(v))); }, pause);
    });
    storeNames(m->ChannelNames, p.names);
}

void applyIo(const Plan &p, THVModulIOStd *m, const std::function<void(int)> &pause)
{
    applyModuleItems(p, m, [m](int64_t v) { m->SetRampSpeed(uint16_t(v)); }, pause);
    if (p.killEnable) {
        // Here the mask shrinks to one bit of the general status: any nonzero mask sets 0x40, zero
        // clears it. The status is read first so that the other bits are kept, as in 0x05 becoming
        // 0x45 and 0x45 going back to 0x05.
        uint8_t status = m->GetGeneralStatus();
        status = *p.killEnable ? uint8_t(status | 0x40) : uint8_t(status & ~0x40);
        m->SetGeneralControl(status);
    }
    eachChannel(p.first, 20, pause, [&](uint8_t ch, int64_t v) {
        m->SetChannel(ch);
        m->SetVoltage(valueRecord<HVValue>(uint32_t(v)));
        QThread::yieldCurrentThread();
    });
    // This line is as long as the channel count given to interpretBlock, while the voltage line
    // above has a fixed 16 entries.
    eachChannel(p.second, 20, pause, [&](uint8_t ch, int64_t v) {
        m->SetChannel(ch);
        m->SetCurrentTrip(valueRecord<HVValue>(uint32_t(v)));
    });
    storeNames(m->ChannelNames, p.names);
}

// The 8-channel classic families: two channel lines, pauses after channels 0 and 4.
template <class Module, class Record, class SetFirst, class SetSecond>
void applyChannels8(const Plan &p, Module *m, SetFirst setFirst, SetSecond setSecond, const std::function<void(int)> &pause)
{
    // The setters are member pointers without a channel argument, so each call relies on the
    // SetChannel just before it. Record has to be the type both setters take.
    eachChannel(p.first, 20, pause, [&](uint8_t ch, int64_t v) {
        m->SetChannel(ch);
        (m->*setFirst)(valueRecord<Record>(uint32_t(v)));
    });
    eachChannel(p.second, 20, pause, [&](uint8_t ch, int64_t v) {
        m->SetChannel(ch);
        (m->*setSecond)(valueRecord<Record>(uint32_t(v)));
    });
    storeNames(m->ChannelNames, p.names);
}

void apply24(const Plan &p, THVModul24SHP *m, const std::function<void(int)> &pause)
{
    // Ramps here run up to 0xFFFFFF, more than the 16-bit setter of the other families could
    // carry.
    applyModuleItems(p, m, [m](int64_t v) { m->SetRampSpeedLong(uint32_t(v)); }, pause);
    if (p.killEnable) m->SetKillEnableMask(uint16_t(*p.killEnable));
    applyChannels8<THVModul24SHP, HVValue24>(p, m, &THVChannel24::SetVoltage, &THVChannel24::SetCurrentTrip, pause);
}

// No kill mask is written, as interpretBlock reads no "KilEna" line for this family.
void apply8(const Plan &p, THVModul8Std *m, const std::function<void(int)> &pause)
{
    applyModuleItems(p, m, [m](int64_t v) { m->SetRampSpeed(uint16_t(v)); }, pause);
    applyChannels8<THVModul8Std, HVValue>(p, m, &THVChannel8Std::SetVoltage, &THVChannel8Std::SetCurrent, pause);
}

// applyModuleItems is not used, since it would also write the filter.
void apply244(const Plan &p, THVModul244SHP *m, const std::function<void(int)> &pause)
{
    if (p.generalStatus) m->SetCachedStatus(uint8_t(*p.generalStatus));
    // The family has no filter write: the file's value stays in the file.
    if (p.ramp) m->SetRampSpeedLong(uint32_t(*p.ramp));
    if (p.onOff) m->SetChannelOnMask(uint16_t(*p.onOff));
    // One pause covers ramp and mask together, and it runs even when neither was written.
    pause(20);
    applyChannels8<THVModul244SHP, HVValue24>(p, m, &THVChannel244::SetVoltage, &THVChannel244::SetCurrent, pause);
}

void applyObject(const Plan &p, THVMod24f *m, const std::function<void(int)> &pause)
{
    if (p.moduleControl) m->SetModuleControl(uint16_t(*p.moduleControl));
    // The setter takes a value record, so the number is narrowed to float and its bit pattern is
    // carried in the record. The set voltages and currents below travel the same way.
    if (p.rampFloat) m->SetRampSpeed(valueRecord<HVValue24>(objset::floatToBits(float(*p.rampFloat))));
    if (p.onOff) m->SetChannelOnMask(uint16_t(*p.onOff));
    pause(20);
    eachChannel(p.firstFloat, 20, pause, [&](uint8_t ch, double v) {
        m->SetChannel(ch);
        m->SetVoltage(valueRecord<HVValue24>(objset::floatToBits(float(v))));
    });
    eachChannel(p.secondFloat, 20, pause, [&](uint8_t ch, double v) {
        m->SetChannel(ch);
        m->SetCurrent(valueRecord<HVValue24>(objset::floatToBits(float(v))));
    });
    for (size_t ch = 0; ch < p.names.size() && ch < m->ChannelName.size(); ++ch) {
        if (!p.names[ch])
            continue;
        // storeName needs a real char array to know the size, so the name is built in a local slot
        // and then copied whole, zeros included.
        char slot[THVChn24f::kNameSize];
        storeName(slot, *p.names[ch]);
        std::memcpy(m->ChannelName[ch].data(), slot, sizeof slot);
    }
}

// Ramps go first, then set voltages, then current trips, each for both channels before the next
// kind starts.
template <class Module, class SetValue>
void applyTwoChannel(const Plan &p, Module *m, SetValue setValue, const std::function<void(int)> &pause)
{
    auto each = [&](const Values<int64_t> &values, auto write) {
        for (size_t i = 0; i < values.size() && i < 2; ++i) {
            if (!values[i])
                continue;
            // Channels count from 1 here: index 0 is channel 1 and index 1 is channel 2. Unlike in
            // eachChannel, a missing value costs no pause.
            m->SetChannel(uint8_t(i + 1));
            write(*values[i]);
            pause(20);
        }
    };
    each(p.channelRamp, [&](int64_t v) { m->SetRampSpeed(uint8_t(v)); });
    each(p.first, [&](int64_t v) { setValue(true, v); });
    each(p.second, [&](int64_t v) { setValue(false, v); });
    storeNames(m->ChannelNames, p.names);
}

// A two-channel module's value setter: the set voltage, or the current trip.
template <class Record, class Module>
auto twoChannelSetter(Module *m)
{
    // The module pointer is captured by value, so the setter outlives this call but must not
    // outlive the module.
    return [m](bool voltage, int64_t v) {
        if (voltage)
            m->SetVoltage(valueRecord<Record>(uint32_t(v)));
        else
            m->SetCurrentTrip(valueRecord<Record>(uint32_t(v)));
    };
}

}  // namespace

// Dispatches on the plan's family alone. The casts from void are unchecked, so object must point
// to the command class of that same family; a null object makes the call do nothing.
void applyPlan(const Plan &p, void *object, const std::function<void(int ms)> &pause)
{
    if (!object)
        return;
    switch (p.family) {
    case CommandKind::Modul16Std: apply16(p, static_cast<THVModul16Std *>(object), pause); break;
    case CommandKind::ModulIOStd: applyIo(p, static_cast<THVModulIOStd *>(object), pause); break;
    case CommandKind::Modul24SHP: apply24(p, static_cast<THVModul24SHP *>(object), pause); break;
    case CommandKind::Modul8Std: apply8(p, static_cast<THVModul8Std *>(object), pause); break;
    case CommandKind::Modul244SHP: apply244(p, static_cast<THVModul244SHP *>(object), pause); break;
    case CommandKind::Mod24f: applyObject(p, static_cast<THVMod24f *>(object), pause); break;
    case CommandKind::NIM2Std: {
        auto *m = static_cast<THVNIM2Std *>(object);
        if (p.generalStatus) m->SetCachedStatus(uint8_t(*p.generalStatus));
        applyTwoChannel(p, m, twoChannelSetter<HVValue>(m), pause);
        break;
    }
    case CommandKind::NIM2HP: {
        auto *m = static_cast<THVNIM2HP *>(object);
        // The number serves as a switch: 0 turns the adjustment off, any other value, such as 1 or
        // -5, turns it on.
        if (p.adjustment) m->SetAdjustment(*p.adjustment != 0);
        applyTwoChannel(p, m, twoChannelSetter<HVValueExp>(m), pause);
        break;
    }
    case CommandKind::None: break;
    }
}

}  // namespace hvcontrol::profile
