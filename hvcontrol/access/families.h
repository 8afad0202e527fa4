// The module families: one row per family says what the program does differently for it, from the
// device classes of its log-on announcement to the window that shows it. The module list, the main
// window's view of it, the module map and the window router all read these rows; adding a family is one
// row here plus its window.
#pragma once

#include "services.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace hvcontrol::access {

class CommandObject;

// The command class a module-list entry holds (at most one per entry).
enum class CommandKind { None, Modul8Std, Modul16Std, Modul24SHP, Modul244SHP, Mod24f, ModulIOStd, NIM2Std, NIM2HP };
// Tables indexed by CommandKind have this many entries.
constexpr size_t kCommandKinds = size_t(CommandKind::NIM2HP) + 1;

// How the display-name prefix is chosen when the module is taken in.
enum class PrefixRule {
    Fixed,             // always `prefix`
    ByNominal,         // `lowPrefix` below 60 V nominal, else `prefix`; `mixedPrefix` when a channel's
                       // nominal voltage differs from the module's (bus reads)
    FixedAfterSurvey,  // the nominal values are read as for ByNominal, the name takes `prefix` all the same
};

// When a module counts as good on the map. S: classic general status byte; W: 16-bit status word.
enum class MapRule {
    Classic16,  // release below 3.0: (S & 0x05) == 0x05; 3.0 or higher: (S & 0x65) == 0x65
    Classic,    // (S & 0x25) == 0x25
    IoCard,     // ((S | 0x04) & 0x25) == 0x25: an I/O card has no safety loop of its own
    ObjectSet,  // ((W >> 8) & 0x25) == 0x25
    Nim,        // read over the bus: (W & 0x8080) == 0; the kept status byte: (S & 0x25) == 0x25
};

// How a click (or Enter) on the map opens the family's window.
enum class OpenMode {
    None,       // no window
    Classic,    // SetModule, module box of the kind, show; a click also asks the group statuses 1-4
    Plain,      // the same without group statuses
    ObjectSet,  // the object-set window with the module list; group statuses 1-3, 4 for "ZXT" modules
    Object16,   // the object-set 16-channel window; group statuses 1-3, 4 unless PWM calibration runs
};

// The identifier word a module is logged on and off with (and that GetIdentifier gives).
enum class IdentifierUse {
    BitZeroCleared,  // (line << 12) | identifier, bit 0 cleared
    AsAnnounced,     // (line << 12) | identifier, bit 0 as it came with the log-on announcement
};

struct ModuleFamily {
    std::vector<uint8_t> deviceClasses;
    CommandKind kind = CommandKind::None;
    const char *prefix = "";         // "ZXR " etc.; empty for classes without a command class
    PrefixRule prefixRule = PrefixRule::Fixed;
    const char *lowPrefix = "";      // ByNominal: below 60 V
    const char *mixedPrefix = "";    // ByNominal: channels of different nominal voltage
    bool keepsLogOnStatus = false;   // the announcement's general status becomes the kept status
    bool logOnBeforeNaming = false;  // logged on before the naming reads (else after them)
    bool waitsForLogOnMode = false;  // the first announcement only switches the bus to log-on mode 4
    MapRule mapRule = MapRule::Classic;
    bool mapAlwaysReads = false;     // every map paint reads the status over the bus, the cached one too
    std::optional<ModuleWindowId> window;  // the window that shows the family's modules
    OpenMode open = OpenMode::None;
    bool opensOnEnter = true;        // Enter opens the window as a click does
    bool safetyLabel = false;        // the general-status poll writes the window's safety-loop label
    bool polledStatus = true;        // the general-status poll reads the module's status
    IdentifierUse identifier = IdentifierUse::BitZeroCleared;
    bool refreshWorker = false;      // the window refreshes from a worker thread
};

// Every family, one row each.
const std::vector<ModuleFamily> &moduleFamilies();
// The row of a device class; a row without command kind (prefix "") for classes no family has.
const ModuleFamily &moduleFamily(uint8_t deviceClass);

// Prefix + two-digit address of (identifier >> 3) & 0x3F.
QString displayName(const char *prefix, uint16_t identifier);

// The map's judgement of a module. status: the general status byte or the status word as the rule
// names it; release: firmware release of the device information (Classic16 only); statusWord (Nim only):
// status is the module's status word (read now, or kept from an answered read), not a kept status byte.
bool moduleGood(MapRule rule, uint16_t status, double release, bool statusWord);

// What a command object keeps of its module's state for the map (no bus traffic).
struct KeptStatus {
    uint16_t status = 0;
    bool statusWord = false;  // a two-channel module's status word, not a status byte (see moduleGood)
};
// Whether the rule judges by the firmware release as well.
constexpr bool ruleNeedsRelease(MapRule rule) { return rule == MapRule::Classic16; }
// Firmware release number from a release text ("3.10", "V2.50", ...); 0 when there is none.
double releaseNumber(const QString &text);

// What differs per command class; one entry per CommandKind but None.
struct CommandKindOps {
    CommandObject *(*create)();
    // The object as a pointer to its own class (what the windows' module lookup hands out).
    void *(*typedObject)(CommandObject *);
    // General status over the bus (the status word for the object-set and NIM classes).
    uint16_t (*readStatus)(CommandObject &);
    // Status kept from the last read or the log-on (keptAtLogOn: the family keeps the announcement's
    // status byte); nothing when the module has reported none yet. No bus traffic.
    std::optional<KeptStatus> (*keptStatus)(const CommandObject &, bool keptAtLogOn);
    // Device information over the bus; its release text.
    QString (*readRelease)(CommandObject &);
    // Release text of the last device information read; no bus traffic.
    QString (*keptRelease)(const CommandObject &);
    // Switches every channel off (ramp to zero); false when a frame of it did not go out.
    bool (*switchOff)(CommandObject &);
    // Reads back, once, whether a channel is still on: the on/off mask, or the two-channel modules' set voltages
    // (they have no mask). Nothing when a read went unanswered.
    std::optional<bool> (*channelsOn)(CommandObject &);
    // Module nominal voltage and whether any channel's differs (bus reads); unset for classes without
    // per-channel nominal values.
    struct Survey {
        int voltage = 0;
        bool mixed = false;
    };
    Survey (*survey)(CommandObject &);
};
const CommandKindOps &commandKindOps(CommandKind kind);

}  // namespace hvcontrol::access
