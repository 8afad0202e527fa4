// Simulated low-voltage supply controller: frames and checksum, answer status, channel data areas,
// the controller memory map, measurement blocks with changing values, switch/group/identity commands.
//
// The DSP's reset lines, ROM boot loader and flash kernel are the Dsp's (lvsim/dsp.h); while the DSP does
// not run the application, every byte goes to it. Not modelled: baud rate and parity (the link is a
// byte stream), the regulation loop (the output follows the set value along its ramp, with a little noise).
#pragma once

#include "lvsim/calibration.h"
#include "lvsim/dsp.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim::lvsim {

constexpr int kMaxModules = 127;

// One channel module and its stored areas (little-endian images, the controller serves its memory map
// from these same bytes).
struct Channel {
    bool present = false;
    std::array<std::uint8_t, 20> firmware{};
    std::array<std::uint8_t, 64> system{};
    std::array<std::uint8_t, 64> user{};
    std::vector<std::uint8_t> trace = std::vector<std::uint8_t>(1124, 0);
    std::array<std::uint8_t, 4> statusWords{};
    // Output state.
    bool on = false;
    bool inhibit = false;
    double volts = 0.0;  // present sense voltage
    double loadOhms = 10.0;
    std::chrono::steady_clock::time_point lastUpdate{};
    std::uint32_t exchanges = 0;  // counted into measurement blocks 2 and 3
    ChannelErrors errors;         // analogue errors the calibration corrects
    bool noise = true;

    std::uint32_t serialNumber() const;
    std::uint16_t idGroup() const;
};

// What the simulator reads from its description (one line per item, '#' comments):
//   product 0010|0011|0012|<other pid text>   vid <hex>   serial <text>   description <text>
//   channel <id> [serial <n>] [group <g>] [vexp <e>] [iexp <e>] [unom <volts>] [inom <amperes>]
//           [slave] [firmware <name>] [version <a.b.c.d>] [noise 0|1]
//           [kusense|busense|kumodule|bumodule|kimodule|bimodule|kuset|buset|kiset|biset <value>]
//   nochannels                       (a controller with no channel present)
// Without channel lines every channel 0..count-1 is present with serial 1000 + id.
// Defaults of a channel: group 1, exponents -10/-12, 5 V / 2 A, ramps 10 V/s, gains 32768 (= 1.0),
// firmware "LVMOD" 1.0.0.2, a 10 ohm load.
struct Description {
    std::string pidText = "0010";
    std::string vidText = "AFAF";
    std::string serial = "LVSIM0001";
    std::string description = "Simulated supply controller";
    struct ChannelSetup {
        int id = 0;
        std::uint32_t serial = 0;
        int group = 1;
        int voltageExponent = -10;
        int currentExponent = -12;
        double unom = 5.0;
        double inom = 2.0;
        bool slave = false;
        std::string firmwareName = "LVMOD";
        std::array<std::uint8_t, 4> version{1, 0, 0, 2};  // a.b.c.d: a is byte 19
        ChannelErrors errors;
        bool noise = true;  // the sense reading moves by one step between reads
    };
    std::vector<ChannelSetup> channels;
    bool explicitChannels = false;

    int channelCount() const;  // 16 for "0012", else 12
    // Parses the text; false with a message on a bad line.
    static bool parse(const std::string &text, Description *out, std::string *error);
};

// Fault switches. Counts: -1 = every answer from now on, n > 0 = the next n answers, 0 = off.
struct Faults {
    int noAnswer = 0;
    int corruptChecksum = 0;
    // The answer byte corruptChecksum spoils (-1: the checksum byte itself), and the bits it flips there.
    int corruptByte = -1;
    std::uint8_t corruptBits = 0x01;
    int shortAnswer = 0;
    int answerDelayMs = 0;
    // The addressees (request byte 0: 0x80 + module id, a group, 255 for the controller) whose answers to
    // requests without idX (direct reads, switch commands) answerDelayMs holds back; empty: every answer.
    std::vector<std::uint8_t> delayedAddressees;
    // After this many further answers, one answer reports a module timeout (status 7); -1 = off.
    int moduleTimeoutAfter = -1;
    // Answer status forced into the next acknowledged write's return status (0 = accept).
    int ackStatusCount = 0;
    std::uint16_t ackStatus = 0;
    // A controller that does not echo idX: every extended answer carries this 18-bit value in its idX
    // bytes instead of the request's (-1 = echo the request's).
    std::int32_t answerIdX = -1;
    // A line that keeps sending: after each answer the bridge sends a stray byte (0x55) every 10 ms for
    // this many milliseconds (0 = off).
    int keepSendingMs = 0;
    // A controller that falls behind: the answer to the next request is held back for stallMs, then it and
    // the answers to every request received meanwhile go out in order, one every queuedAnswerSpacingMs;
    // requests received before the queue has emptied join its end. Happens once (taken when it begins;
    // the spacing as it is set when each answer goes out); 0 = off.
    int stallMs = 0;
    int queuedAnswerSpacingMs = 0;
    // The stall begins only at an answer of this many bytes (0: at the next answer, whatever its length).
    int stallAnswerBytes = 0;
    // A noisy line: the bridge sends a stray byte (0x55) every this many milliseconds, whatever else the
    // line carries (0 = off).
    int strayEveryMs = 0;
    // A controller that says things more than once: the next repeatAnswers answers that go out (-1: every
    // one) are each sent repeatCopies more times, one every repeatSpacingMs; answers to requests received
    // meanwhile wait behind the copies. With repeatLateOnly only the answers the stall held back count (and
    // an answer that only waited behind copies is none of them).
    int repeatAnswers = 0;
    int repeatCopies = 1;
    int repeatSpacingMs = 30;
    bool repeatLateOnly = false;
};

// Hooks for the semantics of a data area (registered by area files of the simulator).
struct AreaHandler {
    std::uint32_t area = 0;
    std::uint32_t size = 0;
    // Fills the area of a new channel from its description line.
    std::function<void(Channel &, const Description::ChannelSetup &)> initialise;
    // An acknowledged write of bytes at offset: the return status (0 = accepted and stored by the hook).
    std::function<std::uint16_t(Channel &, std::uint32_t offset, const std::uint8_t *, std::size_t)> acknowledgedWrite;
    // Before a read of the area (e.g. a trace in progress advancing its count).
    std::function<void(Channel &, std::uint32_t offset, std::size_t count)> beforeRead;
    // After a plain (unacknowledged) write was stored.
    std::function<void(Channel &, std::uint32_t offset, std::size_t count)> afterWrite;
};
// Registers a handler for every controller made later (a later registration for the same area wins).
void registerAreaHandler(const AreaHandler &handler);

class Controller {
public:
    explicit Controller(const Description &description);

    // Feeds received bytes; returns the bytes to send back (may be empty). Frames follow the request
    // length given by their first two bytes; a request with a bad checksum gets no answer.
    std::vector<std::uint8_t> receive(const std::uint8_t *bytes, std::size_t count);
    // Answers one complete request (checksum already checked): the answer frame, or empty for none.
    std::vector<std::uint8_t> answer(const std::vector<std::uint8_t> &request);
    // Drops a partly received request (flush, or a pause inside a request).
    void dropPartialRequest();
    bool hasPartialRequest() const;

    const Description &description() const { return m_description; }
    int channelCount() const { return m_channelCount; }

    // Everything below is safe from any thread.
    void setFaults(const Faults &faults);
    Faults faults() const;
    // Takes the stall fault for an answer of answerBytes: its length (0 when none is set or it waits for an
    // answer of another length), cleared so that it happens once.
    int takeStall(std::size_t answerBytes);
    // Takes the repeat fault for an answer going out (late: the stall held it back): how many more times
    // to send it (0: once only).
    int takeRepeat(bool late);
    // Runs f with the channel table locked.
    void withChannels(const std::function<void(std::array<Channel, kMaxModules> &)> &f);
    Channel channel(int id) const;
    // The controller's network settings block as stored.
    std::array<std::uint8_t, 60> network() const;
    // Log of received requests (complete, checksum valid), oldest first.
    std::vector<std::vector<std::uint8_t>> requests() const;
    void clearRequests();
    // Line settings and modem lines as last set by the host.
    std::uint32_t baudRate() const;
    std::uint16_t lineControl() const;
    bool rts() const;
    bool dtr() const;
    int flushCount() const;
    void setLine(std::uint32_t baud, std::uint16_t lineControl);
    void setModemLines(bool rts, bool dtr);
    void noteFlush();
    // The DSP: reset lines, boot loader, kernel and the flash holding the version block.
    Dsp &dsp() { return m_dsp; }

    // Request length from the first two bytes (3, +3 extended, +2·words for writes).
    static std::size_t requestLength(std::uint8_t b0, std::uint8_t b1);

private:
    std::vector<std::uint8_t> answerLocked(const std::vector<std::uint8_t> &request);
    void updateOutput(Channel &ch);
    // The output voltage the channel regulates to: 0 while off or inhibited, else its calibrated set value.
    double targetVolts(const Channel &ch, int vexp) const;
    void measurementBlock(Channel &ch, int block, std::uint8_t out[8]);
    bool readMemoryWord(std::uint32_t address, std::uint16_t *word);
    void writeMemoryWord(std::uint32_t address, std::uint16_t word);
    void switchChannel(Channel &ch, std::uint16_t value);
    std::uint8_t *areaBytes(Channel &ch, std::uint32_t area, std::size_t *size);

    Description m_description;
    int m_channelCount = 12;
    mutable std::mutex m_mutex;
    std::array<Channel, kMaxModules> m_channels;
    std::array<std::uint8_t, 60> m_network{};
    Dsp m_dsp;
    std::vector<std::uint8_t> m_pending;
    std::vector<std::vector<std::uint8_t>> m_requests;
    Faults m_faults;
    std::uint32_t m_baud = 0;
    std::uint16_t m_lineControl = 0;
    bool m_rts = false, m_dtr = false;
    int m_flushes = 0;
};

}  // namespace sim::lvsim
