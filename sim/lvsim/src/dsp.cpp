// Simulated DSP: reset lines, ROM serial boot loader and the stand-in flash kernel.
#include "lvsim/dsp.h"

#include <algorithm>
#include <cstring>

namespace sim::lvsim {

namespace {

// The two codes travel both ways: the kernel sends them in its replies, and the host's own copies
// are recognised in kernelBytes.
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
// 2 + 16 + 4 = 22 bytes, so the entry point starts at byte 18 and the first block at byte 22.
constexpr std::size_t kBootHeader = 22;  // key word, eight reserved words, entry point

// Kernel answer statuses (0 = success).
constexpr std::uint16_t kStatusBadCommand = 0x00FF;
constexpr std::uint16_t kStatusEraseFailed = 0x0011;
constexpr std::uint16_t kStatusWriteFailed = 0x0021;
constexpr std::uint16_t kStatusOutsideFlash = 0x0022;
constexpr std::uint16_t kStatusNotErased = 0x0023;
constexpr std::uint16_t kStatusVerifyFailed = 0x0031;
constexpr std::uint16_t kStatusVerifyMismatch = 0x0033;

// Fault counters hold how many more times a fault strikes: 0 is off, a positive count is used up
// by one per call, and a negative one is left alone and so strikes until setFaults replaces it.
// Call it last in a condition, or a count is spent on a case that did not qualify.
bool consume(int &count) {
    if (count == 0)
        return false;
    if (count > 0)
        --count;
    return true;
}

// High word first, but each word low byte first: the bytes 3F 00 00 80 give 0x003F8000. The kernel
// protocol uses plain high-byte-first words instead, see be16.
std::uint32_t boot32(const std::uint8_t *p) {
    return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 24) | p[2] |
           (static_cast<std::uint32_t>(p[3]) << 8);
}
std::uint16_t be16(const std::uint8_t *p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
void putBe16(std::vector<std::uint8_t> &v, std::uint16_t w) {
    v.push_back(static_cast<std::uint8_t>(w >> 8));
    v.push_back(static_cast<std::uint8_t>(w));
}

// Subtracting instead of adding address + words keeps a huge address from wrapping round into the
// range. The test on words must come before kFlashWords - words, which would otherwise underflow.
bool inFlash(std::uint32_t address, std::uint32_t words) {
    return address >= kFlashStart && words <= kFlashWords && address - kFlashStart <= kFlashWords - words;
}

}  // namespace

// All ones is the erased state, so a new device can be programmed without an erase everywhere
// except in the version block.
Dsp::Dsp() : m_flash(kFlashWords, 0xFFFF) { setVersionText("LVSIM 1.4.7"); }

// Only changes of rts act: raising it enters reset and counts one, releasing it picks the boot
// mode from dtr at that moment. A later change of dtr alone is stored and does not switch the
// mode.
void Dsp::setLines(bool rts, bool dtr) {
    std::lock_guard lock(m_mutex);
    if (rts && !m_rts) {
        m_mode = DspMode::Reset;
        ++m_resets;
    } else if (!rts && m_rts) {
        m_mode = dtr ? DspMode::RomLoader : DspMode::Application;
        // A release starts a fresh boot session. Flash, RAM, the packet logs and the remaining
        // fault counts survive it.
        m_locked = m_keyFailed = false;
        m_stream.clear();
        m_parsePos = 0;
        m_blocks.clear();
        m_entry = 0;
        m_kernelAutobaud = true;
        m_rx.clear();
        m_lastSequence = -1;
        m_haveAnswer = false;
    }
    m_rts = rts;
    m_dtr = dtr;
}

DspMode Dsp::mode() const {
    std::lock_guard lock(m_mutex);
    return m_mode;
}

void Dsp::flush() {
    std::lock_guard lock(m_mutex);
    m_rx.clear();
}

// Returns what the device sends back for these bytes. In reset or in the application the input is
// dropped and the result is empty.
std::vector<std::uint8_t> Dsp::receive(const std::uint8_t *bytes, std::size_t count) {
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> out;
    if (m_mode == DspMode::RomLoader) {
        for (std::size_t i = 0; i < count; ++i) {
            // Checked for every byte because romByte may switch the mode in the middle of a
            // buffer.
            if (m_mode != DspMode::RomLoader) {
                // The end word started the kernel: the rest belongs to it.
                auto k = kernelBytes(bytes + i, count - i);
                out.insert(out.end(), k.begin(), k.end());
                break;
            }
            auto e = romByte(bytes[i]);
            out.insert(out.end(), e.begin(), e.end());
        }
    } else if (m_mode == DspMode::Kernel) {
        out = kernelBytes(bytes, count);
    }
    return out;
}

std::vector<std::uint8_t> Dsp::romByte(std::uint8_t b) {
    // A further 'A' before any stream byte is answered again and not stored. Once the stream has
    // begun, 0x41 is ordinary data.
    if (!m_locked || (m_stream.empty() && b == 'A')) {
        // Autobaud: only the character 'A' locks the loader; it answers with the same character.
        if (b != 'A' || consume(m_faults.silentAutobaud))
            return {};
        m_locked = true;
        return {b};
    }
    if (m_keyFailed)
        return {};
    // Parsing works on the whole stored stream, so it does not matter how the host splits its
    // writes.
    m_stream.push_back(b);
    const std::size_t index = m_stream.size() - 1;
    // The key arrives low byte first. Its first byte is echoed even if wrong; the mismatch shows
    // only as silence from the second byte on, until the next reset release.
    if (m_stream.size() == 2 && !(m_stream[0] == 0xAA && m_stream[1] == 0x08)) {
        // Not the key 0x08AA: the loader stops answering, as the real one waits for a valid key.
        m_keyFailed = true;
        return {};
    }
    std::uint8_t echo = b;
    // The index counts from the first key byte as 0. Just the echo is inverted: the stored byte
    // stays right, so the fault looks like a line error to the host. A negative setting turns it
    // off.
    if (m_faults.wrongEchoAt >= 0 && index == static_cast<std::size_t>(m_faults.wrongEchoAt))
        echo = static_cast<std::uint8_t>(b ^ 0xFF);
    if (m_stream.size() == kBootHeader) {
        m_entry = boot32(&m_stream[18]);
        m_parsePos = kBootHeader;
    }
    // m_parsePos stays 0 until the header is complete, which keeps the loop from reading header
    // bytes as a block. Afterwards it marks the start of the first block not yet complete.
    while (m_parsePos >= kBootHeader && m_stream.size() - m_parsePos >= 2) {
        const std::uint16_t words = static_cast<std::uint16_t>(m_stream[m_parsePos] | (m_stream[m_parsePos + 1] << 8));
        if (words == 0) {
            m_mode = DspMode::Kernel;  // end word: jump to the entry point, the kernel runs
            break;
        }
        // A block is a size word, a four-byte address and the data: 3 words need 6 + 6 = 12 bytes.
        // Until they are all there the position stays put and the next byte tries again.
        const std::size_t need = 6 + 2u * words;
        if (m_stream.size() - m_parsePos < need)
            break;
        const std::uint32_t address = boot32(&m_stream[m_parsePos + 2]);
        std::vector<std::uint16_t> data(words);
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint8_t *p = &m_stream[m_parsePos + 6 + 2 * w];
            data[w] = static_cast<std::uint16_t>(p[0] | (p[1] << 8));  // words arrive low byte first
            m_ram[address + static_cast<std::uint32_t>(w)] = data[w];
        }
        m_blocks.emplace_back(address, std::move(data));
        m_parsePos += need;
    }
    // The byte that completes the end word is echoed as well, although the mode is already Kernel.
    return {echo};
}

// Collects input in m_rx and takes complete items off its front; an incomplete one stays there for
// the next call. The caller holds m_mutex.
std::vector<std::uint8_t> Dsp::kernelBytes(const std::uint8_t *bytes, std::size_t count) {
    std::vector<std::uint8_t> out;
    // Input is discarded here, not queued, so nothing is answered late if the fault is lifted.
    if (m_faults.silentKernel)
        return out;
    m_rx.insert(m_rx.end(), bytes, bytes + count);
    while (!m_rx.empty()) {
        const std::uint8_t b0 = m_rx[0];
        // 'A' counts as autobaud only until the first full packet header has been seen; after that
        // it is skipped like other noise.
        if (m_kernelAutobaud && b0 == 'A') {
            m_rx.erase(m_rx.begin());
            if (!consume(m_faults.silentAutobaud))
                out.push_back('A');
            continue;
        }
        const bool hostAnswer = b0 == kAck || b0 == kNak;
        if (b0 != 0x01 && !hostAnswer) {
            m_rx.erase(m_rx.begin());  // not the start of anything: skipped (the 8 zero bytes, noise)
            continue;
        }
        // The two marker bytes tell the direction: host packets and kernel replies carry 66 99,
        // kernel packets and host answers carry 99 66.
        const std::uint8_t want1 = hostAnswer ? 0x99 : 0x66, want2 = hostAnswer ? 0x66 : 0x99;
        // Checked as soon as each byte is there, so a false start does not wait for eight bytes.
        // One byte is dropped, not the whole header, since a real start may follow directly.
        if ((m_rx.size() > 1 && m_rx[1] != want1) || (m_rx.size() > 2 && m_rx[2] != want2)) {
            m_rx.erase(m_rx.begin());
            continue;
        }
        if (m_rx.size() < 8)
            break;
        if (hostAnswer) {
            m_hostAnswers.emplace_back(m_rx.begin(), m_rx.begin() + 8);
            m_rx.erase(m_rx.begin(), m_rx.begin() + 8);
            continue;
        }
        m_kernelAutobaud = false;
        const std::uint8_t sequence = m_rx[3];
        // The length includes the 8 header bytes, so 8 means an empty payload.
        const std::size_t total = be16(&m_rx[4]);
        auto reply = [&](std::uint8_t code) {
            const std::uint8_t a[8] = {code, 0x66, 0x99, sequence, 0x00, 0x08, m_rx[6], m_rx[7]};
            out.insert(out.end(), a, a + 8);
        };
        if (total < 8 || total > 256) {
            reply(kNak);
            // The length cannot be trusted, so only the header goes; whatever follows is searched
            // for a new start.
            m_rx.erase(m_rx.begin(), m_rx.begin() + 8);
            continue;
        }
        if (m_rx.size() < total)
            break;
        std::vector<std::uint8_t> packet(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(total));
        // Logged before any check, so refused and repeated packets show up in packets() too.
        m_packets.push_back({true, packet});
        // Bytes 6 and 7 must be zero. A packet that fails this does not use up a nakPackets count.
        if (packet[6] != 0 || packet[7] != 0 || consume(m_faults.nakPackets)) {
            reply(kNak);
        } else if (sequence == m_lastSequence) {
            reply(kAck);  // a repeated packet is acknowledged again but not run twice
        } else {
            // Stored only for an accepted packet, so one answered with kNak can be resent under
            // the same number and still run. The -1 set at reset release matches no byte value.
            m_lastSequence = sequence;
            // 0 selects every command. Otherwise the command word, the first of the payload, must
            // match before a lostAck count is spent; the command still runs and its answer is sent
            // without the acknowledgement.
            const bool ofCommand = m_faults.lostAckCommand == 0 ||
                                   (packet.size() >= 10 && be16(&packet[8]) == m_faults.lostAckCommand);
            if (!(ofCommand && consume(m_faults.lostAck)))
                reply(kAck);
            const auto answer = executeLocked(packet);
            out.insert(out.end(), answer.begin(), answer.end());
        }
        m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(total));
    }
    return out;
}

std::vector<std::uint8_t> Dsp::answerPacket(std::uint8_t sequence, const std::vector<std::uint8_t> &payload) {
    // The first answer after a reset release has no predecessor to repeat, so the fault waits for
    // the second.
    if (m_haveAnswer && consume(m_faults.repeatSequence))
        sequence = m_lastAnswerSequence;
    m_lastAnswerSequence = sequence;
    m_haveAnswer = true;
    const std::uint16_t checksum = consume(m_faults.badChecksum) ? 0x1234 : 0;
    std::vector<std::uint8_t> p = {0x01, 0x99, 0x66, sequence};
    // The length covers the header: a bare two-byte status gives 10.
    putBe16(p, static_cast<std::uint16_t>(8 + payload.size()));
    putBe16(p, checksum);
    p.insert(p.end(), payload.begin(), payload.end());
    m_packets.push_back({false, p});
    return p;
}

// Runs one accepted packet and returns the framed answer. The caller holds m_mutex and has made
// sure of at least 8 bytes, without which n would underflow.
std::vector<std::uint8_t> Dsp::executeLocked(const std::vector<std::uint8_t> &packet) {
    const std::uint8_t sequence = packet[3];
    const std::uint8_t *pl = packet.data() + 8;
    const std::size_t n = packet.size() - 8;
    std::vector<std::uint8_t> answer;
    // The fixed part of a payload is 20 bytes: command at 0, address at 2, word count at 8, four
    // options from 10, data from 20. Checking it here makes the fixed reads below valid for all
    // commands.
    if (n < 20) {
        putBe16(answer, kStatusBadCommand);
        return answerPacket(sequence, answer);
    }
    const std::uint16_t command = be16(pl);
    const std::uint32_t address = (static_cast<std::uint32_t>(be16(pl + 2)) << 16) | be16(pl + 4);
    const std::uint32_t words = be16(pl + 8);
    std::uint16_t options[4];
    for (int i = 0; i < 4; ++i)
        options[i] = be16(pl + 10 + 2 * i);
    // No bounds check here: callers keep i below dataWords.
    auto dataWord = [&](std::uint32_t i) { return be16(pl + 20 + 2 * i); };
    const std::uint32_t dataWords = static_cast<std::uint32_t>((n - 20) / 2);
    auto readAnswer = [&](bool flash) {
        if (flash && !inFlash(address, words)) {
            putBe16(answer, kStatusOutsideFlash);
            return;
        }
        putBe16(answer, 0);
        if (m_faults.emptyReads)
            return;
        // The range check above covers words without the extra ones; extra flash words past the
        // end read as 0xFFFF.
        const std::uint32_t count = words + static_cast<std::uint32_t>(std::max(0, m_faults.extraReadWords));
        // The cap keeps the packet within 256 bytes: 248 bytes of answer are the status and 123
        // data words, so a request for 200 words is cut to 123.
        for (std::uint32_t i = 0; i < count && answer.size() + 2 <= 248; ++i)
            putBe16(answer, flash ? flashWordLocked(address + i) : m_ram[address + i]);
    };
    switch (command) {
    case 1:
        if (m_faults.shortPing) {
            answer = {0, 0, 0, 1};
        } else {
            putBe16(answer, 0);
            // Sends back the 18 bytes after the command, so a normal answer has 20 bytes and the
            // shortPing one has 4.
            answer.insert(answer.end(), pl + 2, pl + 20);
        }
        break;
    case 2:
        // The smaller count wins, so a word count larger than the data sent cannot read past the
        // packet.
        for (std::uint32_t i = 0; i < std::min(words, dataWords); ++i)
            m_ram[address + i] = dataWord(i);
        putBe16(answer, 0);
        break;
    case 3: readAnswer(false); break;
    case 10:
        if (consume(m_faults.refuseErase)) {
            putBe16(answer, kStatusEraseFailed);
        } else {
            // Wipes the whole flash whatever address was given, the version block included.
            std::fill(m_flash.begin(), m_flash.end(), 0xFFFF);
            putBe16(answer, 0);
        }
        break;
    case 11: {
        std::uint16_t status = 0;
        if (consume(m_faults.refuseWrite))
            status = kStatusWriteFailed;
        else if (words > dataWords || !inFlash(address, words))
            status = kStatusOutsideFlash;
        for (std::uint32_t i = 0; status == 0 && i < words; ++i) {
            std::uint16_t &cell = m_flash[address - kFlashStart + i];
            // A cell holding 0x00F0 accepts 0x0030 but refuses 0x0100, because that bit is already
            // 0. The loop stops there, and words before the failing one stay programmed.
            if ((cell & dataWord(i)) != dataWord(i))
                status = kStatusNotErased;  // programming only clears bits
            else
                cell = dataWord(i);
        }
        putBe16(answer, status);
        break;
    }
    case 12: {
        std::uint16_t status = 0;
        if (consume(m_faults.refuseVerify)) {
            status = kStatusVerifyFailed;
        } else if (!inFlash(address, words)) {
            status = kStatusOutsideFlash;
        } else {
            // The sum wraps at 16 bits, 0xFFFF + 0x0002 giving 0x0001, and the host sends its own
            // sum as the last option.
            std::uint16_t sum = 0;
            for (std::uint32_t i = 0; i < words; ++i)
                sum = static_cast<std::uint16_t>(sum + m_flash[address - kFlashStart + i]);
            if (sum != options[3])
                status = kStatusVerifyMismatch;
        }
        putBe16(answer, status);
        break;
    }
    case 13: readAnswer(true); break;
    default: putBe16(answer, kStatusBadCommand); break;
    }
    return answerPacket(sequence, answer);
}

// Replaces the whole set, including counts partly used up. faults() returns the counts as they
// stand now, which tells how often a fault has struck.
void Dsp::setFaults(const DspFaults &faults) {
    std::lock_guard lock(m_mutex);
    m_faults = faults;
}
DspFaults Dsp::faults() const {
    std::lock_guard lock(m_mutex);
    return m_faults;
}

// Takes no lock, so that executeLocked can use it under the one already held. Addresses outside
// the flash read as erased.
std::uint16_t Dsp::flashWordLocked(std::uint32_t address) const {
    if (address < kFlashStart || address - kFlashStart >= kFlashWords)
        return 0xFFFF;
    return m_flash[address - kFlashStart];
}
std::uint16_t Dsp::flashWord(std::uint32_t address) const {
    std::lock_guard lock(m_mutex);
    return flashWordLocked(address);
}
// Stores directly, without the rule that programming only clears bits. Words falling outside the
// flash are skipped one by one and the rest are kept.
void Dsp::setFlashWords(std::uint32_t address, const std::vector<std::uint16_t> &words) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (address + i >= kFlashStart && address + i - kFlashStart < kFlashWords)
            m_flash[address + i - kFlashStart] = words[i];
}
// Builds 16 words, low byte first: the marker is word 7 and the text starts at word 8, where "LV"
// becomes 0x564C.
std::vector<std::uint16_t> versionBlockWords(const std::string &text) {
    std::uint8_t block[32] = {};
    block[14] = 0x0E;
    block[15] = 0x48;  // marker word 0x480E
    // Longer text is cut at 16 characters, shorter text leaves zeros behind it.
    std::memcpy(block + 16, text.data(), std::min<std::size_t>(16, text.size()));
    std::vector<std::uint16_t> words(16);
    for (int i = 0; i < 16; ++i)
        words[i] = static_cast<std::uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
    return words;
}

void Dsp::setVersionText(const std::string &text) { setFlashWords(kVersionBlock, versionBlockWords(text)); }

// Holds the bytes from the key on, without the autobaud characters, until the next reset release.
std::vector<std::uint8_t> Dsp::bootStream() const {
    std::lock_guard lock(m_mutex);
    return m_stream;
}
std::vector<std::pair<std::uint32_t, std::vector<std::uint16_t>>> Dsp::bootBlocks() const {
    std::lock_guard lock(m_mutex);
    return m_blocks;
}
std::uint32_t Dsp::entryPoint() const {
    std::lock_guard lock(m_mutex);
    return m_entry;
}
std::vector<KernelPacket> Dsp::packets() const {
    std::lock_guard lock(m_mutex);
    return m_packets;
}
std::vector<std::vector<std::uint8_t>> Dsp::hostAnswers() const {
    std::lock_guard lock(m_mutex);
    return m_hostAnswers;
}
int Dsp::resets() const {
    std::lock_guard lock(m_mutex);
    return m_resets;
}
// Leaves the last sequence number alone, so a repeated packet is still recognised after clearing.
void Dsp::clearLogs() {
    std::lock_guard lock(m_mutex);
    m_packets.clear();
    m_hostAnswers.clear();
}

}  // namespace sim::lvsim
