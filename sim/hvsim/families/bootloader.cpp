// Simulated boot loader of the classic modules, the I/O cards and the crate unit.
#include "bootloader.h"

namespace hvsim {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Byte at a character position of a record text; -1 when the characters are no hex pair.
int byteAt(const std::string &text, size_t pos)
{
    if (pos + 1 >= text.size()) return -1;
    const int h = hexValue(text[pos]), l = hexValue(text[pos + 1]);
    return h < 0 || l < 0 ? -1 : h << 4 | l;
}

int addressBytes(char type)
{
    switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return 2;
    }
}

}  // namespace

SimRecord parseSimRecord(const std::string &rec)
{
    SimRecord r;
    if (rec.size() < 4 || rec[0] != 'S')
        return r;
    r.type = rec[1];
    const int count = byteAt(rec, 2);
    if (count < 0 || rec.size() != size_t(count) * 2 + 4)
        return r;
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) {
        const int b = byteAt(rec, 2 + 2 * size_t(i));
        if (b < 0)
            return r;
        sum += unsigned(b);
    }
    const int checksum = byteAt(rec, rec.size() - 2);
    if (checksum < 0)
        return r;
    r.wellFormed = true;
    r.checksumOk = int((~sum) & 0xFF) == checksum;
    const int aBytes = addressBytes(r.type);
    if (count < aBytes + 1) {
        r.wellFormed = false;
        return r;
    }
    for (int i = 0; i < aBytes; ++i)
        r.address = r.address << 8 | unsigned(byteAt(rec, 4 + 2 * size_t(i)));
    for (size_t p = 4 + 2 * size_t(aBytes); p + 2 < rec.size(); p += 2)
        r.data.push_back(uint8_t(byteAt(rec, p)));
    return r;
}

BootLoader::BootLoader(const DeviceLine &line, Ids ids, bool announces)
    : m_ids(ids), m_announces(announces), m_guard(uint16_t(line.getInt("guard", kDefaultGuard)))
{
    notReadyPolls = int(line.getInt("bootnotready", 0));
    unansweredPolls = int(line.getInt("bootunanswered", 0));
    eraseAnswer = int(line.getInt("booterase", 0x03));
    failRecord = int(line.getInt("bootfailrecord", 0));
    failCode = int(line.getInt("bootfailcode", 0x04));
    lastAnswer = int(line.getInt("bootlastanswer", 0x05));
    silentAfter = int(line.getInt("bootsilentafter", 0));
    powerOffAfter = int(line.getInt("bootpoweroffafter", 0));
    corruptCharacter = int(line.getInt("bootcorrupt", 0));
    faultFrameAfterEntry = line.getInt("bootfaultframe", 0) != 0;
    announcePeriodMs = int(line.getInt("bootannounce", 1000));
    lateMs = int(line.getInt("bootlate", 0));
    answerTwice = line.getInt("boottwice", 0) != 0;
    const std::string stray = line.get("bootstray");
    this->stray = stray == "announce" ? Stray::Announcement : stray == "other" ? Stray::OtherModule : Stray::None;
    strayAddress = int(line.getInt("bootstrayfrom", 9));
    ignorePollMidStream = line.getInt("bootignorepoll", 0) != 0;
    answerCopies = line.get("bootcopies") != "first";
    if (line.getInt("boot", 0) != 0) {
        m_flashValid = false;
        powerUp();
    }
}

void BootLoader::powerUp()
{
    if (m_flashValid) {
        m_state = State::Application;
        return;
    }
    m_state = State::Waiting;
    m_announcing = m_announces;
    m_lastAnnounce = -1000000;
    m_polls = 0;
    m_record.clear();
}

namespace {

// The device's bus with every frame leaving lateMs later.
class LatePort : public BusPort {
public:
    LatePort(BusPort &bus, int lateMs) : m_bus(bus), m_late(lateMs) {}
    void send(const Frame &frame) override { sendAfter(frame, 0); }
    int64_t nowMs() const override { return m_bus.nowMs(); }
    void sendAfter(const Frame &frame, int delayMs) override
    {
        if (delayMs + m_late > 0)
            m_bus.sendAfter(frame, delayMs + m_late);
        else
            m_bus.send(frame);
    }

private:
    BusPort &m_bus;
    int m_late;
};

}  // namespace

void BootLoader::sendStray(BusPort &bus)
{
    // Another module: its announcement, or a frame on its own identifier | 1.
    const uint16_t kOther = uint16_t(0x200 | (strayAddress & 0x3F) << 3);
    if (stray == Stray::Announcement)
        bus.send(Frame::make(kOther, {0xD8, 0x05, 2}));
    else if (stray == Stray::OtherModule)
        bus.send(Frame::make(uint16_t(kOther | 1), {0xFC, 0x04}));
}

void BootLoader::answer(BusPort &bus, uint8_t status)
{
    m_lastStatus = status;
    if (!reply)
        return;
    LatePort late(bus, lateMs);
    BusPort &out = lateMs > 0 ? static_cast<BusPort &>(late) : bus;
    const Frame f = Frame::make(m_ids.answer, {0xFC, status});
    reply(out, f);
    if (answerTwice)
        reply(out, f);
}

void BootLoader::enter(BusPort &bus)
{
    ++m_entries;
    m_state = State::Waiting;
    m_announcing = false;
    m_polls = 0;
    m_record.clear();
    // A stray frame goes out ahead of whatever the loader sends next (a stray frame of the bus, queued
    // first at the program).
    sendStray(bus);
    m_strayBeforePoll = stray != Stray::None;
    if (faultFrameAfterEntry)
        answer(bus, 0x06);
}

bool BootLoader::onFrame(const Frame &f, BusPort &bus)
{
    if (f.remote)
        return active();
    const bool bootByte = f.id == m_ids.command && f.len == 2 && f.data[0] == 0xFC;
    if (m_state == State::Application) {
        if (f.id == m_ids.entry && f.len == 3 && f.data[0] == 0xFC) {
            // Only the right guard word opens the loader; a wrong one is ignored without a sound.
            if (uint16_t(f.data[1] << 8 | f.data[2]) == m_guard)
                enter(bus);
            return true;
        }
        return false;
    }
    // In the boot loader the application does not run: every frame belongs to the loader.
    if (m_state == State::Silent || m_state == State::Restarting)
        return true;
    if (m_announcing && f.len >= 2 && f.data[0] == 0xFC && f.data[1] == 0x00 && f.id == (m_ids.answer & 0x7FE)) {
        m_announcing = false;
        return true;
    }
    if (!bootByte)
        return true;
    const uint8_t b = f.data[1];
    if (m_state == State::Programming && (b != 0x01 || ignorePollMidStream)) {
        character(b, bus);
        return true;
    }
    if (m_state == State::Programming) {
        // A ready poll is never a record character: the program started anew (its last stream was
        // abandoned). The partial record is dropped and the loader waits for erase and 'P' again.
        m_state = State::Waiting;
        m_record.clear();
        m_lastAwaited = 0;
    }
    m_announcing = false;
    switch (b) {
    case 0x01: {
        const int poll = m_polls++;
        if (poll < unansweredPolls)
            break;
        if (m_strayBeforePoll) {
            m_strayBeforePoll = false;
            sendStray(bus);
        }
        answer(bus, poll - unansweredPolls < notReadyPolls ? 0x00 : 0x01);
        break;
    }
    case 'E':
        ++m_erases;
        if (eraseAnswer == 0x03) {
            m_image.clear();
            m_flashValid = false;
            m_programmed = false;
            m_state = State::Erased;
        }
        answer(bus, uint8_t(eraseAnswer));
        break;
    case 'P':
        if (m_state == State::Erased) {
            m_state = State::Programming;
            m_record.clear();
            m_records = 0;
            m_charsSeen = 0;
        }
        break;
    default: break;  // characters before 'P' are ignored
    }
    return true;
}

void BootLoader::character(uint8_t c, BusPort &bus)
{
    ++m_charsSeen;
    if (corruptCharacter > 0 && m_charsSeen == corruptCharacter)
        c ^= 0x01;
    if (c == 'S') {
        m_record = "S";
        return;
    }
    if (m_record.empty()) {
        // The program sends an awaited character again when its answer was late or lost: a copy is never
        // taken as data; it is answered again or dropped (bootcopies). Anything else outside a record
        // waits for the next 'S'.
        if (m_lastAwaited && c == uint8_t(m_lastAwaited)) {
            if (answerCopies)
                answer(bus, m_lastStatus);
        } else {
            m_lastAwaited = 0;
        }
        return;
    }
    m_record.push_back(char(c));
    if (m_record.size() < 4)
        return;
    const int count = byteAt(m_record, 2);
    if (count < 0) {
        m_record.clear();
        answer(bus, 0x04);
        return;
    }
    if (m_record.size() == size_t(count) * 2 + 4)
        recordDone(bus);
}

void BootLoader::recordDone(BusPort &bus)
{
    const std::string rec = m_record;
    m_record.clear();
    m_lastAwaited = rec.back();
    m_lastStatus = 0x04;
    const SimRecord r = parseSimRecord(rec);
    if (!r.wellFormed || !r.checksumOk) {
        answer(bus, 0x04);
        failed();
        return;
    }
    const int n = m_records + 1;
    if (failRecord > 0 && n == failRecord) {
        answer(bus, uint8_t(failCode));
        failed();
        return;
    }
    const char type = r.type;
    if (type >= '1' && type <= '3')
        for (size_t i = 0; i < r.data.size(); ++i)
            m_image[uint32_t(r.address + i)] = r.data[i];
    m_records = n;
    if (type == '9') {
        answer(bus, uint8_t(lastAnswer));
        m_flashValid = true;
        m_programmed = true;
        // The module restarts into its new firmware a moment after its answer.
        m_state = State::Restarting;
        m_restartAt = bus.nowMs() + 50;
        return;
    }
    answer(bus, 0x2A);
    if (powerOffAfter > 0 && n == powerOffAfter) {
        m_state = State::Waiting;
        if (setPower) setPower(false);
        return;
    }
    if (silentAfter > 0 && n == silentAfter)
        m_state = State::Silent;
}

void BootLoader::failed()
{
    // A failed record ends the programming: the loader waits for a new start (ready poll, erase, 'P').
    m_state = State::Waiting;
    m_announcing = m_announces;
    m_lastAwaited = 0;
}

bool BootLoader::onTick(BusPort &bus)
{
    if (m_state == State::Restarting && bus.nowMs() >= m_restartAt) {
        m_state = State::Application;
        return true;
    }
    if (m_state == State::Waiting && m_announcing && bus.nowMs() - m_lastAnnounce >= announcePeriodMs) {
        m_lastAnnounce = bus.nowMs();
        bus.send(Frame::make(uint16_t(m_ids.answer & 0x7FE), {0xFC, 0x07}));
    }
    return false;
}

}  // namespace hvsim
