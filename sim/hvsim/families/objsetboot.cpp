// Simulated boot loader of the object-set modules.
#include "objsetboot.h"

namespace hvsim {

namespace {

constexpr uint8_t kFrame = 0x15;
// The limit is tested after a whole chunk is added, so with chunks of 6 characters a piece ends at
// 84: 13 chunks give 78, still below 79, and the 14th passes it.
constexpr size_t kPieceChars = 79;
constexpr int kPieceEndPauseMs = 50;

bool hasLineEnd(const std::string &s) { return s.find('\n') != std::string::npos; }

std::string withoutLineEnd(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// A buffered line that holds one whole record (no more data characters are to come).
bool completeRecord(const std::string &line)
{
    // The checksum is not looked at here, so a complete record with a bad one still reaches
    // judge() and gets 0x92.
    const SimRecord r = parseSimRecord(withoutLineEnd(line));
    return r.wellFormed;
}

}  // namespace

ObjSetBootLoader::ObjSetBootLoader(const DeviceLine &line, BootLoader::Ids ids, bool announces)
    : m_id(ids.entry), m_announces(announces)
{
    project = line.get("objproject");
    addrMin = uint32_t(line.getInt("objaddrmin", 0));
    addrMax = uint32_t(line.getInt("objaddrmax", 0xFFFFFF));
    noReady = line.getInt("objnoready", 0) != 0;
    noEcho = int(line.getInt("objnoecho", 0));
    badEcho = int(line.getInt("objbadecho", 0));
    noVerdict = int(line.getInt("objnoverdict", 0));
    failLine = int(line.getInt("objfailline", 0));
    failCode = int(line.getInt("objfailcode", 0x92));
    failTimes = int(line.getInt("objfailtimes", 1));
    silentAfter = int(line.getInt("objsilentafter", 0));
    powerOffAfter = int(line.getInt("objpoweroffafter", 0));
    announcePeriodMs = int(line.getInt("objannounce", 2000));
    entryFromApplication = line.getInt("objloader", 1) != 0;
    // The flash must be marked invalid first, because powerUp() picks the state from that flag.
    if (line.getInt("boot", 0) != 0) {
        m_flashValid = false;
        powerUp();
    }
}

// Leaves announcePeriodMs and entryFromApplication as they are.
void ObjSetBootLoader::clearFaults()
{
    project.clear();
    addrMin = 0;
    addrMax = 0xFFFFFF;
    noReady = false;
    noEcho = badEcho = noVerdict = 0;
    failLine = 0;
    failCode = 0x92;
    failTimes = 1;
    silentAfter = powerOffAfter = 0;
}

void ObjSetBootLoader::powerUp()
{
    m_line.clear();
    m_sinceVerdict = 0;
    if (m_flashValid) {
        m_state = State::Application;
        return;
    }
    m_state = State::Loader;
    m_mode = 0;
    m_announcing = m_announces;
    // Far enough in the past that the first tick announces at once instead of waiting a full
    // period.
    m_lastAnnounce = -1000000;
}

void ObjSetBootLoader::send(BusPort &bus, std::initializer_list<uint8_t> bytes)
{
    if (reply)
        reply(bus, Frame::make(m_id, bytes));
}

bool ObjSetBootLoader::onFrame(const Frame &f, BusPort &bus)
{
    const bool isCommand = !f.remote && f.id == m_id && f.len == 2 && f.data[0] == kFrame;
    if (m_state == State::Application) {
        // The start command reaches the loader from the running application.
        if (entryFromApplication && isCommand && f.data[1] == 0x00) {
            m_state = State::Loader;
            m_mode = 0;
            command(0x00, bus);
            return true;
        }
        // False leaves the frame unclaimed; true, as below, also swallows frames while silent or
        // restarting.
        return false;
    }
    // While the loader runs the application does not: every frame belongs to the loader.
    if (m_state != State::Loader)
        return true;
    // The length check in the text branch guarantees at least one character, which text() relies
    // on for front() and data[2].
    if (isCommand)
        command(f.data[1], bus);
    else if (!f.remote && f.id == (m_id | 1) && f.len > 2 && f.data[0] == kFrame && f.data[1] == 0x00)
        text(f, bus);
    return true;
}

void ObjSetBootLoader::command(uint8_t code, BusPort &bus)
{
    m_announcing = false;
    switch (code) {
    case 0x00:
        ++m_starts;
        if (!noReady)
            send(bus, {kFrame, 0x81});
        break;
    case 0x03:
    case 0x04:
        m_mode = code;
        m_line.clear();
        m_sinceVerdict = 0;
        m_chunks = m_verdictCount = m_accepted = m_failures = 0;
        m_verdicts.clear();
        // Compare keeps m_image, since that is what the following text is checked against.
        if (code == 0x03) {
            // Programming replaces the flash; it is valid again only after post-flash.
            m_image.clear();
            m_flashValid = false;
        }
        break;
    case 0x06:
        ++m_postFlashes;
        // After a compare, post-flash is only counted and the flash stays as valid or invalid as
        // it was.
        if (m_mode == 0x03)
            m_flashValid = true;
        break;
    case 0x09:
        ++m_restarts;
        m_mode = 0;
        if (m_flashValid) {
            m_state = State::Restarting;
            m_restartAt = bus.nowMs() + 50;
        } else {
            powerUp();
        }
        break;
    default: break;
    }
}

void ObjSetBootLoader::text(const Frame &f, BusPort &bus)
{
    if (m_mode == 0)
        return;
    std::string chunk(reinterpret_cast<const char *>(&f.data[2]), size_t(f.len) - 2);
    ++m_chunks;
    m_lastChunkAt = bus.nowMs();
    // The chunk is counted but not added to the line, so a sender that repeats it does not double
    // its characters, and the repeat, now number n + 1, is echoed.
    if (noEcho > 0 && m_chunks == noEcho)
        return;
    Frame echo = f;
    echo.id = m_id;
    // Only the echo is altered ('S' 0x53 comes back as 'R' 0x52); the line below still takes the
    // characters as received.
    if (badEcho > 0 && m_chunks == badEcho)
        echo.data[2] = uint8_t(echo.data[2] ^ 0x01);
    if (reply)
        reply(bus, echo);
    if (chunk.front() == 'S') {
        m_line.clear();
        m_sinceVerdict = 0;
    }
    // m_line grows over several pieces until the line is judged, while m_sinceVerdict restarts at
    // each verdict.
    m_line += chunk;
    m_sinceVerdict += chunk.size();
    if (hasLineEnd(chunk) || m_sinceVerdict >= kPieceChars)
        verdict(bus);
}

// Checks run from form to content, and the first failure decides the code. In program mode an
// accepted data record is also written to m_image here.
uint8_t ObjSetBootLoader::judge(const std::string &text)
{
    const std::string rec = withoutLineEnd(text);
    if (rec.empty())
        return 0x85;
    const SimRecord r = parseSimRecord(rec);
    if (!r.wellFormed || !r.checksumOk)
        return 0x92;
    const char t = r.type;
    if (t != '0' && t != '1' && t != '2' && t != '3' && t != '5' && t != '7' && t != '8' && t != '9')
        return 0x95;
    if (t == '0') {
        std::string name;
        // The name ends at the first zero byte, so a zero-padded S0 text still matches.
        for (uint8_t b : r.data) {
            if (b == 0)
                break;
            name.push_back(char(b));
        }
        return project.empty() || name == project ? 0x85 : 0x97;
    }
    if (t < '1' || t > '3')
        return 0x85;
    // The sum is 64 bits wide so that addrMax 0xFFFFFFFF does not wrap to 0. With addrMax
    // 0xFFFFFF, 16 bytes at 0xFFFFF0 just fit and 17 give 0x94.
    if (r.address < addrMin || r.address + r.data.size() > uint64_t(addrMax) + 1)
        return 0x94;
    for (size_t i = 0; i < r.data.size(); ++i) {
        const uint32_t a = uint32_t(r.address + i);
        if (m_mode == 0x03) {
            m_image[a] = r.data[i];
        } else {
            // An address that was never programmed counts as a difference too.
            const auto it = m_image.find(a);
            if (it == m_image.end() || it->second != r.data[i])
                return 0x96;
        }
    }
    return 0x85;
}

void ObjSetBootLoader::verdict(BusPort &bus)
{
    const std::string line = m_line;
    const bool lineEnd = hasLineEnd(line);
    m_sinceVerdict = 0;
    ++m_verdictCount;
    uint8_t code;
    // A piece keeps m_line and counts neither as an accepted line nor in m_verdicts. A complete
    // record is judged even without its line end; a line end arriving afterwards is then judged as
    // an empty line and accepted.
    if (!lineEnd && !completeRecord(line)) {
        // A piece of a longer line: accepted so far, the rest follows.
        code = 0x85;
    } else {
        m_line.clear();
        // A refused line does not raise m_accepted, so its repeat meets the same test: with
        // failLine 3 and failTimes 2, two tries after the second accepted line fail and the next
        // is really judged.
        if (failLine > 0 && m_accepted + 1 == failLine && m_failures < failTimes) {
            ++m_failures;
            code = uint8_t(failCode);
        } else {
            code = judge(line);
        }
        m_verdicts.emplace_back(line, code);
        if (code == 0x85)
            ++m_accepted;
    }
    // Only the reply is withheld; the line is already judged and counted.
    if (!(noVerdict > 0 && m_verdictCount == noVerdict))
        send(bus, {kFrame, code});
    // An empty m_line tells a judged line from a piece, which also carries 0x85.
    if (code == 0x85 && m_line.empty()) {
        if (powerOffAfter > 0 && m_accepted == powerOffAfter) {
            m_mode = 0;
            if (setPower)
                setPower(false);
            return;
        }
        if (silentAfter > 0 && m_accepted == silentAfter)
            m_state = State::Silent;
    }
}

bool ObjSetBootLoader::onTick(BusPort &bus)
{
    if (m_state == State::Restarting && bus.nowMs() >= m_restartAt) {
        m_state = State::Application;
        return true;
    }
    if (m_state != State::Loader)
        return false;
    // The last piece of a file without line end: a whole record and then nothing more.
    if (m_mode && m_sinceVerdict > 0 && bus.nowMs() - m_lastChunkAt >= kPieceEndPauseMs && completeRecord(m_line))
        verdict(bus);
    if (m_announcing && bus.nowMs() - m_lastAnnounce >= announcePeriodMs) {
        m_lastAnnounce = bus.nowMs();
        bus.send(Frame::make(m_id, {kFrame, 0x99}));
    }
    return false;
}

}  // namespace hvsim
