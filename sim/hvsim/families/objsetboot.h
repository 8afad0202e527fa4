// Simulated boot loader of the object-set modules (device classes 20 to 25): the firmware file arrives
// as text in chunks on the module identifier | 1; every chunk is echoed on the identifier, every line is
// judged with a reply code.
//
// Frames (identifier = module identifier, bit 0 clear): commands {0x15, code} on the identifier, text
// {0x15, 0x00, 1..6 characters} on identifier | 1, echoes {0x15, 0x00, characters} and replies
// {0x15, code} on the identifier.
//   0x00 start (from the application too): answers 0x81 at once and runs the loader
//   0x03 program / 0x04 compare the following text; 0x06 post-flash; 0x09 restart (into the
//   application when the flash is valid, else back into the loader, announcing)
// A chunk that starts with 'S' starts a fresh line. The verdict follows a line end, 79 characters
// without one, or (for the last piece of a file without line end) a complete record and a pause of
// 50 ms: 0x85, or 0x92 checksum or malformed record, 0x94 address out of range, 0x95 record type,
// 0x97 another project's S0 text, 0x96 a compare difference.
//
// Description keys (on the module line):
//   objloader=0        the application ignores the start command (the loader runs only with boot=1)
//   boot=1             starts in the boot loader (flash not valid), announcing {0x15, 0x99} every 2 s
//                      until a command arrives
//   objannounce=2000   period of that announcement in ms
//   objproject=TEXT    S0 text the firmware must carry (default: any)
//   objaddrmin=0 objaddrmax=0xFFFFFF  address range of the flash
//   objnoready=1       no 0x81 to the start command
//   objnoecho=n        the n-th chunk after the mode command is not echoed
//   objbadecho=n       the n-th chunk after the mode command is echoed with its first character changed
//   objnoverdict=n     the n-th verdict after the mode command is not sent
//   objfailline=n      line n (1-based, counted by accepted lines) is answered objfailcode ...
//   objfailcode=0x92
//   objfailtimes=1     ... this many times
//   objsilentafter=n   falls silent after n accepted lines (stays so until power returns)
//   objpoweroffafter=n loses power after n accepted lines (back in the loader at power-up)
// Not modelled: flash timing (post-flash is at once), the loader's own memory map.
#pragma once

#include "bootloader.h"
#include "bootmodule.h"
#include "objectset.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hvsim {

class ObjSetBootLoader {
public:
    ObjSetBootLoader(const DeviceLine &line, BootLoader::Ids ids, bool announces);

    std::function<void(BusPort &, const Frame &)> reply;
    std::function<void(bool)> setPower;

    bool active() const { return m_state != State::Application; }
    bool onFrame(const Frame &frame, BusPort &bus);
    bool onTick(BusPort &bus);
    void powerUp();

    // For tests.
    const std::map<uint32_t, uint8_t> &image() const { return m_image; }
    bool flashValid() const { return m_flashValid; }
    bool announcing() const { return m_announcing; }
    int starts() const { return m_starts; }
    int acceptedLines() const { return m_accepted; }
    int postFlashes() const { return m_postFlashes; }
    int restarts() const { return m_restarts; }
    bool restarting() const { return m_state == State::Restarting; }
    int mode() const { return m_mode; }
    // Every line judged since the last mode command, as received (line end included), with its verdict.
    const std::vector<std::pair<std::string, uint8_t>> &verdicts() const { return m_verdicts; }

    // Fault switches (description keys above); tests may change them at run time.
    void clearFaults();
    std::string project;
    uint32_t addrMin = 0, addrMax = 0xFFFFFF;
    bool noReady = false;
    int noEcho = 0, badEcho = 0, noVerdict = 0;
    int failLine = 0, failCode = 0x92, failTimes = 1;
    int silentAfter = 0, powerOffAfter = 0;
    int announcePeriodMs = 2000;
    bool entryFromApplication = true;

private:
    enum class State { Application, Loader, Silent, Restarting };
    void send(BusPort &bus, std::initializer_list<uint8_t> bytes);
    void command(uint8_t code, BusPort &bus);
    void text(const Frame &f, BusPort &bus);
    void verdict(BusPort &bus);
    uint8_t judge(const std::string &line);

    uint16_t m_id;
    bool m_announces;
    State m_state = State::Application;
    bool m_flashValid = true;
    bool m_announcing = false;
    int64_t m_lastAnnounce = -1000000;
    int64_t m_restartAt = 0;
    int64_t m_lastChunkAt = 0;
    int m_mode = 0;  // 3 program, 4 compare, 0 none yet
    std::string m_line;
    size_t m_sinceVerdict = 0;
    int m_chunks = 0, m_verdictCount = 0, m_accepted = 0, m_failures = 0;
    int m_starts = 0, m_postFlashes = 0, m_restarts = 0;
    std::map<uint32_t, uint8_t> m_image;
    std::vector<std::pair<std::string, uint8_t>> m_verdicts;
};

// The object-set module with its boot loader in front.
class ObjSetBootModule : public WithBootLoader<ObjectSetModule, ObjSetBootLoader> {
public:
    explicit ObjSetBootModule(const DeviceLine &line) : WithBootLoader(line) {}
    void onTick(BusPort &bus) override
    {
        if (applicationTick(bus))
            ObjectSetModule::onTick(bus);
    }
};

}  // namespace hvsim
