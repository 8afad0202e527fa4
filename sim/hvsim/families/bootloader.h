// Simulated boot loader of the classic modules, the I/O cards and the crate unit: entry with the guard
// word, ready poll, erase, programming by a stream of S-record characters, one frame per character.
//
// Description keys (on the module or crate line):
//   guard=0xA55A        entry guard word; a wrong word leaves the device silent
//   boot=1              starts in the boot loader (flash empty), announcing {0xFC, 0x07} every second
//                       until a reply {0xFC, 0x00} or a ready poll arrives (classic modules only)
//   bootannounce=1000   period of that announcement in ms
//   bootnotready=n      the first n ready polls are answered 0x00 (not ready)
//   bootunanswered=n    the first n ready polls (repeated ones included) get no answer at all; those after
//                       them count for bootnotready
//   booterase=2|6       erase answered 0x02 (not erased) or 0x06 (fault) instead of 0x03
//   bootfailrecord=n    record n (1-based) answered with bootfailcode (0x04 or 0x06)
//   bootfailcode=4
//   bootlastanswer=0x2A the answer to the S9 record (default 0x05: programmed, restart)
//   bootsilentafter=n   falls silent after n accepted records (stays in the boot loader)
//   bootpoweroffafter=n loses power after n accepted records (back in the boot loader at power-up)
//   bootcorrupt=n       the n-th streamed character arrives with one bit flipped
//   bootfaultframe=1    (crate) sends the fault frame {0xFC, 0x06} right after the entry
//   bootlate=n          every answer of the loader leaves n ms late (on top of the device's delay=)
//   boottwice=1         every answer of the loader is sent twice
//   bootstray=announce|other  a stray frame goes out ahead of the loader's first frame after the entry
//                       (before the fault frame of bootfaultframe) and ahead of its answer to the first
//                       ready poll: a log-on announcement {0xD8, 0x05, 2} of the module at address
//                       bootstrayfrom (default 9), or that module's frame {0xFC, 0x04} on its
//                       identifier | 1 (another module's frame)
//   bootignorepoll=1    a ready poll during the stream is taken as a record character (see below)
//   bootcopies=all|first  how the loader treats a copy of a record's last character that the program
//                       sends again while the answer is late: all (default) answers every copy again;
//                       first answers only the character itself and drops the copies. Which one a real
//                       device does is not documented: the program must cope with both.
// A ready poll during the stream (never a record character) abandons it: the loader waits for a new
// start (erase, 'P') and answers the poll. This is the model's assumption, not a documented property
// of the devices: it is what lets a program load again a module whose stream it abandoned (a Cancel)
// without a power cycle. bootignorepoll=1 models a device without it: the poll's byte joins the
// record being received (or is dropped between records) and is never answered as a poll.
// Answers pass through the device's own fault switches (delay, drop).
// Not modelled: flash timing, the loader's own memory map (every record's data is stored by address).
#pragma once

#include <hvsim/device.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hvsim {

// One S-record text (no line end) as the simulated boot loaders read it.
struct SimRecord {
    bool wellFormed = false;  // 'S', type, hex pairs, and a byte count that fits the text's length
    bool checksumOk = false;
    char type = 0;
    uint32_t address = 0;
    std::vector<uint8_t> data;  // the bytes after the address field, checksum excluded
};
SimRecord parseSimRecord(const std::string &text);

class BootLoader {
public:
    struct Ids {
        uint16_t entry;   // identifier of the entry message
        uint16_t command; // identifier of commands and characters
        uint16_t answer;  // identifier of the answers
    };
    // Default entry guard word of the devices (the program's default setting).
    static constexpr uint16_t kDefaultGuard = 0xA55A;

    BootLoader(const DeviceLine &line, Ids ids, bool announces);

    // The device's answer path (applies its faults) and its power switch.
    std::function<void(BusPort &, const Frame &)> reply;
    std::function<void(bool)> setPower;

    // True while the device runs its boot loader (its application is not running).
    bool active() const { return m_state != State::Application; }
    // Between a restart command and the start of the new application.
    bool restarting() const { return m_state == State::Restarting; }
    // Consumes the frames that belong to the boot loader; false: the application may handle it.
    bool onFrame(const Frame &frame, BusPort &bus);
    // Announcements while waiting; the restart into the application after the last record.
    // Returns true when the application restarted in this tick.
    bool onTick(BusPort &bus);
    // Power came back: an interrupted programming leaves the loader running (flash not valid).
    void powerUp();

    // The programmed image (address -> byte) and counters, for tests.
    const std::map<uint32_t, uint8_t> &image() const { return m_image; }
    bool programmed() const { return m_programmed; }
    int acceptedRecords() const { return m_records; }
    int entries() const { return m_entries; }
    int erases() const { return m_erases; }
    uint16_t guard() const { return m_guard; }
    void setIds(Ids ids) { m_ids = ids; }

    // Fault switches (description keys above); tests may change them at run time.
    int notReadyPolls = 0;
    int unansweredPolls = 0;
    int eraseAnswer = 0x03;
    int failRecord = 0;
    int failCode = 0x04;
    int lastAnswer = 0x05;
    int silentAfter = 0;
    int powerOffAfter = 0;
    int corruptCharacter = 0;
    bool faultFrameAfterEntry = false;
    int announcePeriodMs = 1000;
    int lateMs = 0;
    bool answerTwice = false;
    enum class Stray { None, Announcement, OtherModule };
    Stray stray = Stray::None;
    int strayAddress = 9;
    bool ignorePollMidStream = false;
    bool answerCopies = true;  // bootcopies=all

private:
    enum class State { Application, Waiting, Erased, Programming, Silent, Restarting };
    void enter(BusPort &bus);
    void answer(BusPort &bus, uint8_t status);
    void character(uint8_t c, BusPort &bus);
    void recordDone(BusPort &bus);
    void failed();
    void sendStray(BusPort &bus);

    Ids m_ids;
    bool m_announces;
    uint16_t m_guard;
    State m_state = State::Application;
    bool m_announcing = false;
    int64_t m_lastAnnounce = -1000000;
    int64_t m_restartAt = 0;
    bool m_flashValid = true;
    bool m_programmed = false;
    int m_polls = 0;
    int m_records = 0;
    int m_charsSeen = 0;
    int m_entries = 0, m_erases = 0;
    bool m_strayBeforePoll = false;  // the stray frame still goes ahead of the first poll's answer
    std::string m_record;
    char m_lastAwaited = 0;    // last character of the last complete record
    uint8_t m_lastStatus = 0;  // and its answer
    std::map<uint32_t, uint8_t> m_image, m_pending;
};

}  // namespace hvsim
