// Object-set command class: channel items, groups and module items of device classes 20 to 25.
#include "mod24f.h"
#include "requestpass.h"

#include "cancom.h"
#include "ccommunication.h"

#include <chrono>
#include <thread>

namespace hvcontrol::access {

using namespace objset;

namespace {

// Fills in what the shared request cycle needs to know about this family. The lambdas are stored
// and run later, so windows, services and the module list are looked up at each call and may have
// changed or gone since the links were built.
FamilyLinks makeLinks()
{
    using B = StatusWarning::Byte;
    FamilyLinks l;
    // Channel reads drain on behalf of the VME window's module, whichever window asked.
    l.drainWindow = [](const CommandObject &) { return ModuleWindowId::HV690xxx; };
    l.refreshWindows = [](const CommandObject &) {
        return std::vector<ModuleWindowId>{ModuleWindowId::HV690xxx, ModuleWindowId::HV638xxxf};
    };
    // Family: both object-set windows. The second label kind carries the hardware-limit text that only
    // the 16-channel window shows.
    l.labelWindows = [](WarningLabel label, const CommandObject &) {
        if (label == WarningLabel::SafetyLoop)
            return std::vector<ModuleWindowId>{ModuleWindowId::HV638xxxf};
        return std::vector<ModuleWindowId>{ModuleWindowId::HV690xxx, ModuleWindowId::HV638xxxf};
    };
    l.dialogTimers = {DialogTimerId::ConfigTimer1, DialogTimerId::HWLimTimer1, DialogTimerId::SupplyTimer};
    l.extraTimers = [] {
        // The log-on timer is listed only while its service exists; the two status timers are
        // added in either case.
        std::vector<TimerControl *> timers;
        if (LogOnService *s = logOnService())
            timers.push_back(&s->LogOnTimer());
        timers.push_back(Services::dialogTimer(DialogTimerId::ChStatTimer));
        timers.push_back(Services::dialogTimer(DialogTimerId::MdStatTimer));
        return timers;
    };
    // Retry puts every listed module of the family that needs the log-on mode (class 20) back into it,
    // once per module.
    l.onRetry = [](CommandObject &) {
        if (!ModuleList)
            return;
        // Entries of other families have no Mod24f and are skipped before family() is asked.
        // SendLogOnMode takes no module, so two waiting modules lead to two sends.
        for (const TCANComunicator::ModList *entry : ModuleList->modules())
            if (entry->Mod24f && entry->family().waitsForLogOnMode)
                SendLogOnMode();
    };
    l.warnings = {
        {B::S, 0x01, false, false, QStringLiteral("Sum error flag is occured at CAN device ")},
        {B::S, 0x40, false, false, QStringLiteral("Hardware voltage limit to low at CAN device "),
         WarningLabel::SafetyLoop,
         [](const CommandObject &) {
             // Only while the 16-channel window shows a module of device class 21 that is still listed.
             ModuleWindowService *w = Services::moduleWindow(ModuleWindowId::HV638xxxf);
             CommandObject *shown = w ? w->GetModule() : nullptr;
             // The order matters: contains() compares the pointer against the list before
             // GetDeviceClass() dereferences it, so a module that the window still holds but the
             // list has dropped is not touched. Without a module list the membership test is
             // passed over.
             return shown && (!ModuleList || ModuleList->contains(shown)) &&
                    moduleFamily(shown->GetDeviceClass()).window == ModuleWindowId::HV638xxxf;
         }},
        {B::S, 0x04, false, false, QStringLiteral("Savetyloop is not closed at CAN device ")},
        {B::T, 0x40, true, false, QStringLiteral("Temperature greater than 55\u00B0C at CAN device ")},
        {B::S, 0x20, false, false, QStringLiteral("Voltage supplies are out of bounds at CAN device ")},
    };
    // Firmware replies of this family wait for the firmware window; everything else is dropped.
    l.otherFrame = [](uint16_t idWord, const CanMsg &msg, const char *) {
        // The length is tested first, so an empty frame is dropped without its first byte being
        // looked at.
        if (msg.len >= 1 && msg.data[0] == 0x15)
            RxQueue.push(idWord, msg);
    };
    return l;
}

// The array form of copyTime needs a field whose size the compiler can see; here the field arrives
// as a pointer, so its size has to come along.
void keepTime(char *dst, size_t size, const TimeText &time) { copyTime(dst, size, time); }

}  // namespace

const FamilyLinks &objectSetLinks()
{
    // Built on the first call and kept until the program ends, so the reference handed to each
    // command object stays valid for that object's life.
    static const FamilyLinks links = makeLinks();
    return links;
}

// ---- channel part ----

THVChn24f::THVChn24f() : CommandObject(objectSetLinks())
{
    // Only the first character is set. The rest is zero from the member's initializer, so an unset
    // name reads as a single blank.
    for (auto &name : ChannelName)
        name[0] = ' ';
}

// answer goes in as the request for m_channel and comes back as the reply. minLength rejects
// replies too short to decode: the value starts at byte 3, so a float needs 7 bytes and a word
// needs 5.
bool THVChn24f::readChannel(uint8_t object, uint8_t sub, CanMsg &answer, TimeText &time, uint8_t minLength)
{
    answer = channelRead(object, sub, m_channel);
    // An answer for another channel is no answer: the request is repeated.
    return request(ReadPage1, answer, time, DrainFor::Window, minLength,
                   [](const CanMsg &rq, const CanMsg &a) { return a.data[1] == rq.data[1] && a.data[2] == rq.data[2]; });
}

HVValue24 THVChn24f::readChannelFloat(uint8_t sub, HVValue24 &record)
{
    CanMsg a;
    TimeText time;
    // time is passed as a pointer, so markRead sees the text that readChannel filled in, whatever
    // the order in which the arguments are evaluated. After a failure the record keeps its old
    // value and time with state 0, so callers must look at the state.
    if (markRead(record, readChannel(ChannelFloats, sub, a, time, 7), time))
        record.value = be32(a, 3);
    return record;
}

HVValue THVChn24f::readChannelWord(uint8_t sub, HVValue &record)
{
    CanMsg a;
    TimeText time;
    if (markRead(record, readChannel(ChannelWords, sub, a, time, 5), time))
        record.value = be16(a, 3);
    return record;
}

// Without an open communication object or its write function nothing is sent and the record's time
// stays as it was; the callers keep the record even then.
void THVChn24f::sendStamped(CanMsg m, char *recordTime, size_t timeSize)
{
    // The record's time text is never passed on: the library would read it as a delay before sending.
    // The record takes the send time instead.
    if (!Communication || !Communication->Write2Can)
        return;
    TimeText sent;
    send(WritePage1, m, &sent);
    copyTime(recordTime, timeSize, sent);
}

void THVChn24f::writeChannelFloat(uint8_t sub, HVValue24 record, HVValue24 &kept)
{
    // record is a copy owned by this call. It must be stamped before it is kept, so that kept
    // holds the send time. Value and state are taken from the caller unchecked: a kept record does
    // not show that the module accepted the value.
    sendStamped(channelWrite32(ChannelFloats, sub, m_channel, record.value), record.time, sizeof record.time);
    kept = record;
}

void THVChn24f::writeChannelWord(uint8_t sub, HVValue record, HVValue &kept)
{
    sendStamped(channelWrite16(ChannelWords, sub, m_channel, record.value), record.time, sizeof record.time);
    kept = record;
}

// A Set and its Get share one sub-index and one kept record, so a read replaces what was last
// written. Items 2 and 3 are measured values and have no Set.
void THVChn24f::SetVoltage(HVValue24 r) { writeChannelFloat(0, r, m_voltageSet); }
HVValue24 THVChn24f::GetVoltageSet() { return readChannelFloat(0, m_voltageSet); }
void THVChn24f::SetCurrent(HVValue24 r) { writeChannelFloat(1, r, m_currentSet); }
HVValue24 THVChn24f::GetCurrentSet() { return readChannelFloat(1, m_currentSet); }
HVValue24 THVChn24f::GetVoltageMeasured() { return readChannelFloat(2, m_voltageMeasured); }
HVValue24 THVChn24f::GetCurrentMeasured() { return readChannelFloat(3, m_currentMeasured); }
void THVChn24f::SetVoltageBounds(HVValue24 r) { writeChannelFloat(4, r, m_voltageBounds); }
HVValue24 THVChn24f::GetVoltageBounds() { return readChannelFloat(4, m_voltageBounds); }
void THVChn24f::SetCurrentBounds(HVValue24 r) { writeChannelFloat(5, r, m_currentBounds); }
HVValue24 THVChn24f::GetCurrentBounds() { return readChannelFloat(5, m_currentBounds); }

HVChannelNominal THVChn24f::GetChannelNominalVoltage()
{
    HVValue24 r;
    readChannelFloat(6, r);
    // Voltage and current share m_nominal, so its state and time belong to whichever of the two
    // was read last. A failed current read therefore sets state 0 although the voltage field still
    // holds its earlier value.
    m_nominal.state = r.state;
    if (r.state == kStateValid) {
        // The answer carries the IEEE 754 bits of the float, not a number to convert: 0x43480000
        // becomes 200.0.
        m_nominal.voltage = bitsToFloat(r.value);
        copyTime(m_nominal.time, r.time);
    }
    return m_nominal;
}

HVChannelNominal THVChn24f::GetChannelNominalCurrent()
{
    HVValue24 r;
    readChannelFloat(7, r);
    m_nominal.state = r.state;
    if (r.state == kStateValid) {
        m_nominal.current = bitsToFloat(r.value);
        copyTime(m_nominal.time, r.time);
    }
    return m_nominal;
}

HVValue THVChn24f::GetChannelStatus() { return readChannelWord(0, m_status); }
void THVChn24f::SetChannelControl(HVValue r) { writeChannelWord(1, r, m_control); }
HVValue THVChn24f::GetChannelControl() { return readChannelWord(1, m_control); }
void THVChn24f::SetChannelEventStatus(HVValue r) { writeChannelWord(2, r, m_eventStatus); }
HVValue THVChn24f::GetChannelEventStatus() { return readChannelWord(2, m_eventStatus); }
void THVChn24f::SetChannelEventMask(HVValue r) { writeChannelWord(3, r, m_eventMask); }
HVValue THVChn24f::GetChannelEventMask() { return readChannelWord(3, m_eventMask); }

// ---- groups ----

GroupEntry THVGrp24f::GetGroup(uint8_t n)
{
    // A number outside the table is read into scratch, so the caller gets the answer while
    // m_groups is not indexed past its end. If such a read fails, the caller gets a default entry;
    // for a number inside the table it gets the old mask and config with state 0.
    GroupEntry scratch;
    GroupEntry &entry = n < kGroupCount ? m_groups[n] : scratch;
    CanMsg a{4, {GroupObject, 0x00, n, 0x00}};
    TimeText time;
    // The answer must echo the group number: a late answer for another group would otherwise be
    // stored as this one.
    const bool ok = request(ReadPage1, a, time, DrainFor::Window, 8,
                            [](const CanMsg &rq, const CanMsg &ans) { return ans.data[1] == rq.data[1] && ans.data[2] == rq.data[2]; });
    if (markRead(entry, ok, time)) {
        // The mask is in bytes 4 and 5 and the config in bytes 6 and 7, which is why 8 bytes are
        // required. For example, 00 0F 80 01 gives mask 0x000F and config 0x8001.
        entry.mask = be16(a, 4);
        entry.config = be16(a, 6);
    }
    return entry;
}

void THVGrp24f::SetGroup(GroupEntry entry, uint8_t n)
{
    // Uses the same byte layout as the answer decoded in GetGroup. A number beyond the table is
    // still sent, just not kept.
    CanMsg m{8, {GroupObject, 0x00, n, 0x00}};
    putBe16(m, 4, entry.mask);
    putBe16(m, 6, entry.config);
    send(WritePage2, m);
    if (n < kGroupCount)
        m_groups[n] = entry;
}

// ---- module part ----

THVMod24f::THVMod24f() = default;

// Common path of the module reads. They drain for this module itself, whereas channel and group
// reads drain for the window's module. msg is the request on entry and the answer after success.
bool THVMod24f::readModule(uint8_t flags, CanMsg &msg, TimeText &time, uint8_t minLength,
                           const std::function<bool(const CanMsg &, const CanMsg &)> &accept)
{
    return request(flags, msg, time, DrainFor::Self, minLength, accept);
}

// A failed read returns the previous word, and the return value alone does not tell the caller so.
// The value sits in bytes 2 and 3, hence the minimum length of 4.
uint16_t THVMod24f::readModuleWord(uint8_t sub, uint16_t &kept)
{
    CanMsg a = moduleRead(ModuleWords, sub);
    TimeText time;
    if (readModule(ReadPage1, a, time, 4))
        kept = be16(a, 2);
    return kept;
}

void THVMod24f::writeModuleWord(uint8_t flags, uint8_t sub, uint16_t &kept, uint16_t word)
{
    // The cache takes the word before it is sent and without confirmation, so until the next read
    // it shows what was asked for, not what the module holds.
    kept = word;
    send(flags, moduleWrite16(ModuleWords, sub, word));
}

bool THVMod24f::readModuleFloat(uint8_t sub, float &value, char *timeOut, size_t timeSize)
{
    CanMsg a = moduleRead(ModuleFloats, sub);
    TimeText time;
    // Leaving here keeps value and timeOut untouched, which readFloatValue relies on when it
    // passes the kept record's own time field.
    if (!readModule(ReadPage1, a, time, 6))
        return false;
    value = bitsToFloat(be32(a, 2));
    if (timeOut)
        keepTime(timeOut, timeSize, time);
    return true;
}

// The code alone does not identify an item; the page in flags belongs to it. 0xE0 is the device
// information on page 1 and the fast error status on page 2, and 0xC4, 0xD4 and 0xDC also serve
// two items each.
uint16_t THVMod24f::readClassic16(uint8_t code, uint8_t flags, uint16_t &kept)
{
    CanMsg a = classicRead(code);
    TimeText time;
    if (readModule(flags, a, time, 3))
        kept = be16(a, 1);
    return kept;
}

void THVMod24f::writeClassic16(uint8_t code, uint8_t flags, uint16_t &kept, uint16_t value)
{
    kept = value;
    send(flags, classicWrite16(code, value));
}

HVValue24 THVMod24f::readFloatValue(uint8_t sub, HVValue24 &kept)
{
    float v = 0;
    if (readModuleFloat(sub, v, kept.time, sizeof kept.time)) {
        kept.value = floatToBits(v);
        kept.state = kStateValid;
    } else {
        kept.state = 0;
    }
    return kept;
}

// sub is the item number on the bus and slot the place in supplyF, and they differ: items 4, 5 and
// 6 go to slots 0, 2 and 5. The state is shared by the whole record, so one failed item marks all
// of it invalid while the other slots keep their values.
bool THVMod24f::readSupplyFloat(uint8_t sub, size_t slot)
{
    float v = 0;
    if (!readModuleFloat(sub, v, m_supplies.time, sizeof m_supplies.time)) {
        m_supplies.state = 0;
        return false;
    }
    m_supplies.supplyF[slot] = v;
    m_supplies.state = kStateValid;
    return true;
}

void THVMod24f::SetRampSpeed(HVValue24 r)
{
    // r.value already holds the float's bits and goes out unchanged. Unlike the channel writes,
    // the record is kept with the caller's time, not the send time.
    send(WritePage1, moduleWrite32(ModuleFloats, 0, r.value));
    m_rampSpeed = r;
}

HVValue24 THVMod24f::GetRampSpeed() { return readFloatValue(0, m_rampSpeed); }

void THVMod24f::SetChannelOnMask(uint16_t mask) { writeClassic16(0xCC, WritePage1, m_onMask, mask); }
uint16_t THVMod24f::GetChannelOnMask() { return readClassic16(0xCC, ReadPage1, m_onMask); }

void THVMod24f::SetEmergencyMask(uint16_t mask) { writeClassic16(0xD4, WritePage1, m_emergencyMask, mask); }

// The reset word also lands in the kept event status and stays there until GetModuleEventStatus
// reads the module again.
void THVMod24f::ResetErrorEvents() { writeModuleWord(WritePage1, 2, m_moduleEventStatus, kResetErrorEvents); }

void THVMod24f::sendControlWord(uint8_t high, uint8_t low)
{
    send(WritePage2, moduleWrite16(ModuleWords, 1, uint16_t(high << 8 | low)));
}

void THVMod24f::SetKillEnable(bool on)
{
    // Starts from the kept control word without reading it first, so the other high-byte bits go
    // out as last known. The kept word retains its low byte: if it is 0x1234 after the change,
    // 0x1200 is sent.
    m_control16 = on ? uint16_t(m_control16 | setKILENA) : uint16_t(m_control16 & ~setKILENA);
    // Kill enable goes out with a zero low byte.
    sendControlWord(uint8_t(m_control16 >> 8), 0x00);
}

uint8_t THVMod24f::GetKillEnable()
{
    readModuleWord(1, m_control16);
    return (m_control16 & setKILENA) ? 1 : 0;
}

void THVMod24f::SetAdjustment(bool on)
{
    m_control16 = on ? uint16_t(m_control16 | setADJ) : uint16_t(m_control16 & ~setADJ);
    // Here both bytes of the kept word are sent, so the low-byte bits last read or set go out as
    // well.
    sendControlWord(uint8_t(m_control16 >> 8), uint8_t(m_control16));
}

uint8_t THVMod24f::GetAdjustment()
{
    readModuleWord(1, m_control16);
    return (m_control16 & setADJ) ? 1 : 0;
}

uint16_t THVMod24f::GetGeneralStatus()
{
    CanMsg a = moduleRead(ModuleWords, 0);
    TimeText time;
    if (ModuleList && ModuleList->Busy) {
        // While a flash-all window owns the bus a silent module must not stop it with the box.
        if (requestOnce(ReadPage1, a, time, DrainFor::Self, 4))
            m_moduleStatus = be16(a, 2);
        return m_moduleStatus;
    }
    if (readModule(ReadPage1, a, time, 4))
        m_moduleStatus = be16(a, 2);
    return m_moduleStatus;
}

// The control word is written on page 2, as in sendControlWord, while the event words below are
// written on page 1. All of them are read on page 1.
void THVMod24f::SetModuleControl(uint16_t word) { writeModuleWord(WritePage2, 1, m_control16, word); }
uint16_t THVMod24f::GetModuleControl() { return readModuleWord(1, m_control16); }

void THVMod24f::SetModuleEventStatus(uint16_t word) { writeModuleWord(WritePage1, 2, m_moduleEventStatus, word); }
uint16_t THVMod24f::GetModuleEventStatus() { return readModuleWord(2, m_moduleEventStatus); }
void THVMod24f::SetModuleEventMask(uint16_t word) { writeModuleWord(WritePage1, 3, m_moduleEventMask, word); }
uint16_t THVMod24f::GetModuleEventMask() { return readModuleWord(3, m_moduleEventMask); }
void THVMod24f::SetModuleEventChannelStatus(uint16_t word) { writeModuleWord(WritePage1, 4, m_eventChannelStatus, word); }
uint16_t THVMod24f::GetModuleEventChannelStatus() { return readModuleWord(4, m_eventChannelStatus); }
void THVMod24f::SetModuleEventChannelMask(uint16_t word) { writeModuleWord(WritePage1, 5, m_eventChannelMask, word); }
uint16_t THVMod24f::GetModuleEventChannelMask() { return readModuleWord(5, m_eventChannelMask); }

// Nothing is kept for the all-channel writes, so the per-channel set records show their old values
// until they are read again.
void THVMod24f::SetVoltageAll(HVValue24 r) { send(WritePage1, moduleWrite32(AllChannels, 0, r.value)); }
void THVMod24f::SetCurrentAll(HVValue24 r) { send(WritePage1, moduleWrite32(AllChannels, 1, r.value)); }

void THVMod24f::SetFilter(uint16_t v) { writeClassic16(0xF0, WritePage1, m_filter, v); }
uint16_t THVMod24f::GetFilter()
{
    CanMsg a = classicRead(0xF0);
    TimeText time;
    // readClassic16 would keep bit 15, so the answer is decoded here: 0x81 0xF4 gives 0x01F4,
    // which is 500.
    if (readModule(ReadPage1, a, time, 3))
        m_filter = decodeFilter(a);
    return m_filter;
}

float THVMod24f::GetSupplyValue4()
{
    readSupplyFloat(4, 0);
    return m_supplies.supplyF[0];
}

float THVMod24f::GetSupplyValue5()
{
    readSupplyFloat(5, 2);
    return m_supplies.supplyF[2];
}

HVValue24 THVMod24f::GetSupplyValue6()
{
    // Starts from an empty record, so a failed read returns value 0, state 0 and no time. The two
    // getters above return the last kept float instead.
    HVValue24 out;
    if (readSupplyFloat(6, 5)) {
        out.value = floatToBits(m_supplies.supplyF[5]);
        out.state = kStateValid;
        copyTime(out.time, m_supplies.time);
    }
    return out;
}

HVSupplies THVMod24f::GetSupplies()
{
    // For device class 20 item 0 is not requested and supplyF[0] keeps whatever it held.
    const uint8_t first = GetDeviceClass() == 20 ? 1 : 0;
    // A silent retry asks for the same sub-index again; Retry in the box starts the pass from the
    // first one. (Restarting on every silent retry would never reach the box: each good answer of
    // the restarted pass resets the retry count.)
    uint8_t n = first;
    bool repeat = false;  // the read of sub-index n went unanswered and is sent again
    while (n <= 5) {
        if (RequestPass::aborted(this)) {
            HandleCommError();  // the user gave up on this module in this pass: nothing is asked
            m_supplies.state = 0;
            break;
        }
        if (!repeat) {
            // A repeat drains after the pause instead, where it can take the late answer it is owed.
            uint16_t idWord = 0;
            CanMsg scratch{};
            DrainStatusFrames(this, idWord, scratch);
        }
        // The pause comes before each request and blocks the calling GUI thread: at least 60 ms
        // for a full pass of six items, 50 ms for class 20.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::yield();
        m_supplies.state = 0;
        CanMsg a{2, {0xC4, n}};
        TimeText time;
        // The answer must echo n in byte 1, otherwise a late answer to an earlier item would be
        // stored in this slot. The float fills bytes 2 to 5, hence the minimum of 6.
        if (requestOnce(ReadPage2, a, time, DrainFor::None, 6,
                        [](const CanMsg &rq, const CanMsg &ans) { return ans.data[1] == rq.data[1]; }, repeat)) {
            m_supplies.supplyF[n] = bitsToFloat(be32(a, 2));
            m_supplies.state = kStateValid;
            copyTime(m_supplies.time, time);
            ++n;
            repeat = false;
            continue;
        }
        HandleCommError();
        m_supplies.state = 0;
        // Items read before the break stay in supplyF, but the state is already 0, so the partial
        // pass is not taken for a valid one.
        if (transferState() != TransferRetry)
            break;
        // A nonzero count means a silent retry: if item 3 went unanswered, item 3 is asked again.
        // A zero count means Retry was chosen in the box, and the pass restarts at first.
        repeat = retryCount() != 0;
        if (!repeat)
            n = first;
    }
    return m_supplies;
}

void THVMod24f::SetVoltageLimitStatus(uint16_t m) { writeClassic16(0xC4, WritePage1, m_groupStatus1, m); }
uint16_t THVMod24f::GetVoltageLimitStatus() { return readClassic16(0xC4, ReadPage1, m_groupStatus1); }
void THVMod24f::SetCurrentLimitStatus(uint16_t m) { writeClassic16(0xC8, WritePage1, m_groupStatus2, m); }
uint16_t THVMod24f::GetCurrentLimitStatus() { return readClassic16(0xC8, ReadPage1, m_groupStatus2); }
void THVMod24f::SetCurrentTripStatus(uint16_t m) { writeClassic16(0xF8, WritePage1, m_groupStatus3, m); }
uint16_t THVMod24f::GetCurrentTripStatus() { return readClassic16(0xF8, ReadPage1, m_groupStatus3); }
void THVMod24f::SetFastErrorStatus(uint16_t m) { writeClassic16(0xE0, WritePage2, m_fastError, m); }
uint16_t THVMod24f::GetFastErrorStatus() { return readClassic16(0xE0, ReadPage2, m_fastError); }
void THVMod24f::SetInhibitStatus(uint16_t m) { writeClassic16(0xD0, WritePage2, m_inhibit, m); }
uint16_t THVMod24f::GetInhibitStatus() { return readClassic16(0xD0, ReadPage2, m_inhibit); }

HVDeviceInfo THVMod24f::GetDeviceInfo()
{
    // Cleared before the request so that the kept record does not count as valid while the read is
    // under way.
    m_deviceInfo.state = 0;
    CanMsg a = classicRead(0xE0);
    TimeText time;
    if (markRead(m_deviceInfo, readModule(ReadPage1, a, time, 7), time)) {
        // The flag stays as it was: these modules do not report it.
        const uint8_t flag = m_deviceInfo.flag;
        // Touches neither state nor time, so what markRead set stays. Serial bytes 07 A1 20 become
        // the text "7a120".
        decodeDeviceInfo(a, m_deviceInfo);
        m_deviceInfo.flag = flag;
    }
    return m_deviceInfo;
}

void THVMod24f::SetBitRate(uint16_t kbit) { writeClassic16(0xDC, WritePage1, m_bitRate, kbit); }
uint16_t THVMod24f::GetBitRate() { return readClassic16(0xDC, ReadPage1, m_bitRate); }

void THVMod24f::SetErrorThreshold(float value)
{
    m_threshold = value;
    send(WritePage2, moduleWrite32(ModuleFloats, 7, floatToBits(value)));
}
float THVMod24f::GetErrorThreshold()
{
    // The threshold has no time field, so no time buffer is passed. A failed read leaves the last
    // value set or read.
    readModuleFloat(7, m_threshold, nullptr, 0);
    return m_threshold;
}

HVValue24 THVMod24f::GetHwLimit3() { return readFloatValue(3, m_hwCurrentLimit); }

HVValue24 THVMod24f::GetHwLimit2() { return readFloatValue(2, m_hwVoltageLimit); }

void THVMod24f::SetRelayMask(uint8_t mask)
{
    m_relayMask = mask;
    send(WritePage2, classicWrite8(0xD4, mask));
}
uint8_t THVMod24f::GetRelayMask()
{
    CanMsg a = classicRead(0xD4);
    TimeText time;
    if (readModule(ReadPage2, a, time, 2))
        m_relayMask = a.data[1];
    return m_relayMask;
}

bool THVMod24f::SetPwmCalibration(uint8_t on)
{
    send(WritePage2, classicWrite8(0xDC, on));
    // Compares with the state from the last GetPwmCalibration; sending does not update it. With a
    // kept 0, sending 1 returns false, and returns true only once a read has brought back a
    // nonzero byte. The kept state is only ever 0 or 1, so any other argument returns false.
    return m_pwm == on;
}

bool THVMod24f::GetPwmCalibration()
{
    CanMsg a = classicRead(0xDC);
    TimeText time;
    if (readModule(ReadPage2, a, time, 2))
        m_pwm = a.data[1] != 0 ? 1 : 0;
    return m_pwm != 0;
}

HVNominal THVMod24f::GetNominalValues()
{
    m_nominal.state = 0;
    CanMsg a = classicRead(0xF4);
    TimeText time;
    if (markRead(m_nominal, readModule(ReadPage1, a, time, 5), time))
        decodeNominal(a, m_nominal);
    return m_nominal;
}

}  // namespace hvcontrol::access
