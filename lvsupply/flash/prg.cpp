// The PRG_* programming interface: options, status, open (boot load or ping) and the operations.
#include "prg.h"

#include "flashlink.h"
#include "siusb.h"
#include "syslog.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace lvsupply::flash;

namespace {

// Keeps one shared programmer state and runs the link operations against it one at a time. Option
// text is split by PRG_SetOptions, and applyItem finds each name in a table and parses the value
// by its Kind. Open, erase, write and read go through run, which claims the status with enter,
// refuses to start when an abort is pending and stores the result as 0 or 1. PRG_Init comes first
// because it resets everything, then the options, since openLink reads the boot file name and
// PrgSkipBootLoad from them; verify also needs a connected link.
enum class Kind { Hex, Decimal, Text, Boolean };

// One row of the option table. The field function returns an untyped address, and applyItem casts
// it by kind alone, so kind has to match the member's real type: Hex a uint32_t, Decimal an int,
// Text a std::string, Boolean a bool.
struct OptionDef {
    const char *name;
    Kind kind;
    void *(*field)(Options &);
};

// The lambda captures nothing, so it converts to the plain function pointer in OptionDef. The
// macro drops its kind argument, so the compiler does not compare it with the Kind column or the
// member; keep all three in step when adding a row.
#define OPT(kind, member) [](Options &o) -> void * { return &o.member; }
//  name                       type           field
const OptionDef kOptions[] = {
    {"EmulatorId", Kind::Hex, OPT(Hex, EmulatorId)},
    {"EmuPortAddr", Kind::Hex, OPT(Hex, EmuPortAddr)},
    {"EmuBaudRate", Kind::Decimal, OPT(Decimal, EmuBaudRate)},
    {"EmuBoardFileName", Kind::Text, OPT(Text, EmuBoardFileName)},
    {"EmuProcessorName", Kind::Text, OPT(Text, EmuProcessorName)},
    {"PrgBootLoadFileName", Kind::Text, OPT(Text, PrgBootLoadFileName)},
    {"PrgSkipBootLoad", Kind::Boolean, OPT(Boolean, PrgSkipBootLoad)},
    {"PrgEraseFileName", Kind::Text, OPT(Text, PrgEraseFileName)},
    {"PrgEraseTimeout", Kind::Decimal, OPT(Decimal, PrgEraseTimeout)},
    {"PrgEraseOption1", Kind::Hex, OPT(Hex, PrgEraseOption[0])},
    {"PrgEraseOption2", Kind::Hex, OPT(Hex, PrgEraseOption[1])},
    {"PrgEraseOption3", Kind::Hex, OPT(Hex, PrgEraseOption[2])},
    {"PrgEraseOption4", Kind::Hex, OPT(Hex, PrgEraseOption[3])},
    {"PrgProgrammingFileName", Kind::Text, OPT(Text, PrgProgrammingFileName)},
    {"PrgFlashDataFileName", Kind::Text, OPT(Text, PrgFlashDataFileName)},
    {"PrgProgrammingTimeout", Kind::Decimal, OPT(Decimal, PrgProgrammingTimeout)},
    {"PrgProgrammingOption1", Kind::Hex, OPT(Hex, PrgProgrammingOption[0])},
    {"PrgProgrammingOption2", Kind::Hex, OPT(Hex, PrgProgrammingOption[1])},
    {"PrgProgrammingOption3", Kind::Hex, OPT(Hex, PrgProgrammingOption[2])},
    {"PrgProgrammingOption4", Kind::Hex, OPT(Hex, PrgProgrammingOption[3])},
    {"PrgVerifyFileName", Kind::Text, OPT(Text, PrgVerifyFileName)},
    {"PrgVerifyTimeout", Kind::Decimal, OPT(Decimal, PrgVerifyTimeout)},
    {"PrgVerifyOption1", Kind::Hex, OPT(Hex, PrgVerifyOption[0])},
    {"PrgVerifyOption2", Kind::Hex, OPT(Hex, PrgVerifyOption[1])},
    {"PrgVerifyOption3", Kind::Hex, OPT(Hex, PrgVerifyOption[2])},
    {"PrgVerifyOption4", Kind::Hex, OPT(Hex, PrgVerifyOption[3])},
};
#undef OPT

// Hexadecimal from at most the first 8 characters, a "0x" prefix counting among them (so "0x12345678"
// gives 0x123456). False when no digit is there; the value then stays as it was.
bool parseHex(const std::string &text, std::uint32_t *out) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // Eight hexadecimal digits fill 32 bits exactly, so the cut also keeps the accumulation below
    // from overflowing.
    const std::string field = text.substr(i, 8);
    std::size_t pos = 0;
    // The prefix is skipped only when a hex digit follows it. For "0xZZ" parsing starts at the 0,
    // stops at the x and gives the value 0.
    if (field.size() >= 3 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X') && std::isxdigit(static_cast<unsigned char>(field[2])))
        pos = 2;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; pos < field.size() && std::isxdigit(static_cast<unsigned char>(field[pos])); ++pos, ++digits)
        value = value * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(field[pos]))
                                                            ? field[pos] - '0'
                                                            : (std::tolower(static_cast<unsigned char>(field[pos])) - 'a' + 10));
    if (digits == 0)
        return false;
    *out = value;
    return true;
}

// Decimal with optional sign; a number outside the int range is refused rather than wrapped.
bool parseDecimal(const std::string &text, int *out, bool *outOfRange) {
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin)
        return false;
    // Where long is wider than int, strtol accepts 3000000000 without ERANGE, and only the
    // comparison with INT_MAX refuses it. Characters after the number are ignored: "20x" gives 20.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        *outOfRange = true;
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// Applies one name=value item; false when the value was refused (and reported).
bool applyItem(const std::string &item) {
    // Only the first '=' separates name and value, so a value may contain more of them. An item
    // without one is skipped and does not count as refused.
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos)
        return true;
    const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
    for (const OptionDef &def : kOptions) {
        // The comparison is exact, with no trimming and no case folding: in "A=1, B=2" the second
        // name is " B" with its blank. A name that matches no row is ignored and the item still
        // counts as accepted.
        if (name != def.name)
            continue;
        void *field = def.field(programmer().options);
        switch (def.kind) {
        case Kind::Hex:
            // The result is dropped on purpose of the return value: text without digits keeps the
            // earlier number and is not reported.
            parseHex(value, static_cast<std::uint32_t *>(field));
            return true;
        case Kind::Decimal: {
            bool outOfRange = false;
            // Two failures are told apart here: text with no number keeps the old value and passes
            // silently, while a number outside int is reported and refused.
            if (!parseDecimal(value, static_cast<int *>(field), &outOfRange) && outOfRange) {
                syslog(LOG_ERR, "Option %s refused: %s is out of range", def.name, value.c_str());
                message("Option %s refused: value out of range\r\n", def.name);
                return false;
            }
            return true;
        }
        // Only the exact text YES gives true; "NO", "yes" and an empty value all give false.
        case Kind::Boolean:
            *static_cast<bool *>(field) = value == "YES";
            return true;
        case Kind::Text: {
            auto *text = static_cast<std::string *>(field);
            // Cleared before the length check, so a refused name leaves the option empty and a
            // later step cannot pick up the previous file by mistake.
            text->clear();
            // A name cut to fit would point at another file: refuse it whole.
            if (value.size() > kTextOptionMax) {
                syslog(LOG_ERR, "Option %s refused: %d characters (at most %d)", def.name,
                       static_cast<int>(value.size()), static_cast<int>(kTextOptionMax));
                message("Option %s refused: value longer than %d characters\r\n", def.name,
                        static_cast<int>(kTextOptionMax));
                return false;
            }
            *text = value;
            return true;
        }
        }
    }
    return true;
}

// Set by PRG_Close: the abort it leaves is that session's, and the next PRG_Open starts a new one. An abort
// asked otherwise (the program ending during an update) holds until PRG_Init, whichever step comes next.
std::atomic<bool> g_closedByCaller{false};

// Marks the programmer busy unless it already is; false when busy. The abort flag is left as it is: one
// asked just as a step starts must stop that step too, not be cleared by it.
bool enter() {
    // A failed exchange reloads expected with the current status, so each turn tests for busy
    // again. Of two threads that arrive together, one stores 2 and the other then sees it and gets
    // false.
    int expected = programmer().status.load();
    do {
        if (expected == 2)
            return false;
    } while (!programmer().status.compare_exchange_weak(expected, 2));
    return true;
}

int openLink() {
    Programmer &p = programmer();
    // Comes before any traffic, so the first packet of the new session carries sequence number 0.
    resetLink();
    if (hUSBDevice) {
        SI_SetLineControl(hUSBDevice, kLinkLineControl);
        SI_SetBaudRate(hUSBDevice, kLinkBaudRate);
    }
    message("Opened USB connection to boot loader at %d baud\r\n", static_cast<int>(kLinkBaudRate));
    SetRtsDtr(false, true);
    // With the option set, the kernel is taken to be running already, and one answered ping is
    // enough to count as connected.
    if (p.options.PrgSkipBootLoad) {
        if (PingChannel() != 0)
            return 1;
        p.connected = true;
        message("Connected at %d baud\r\n", static_cast<int>(kLinkBaudRate));
        return 0;
    }
    // Autobaud runs twice because two different programs answer: first the ROM boot loader, then,
    // after the load, the kernel that replaced it.
    if (AutoBaud() != 0) {
        message("Autobaud failed before loading application\r\n");
        return 1;
    }
    if (LoadBootCode(p.options.PrgBootLoadFileName.c_str()) != 0) {
        message("    Failed to load boot code\r\n");
        return 1;
    }
    message("\r\n    Boot code loaded\r\n");
    // Gives the freshly loaded code a second to start before it is asked for its autobaud echo.
    flashSleep(1000);
    if (AutoBaud() != 0) {
        message("Autobaud failed after loading application\r\n");
        return 1;
    }
    const std::uint8_t zeros[8] = {};
    std::uint32_t written = 0;
    if (hUSBDevice)
        SI_Write(hUSBDevice, zeros, sizeof zeros, &written);
    flashSleep(300);
    // Drops whatever is still buffered in both directions after the zero bytes, so that stale
    // bytes are not read as the answer to the first command.
    if (hUSBDevice)
        SI_FlushBuffers(hUSBDevice, 1, 1);
    // The kernel now runs, so the next PRG_Open only pings. To load again, the caller has to set
    // PrgSkipBootLoad=NO and put the DSP back into its boot loader.
    p.options.PrgSkipBootLoad = true;
    p.connected = true;
    message("Connected at %d baud\r\n", static_cast<int>(kLinkBaudRate));
    return 0;
}

// Shared frame of the operations: operation returns true for success, and the caller gets 0, 1 or
// 2. A busy call returns before touching the status, which belongs to the operation in progress.
template <typename F>
int run(F operation) {
    if (!enter())
        return 2;
    // Aborted before it began: nothing is sent (an erase once sent runs on the controller whatever follows).
    if (programmer().abort) {
        message("Operation not started: aborted\r\n");
        programmer().status = 1;
        return 1;
    }
    // Storing the result also ends the busy state, so it has to come after the operation has
    // finished.
    programmer().status = operation() ? 0 : 1;
    return programmer().status;
}

}  // namespace

extern "C" {

// Puts the shared state back to its defaults, including the callback, so options and callback must
// be set again afterwards. It also clears an abort that PRG_Close did not cause.
int PRG_Init(PRG_HANDLE *handle) {
    if (!handle)
        return 1;
    Programmer &p = programmer();
    resetLink();
    p.status = 0;
    p.abort = false;
    g_closedByCaller = false;
    p.connected = false;
    p.callback = nullptr;
    // Assigned in place, so the block keeps its address and a handle given out earlier still
    // points at it.
    p.options = Options{};
    *handle = &p.options;
    return 0;
}

// Applies the items from left to right and carries on after a refused one: in
// "EmuBaudRate=99999999999,PrgSkipBootLoad=YES" the first is refused, the second still takes
// effect, and the call returns 1. Values cannot contain a comma.
int PRG_SetOptions(PRG_HANDLE, const char *options) {
    if (!options)
        return 1;
    const std::string text = options;
    bool refused = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = text.substr(pos, comma - pos);
        // An empty item ends the parsing, so in "A=1,,B=2" the last item is not applied.
        if (item.empty())
            break;
        refused |= !applyItem(item);
        pos = comma + 1;
    }
    return refused ? 1 : 0;
}

// Operations block their caller, so the value 2 is seen from another thread or from within the
// message callback.
int PRG_Status(PRG_HANDLE) { return programmer().status; }

// The exchange reads and clears the mark in one step, so only an abort left by PRG_Close is
// lifted; one asked for otherwise stays and makes run refuse the open.
int PRG_Open(PRG_HANDLE) {
    if (g_closedByCaller.exchange(false))
        programmer().abort = false;
    return run([] { return openLink() == 0; });
}

// Sets flags only: nothing is sent and a running operation is not waited for. The options stay,
// including the PrgSkipBootLoad that a boot load turned on.
int PRG_Close(PRG_HANDLE) {
    g_closedByCaller = true;
    programmer().abort = true;
    programmer().connected = false;
    return 0;
}

// A null callback removes the current one. Otherwise the new callback is called once with kind 0
// before this function returns, so it must be ready to run when passed in.
int PRG_SetMessageCallBack(PRG_HANDLE handle, PRG_MESSAGE_CALLBACK callback) {
    programmer().callback = callback;
    if (callback)
        callback(handle, 0, "Installed output message callback\n");
    return 0;
}

int PRG_FlashErase(PRG_HANDLE) {
    return run([] { return PrgFlashErase(); });
}

// Differs from PRG_MemWrite only in the command code. Long data is split into packets: 500 bytes
// at 0x3E8000 go out as 114, 114 and 22 words, with addresses advancing by words, not bytes.
int PRG_FlashWrite(PRG_HANDLE, std::uint32_t address, std::uint16_t page, std::uint32_t bytes,
                   const std::uint16_t *words) {
    return run([&] { return MemWrite(CMD_FLASH_WRITE, address, page, bytes, words); });
}

int PRG_MemWrite(PRG_HANDLE, std::uint32_t address, std::uint16_t page, std::uint32_t bytes,
                 const std::uint16_t *words) {
    return run([&] { return MemWrite(CMD_MEM_WRITE, address, page, bytes, words); });
}

// The words buffer needs room for bytes / 2 words; an answer with more words than asked for fails
// the call and is not stored past that.
int PRG_FlashRead(PRG_HANDLE, std::uint32_t address, std::uint16_t page, std::uint32_t bytes, std::uint16_t *words) {
    return run([&] { return MemRead(CMD_FLASH_READ, address, page, bytes, words); });
}

int PRG_MemRead(PRG_HANDLE, std::uint32_t address, std::uint16_t page, std::uint32_t bytes, std::uint16_t *words) {
    return run([&] { return MemRead(CMD_MEM_READ, address, page, bytes, words); });
}

// Has its own frame instead of run: a link that is not connected fails at once, a busy programmer
// gives 1 rather than 2, and a pending abort fails without a message.
int PRG_FlashVerify(PRG_HANDLE, std::uint32_t address, std::uint16_t page, std::uint32_t bytes,
                    const std::uint16_t *words) {
    // Busy: the running operation keeps its status; this call fails.
    if (!programmer().connected) {
        programmer().status = 1;
        return 1;
    }
    if (!enter())
        return 1;
    if (programmer().abort) {
        programmer().status = 1;
        return 1;
    }
    programmer().status = FlashVerify(address, page, bytes, words) ? 0 : 1;
    return programmer().status;
}

int PRG_GetInterface(const PRG_INTERFACE **record) {
    // Filled by position, so the order must follow PRG_INTERFACE. FlashWrite, FlashVerify and
    // MemWrite share one signature, and swapping them would still compile. The record is static:
    // the pointer stays valid and the caller does not free it.
    static const PRG_INTERFACE kGeneric = {
        sizeof(PRG_INTERFACE), {1, 1, 1, 1}, "GENERIC", 0, 16,
        PRG_Init, PRG_SetOptions, PRG_Status, PRG_Open, PRG_Close, PRG_SetMessageCallBack,
        PRG_FlashErase, PRG_FlashWrite, PRG_FlashRead, PRG_FlashVerify, PRG_MemWrite, PRG_MemRead,
    };
    if (!record)
        return 1;
    *record = &kGeneric;
    return 0;
}

}  // extern "C"
