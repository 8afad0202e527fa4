// The controller's DSP as its reset and boot-mode lines see it: RTS active holds it in reset; releasing
// RTS starts the ROM serial boot loader when DTR is active, else the application (the supply protocol
// of Controller). The ROM loader locks on the autobaud character, echoes every byte and parses the
// boot stream; after the end word the stand-in flash kernel runs: sequenced packets with ACK/NAK, the
// commands ping, memory write/read, flash erase/write/verify/read over a flash of 0x10000 words at
// 0x3E8000 (erased words read 0xFFFF; a write can only clear bits, as on the real part).
//
// Not modelled: execution of the streamed code (after the end word the kernel model takes over),
// baud rates, flash sectors (an erase clears the whole range) and erase/program times.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim::lvsim {

constexpr std::uint32_t kFlashStart = 0x3E8000;
constexpr std::uint32_t kFlashWords = 0x10000;
constexpr std::uint32_t kVersionBlock = 0x3F7F70;

// Fault switches of the boot loader and the kernel. Counts: -1 = always, n > 0 = the next n times, 0 = off.
struct DspFaults {
    int silentAutobaud = 0;     // autobaud characters that get no echo
    int wrongEchoAt = -1;       // index in the boot stream (after the autobaud) whose echo is altered
    int nakPackets = 0;         // PC packets answered with NAK (and not executed)
    int lostAck = 0;            // PC packets executed but their ACK never sent
    int lostAckCommand = 0;     // when set, only packets of this kernel command take the lostAck fault
    int repeatSequence = 0;     // answer packets that carry the previous answer's sequence number
    int badChecksum = 0;        // answer packets with a non-zero checksum word
    int refuseErase = 0;        // erase commands answered with a non-zero status
    int refuseWrite = 0;        // flash write commands answered with a non-zero status
    int refuseVerify = 0;       // verify commands answered with a non-zero status
    bool silentKernel = false;  // the kernel never answers anything
    int extraReadWords = 0;     // read answers carry this many words more than asked
    bool emptyReads = false;    // read answers carry a status but no words
    bool shortPing = false;     // the ping answer carries only 4 payload bytes
};

// The 32-byte firmware version block as 16 words: marker 0x480E at byte 14, the text (up to 16
// characters) from byte 16.
std::vector<std::uint16_t> versionBlockWords(const std::string &text);

enum class DspMode { Application, Reset, RomLoader, Kernel };

// One packet seen by the kernel, for tests: direction, the header and payload bytes.
struct KernelPacket {
    bool fromHost = true;        // false: an answer packet of the kernel
    std::vector<std::uint8_t> bytes;
};

class Dsp {
public:
    Dsp();

    // Everything below is safe from any thread.
    void setLines(bool rts, bool dtr);
    DspMode mode() const;
    // Bytes from the host while not in Application mode; returns the bytes to send back.
    std::vector<std::uint8_t> receive(const std::uint8_t *bytes, std::size_t count);
    // Host flush: drops a partly received packet.
    void flush();

    void setFaults(const DspFaults &faults);
    DspFaults faults() const;

    // Flash contents.
    std::uint16_t flashWord(std::uint32_t address) const;
    void setFlashWords(std::uint32_t address, const std::vector<std::uint16_t> &words);
    // The version block the application reports (32 bytes at 0x3F7F70).
    void setVersionText(const std::string &text);

    // For tests: the boot stream bytes (after the autobaud, as received), the parsed blocks
    // (word address → words), the entry point, the packet log and the host's ACK/NAK answers.
    std::vector<std::uint8_t> bootStream() const;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint16_t>>> bootBlocks() const;
    std::uint32_t entryPoint() const;
    std::vector<KernelPacket> packets() const;
    std::vector<std::vector<std::uint8_t>> hostAnswers() const;
    int resets() const;
    void clearLogs();

private:
    std::vector<std::uint8_t> romByte(std::uint8_t b);
    std::vector<std::uint8_t> kernelBytes(const std::uint8_t *bytes, std::size_t count);
    std::vector<std::uint8_t> executeLocked(const std::vector<std::uint8_t> &packet);
    std::vector<std::uint8_t> answerPacket(std::uint8_t sequence, const std::vector<std::uint8_t> &payload);
    std::uint16_t flashWordLocked(std::uint32_t address) const;

    mutable std::mutex m_mutex;
    DspMode m_mode = DspMode::Application;
    bool m_rts = false, m_dtr = false;
    DspFaults m_faults;
    std::vector<std::uint16_t> m_flash;
    std::map<std::uint32_t, std::uint16_t> m_ram;
    int m_resets = 0;
    // ROM loader.
    bool m_locked = false;
    bool m_keyFailed = false;
    std::vector<std::uint8_t> m_stream;
    std::size_t m_parsePos = 0;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint16_t>>> m_blocks;
    std::uint32_t m_entry = 0;
    // Kernel.
    bool m_kernelAutobaud = true;
    std::vector<std::uint8_t> m_rx;
    int m_lastSequence = -1;
    std::uint8_t m_lastAnswerSequence = 0;
    bool m_haveAnswer = false;
    std::vector<KernelPacket> m_packets;
    std::vector<std::vector<std::uint8_t>> m_hostAnswers;
};

}  // namespace sim::lvsim
