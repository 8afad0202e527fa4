// The classic programming sequence on the boot-loader protocol: file check, module kinds, boot-loader
// entry, ready waits, erase, programming start and the record stream. The single-module, flash-all and
// crate-unit loaders run it with their own settings (worker thread).
#pragma once

#include "bootprotocol.h"
#include "srecord.h"

#include <QColor>
#include <QString>
#include <functional>
#include <optional>
#include <string>

namespace hvcontrol::access {
class CommandObject;
}

namespace hvcontrol::firmware {

// Kind table of the classic modules: when the header check is made and how long a module takes to
// restart after answering "programmed".
struct ClassicKind {
    int singleCheckAbove;     // release x 100 above which the single loader checks; kAlways / kNever
    int flashAllCheckAbove;   // the same for the flash-all loader
    int singleRestartMs;      // wait after "Please wait a moment to restart!"
    int flashAllRestartMs;    // the flash-all loader's wait before its 5000 ms
    static constexpr int kAlways = -1, kNever = 100000;
};
// The row of a device class; classes without a row (254) are never checked and get no restart wait;
// without a known class (boot mode) the longest wait applies.
ClassicKind classicKind(std::optional<uint8_t> deviceClass);
// Release text "d.dd" as hundredths; nothing when it is not of that form.
std::optional<int> releaseHundredths(const char *text);

// Whether the object is of one of the classic command classes (the two-channel NIM classes are not).
bool isClassicModule(access::CommandObject *object);

// What a run knows of the target module (read on the GUI thread).
struct ModuleFacts {
    access::CommandObject *object = nullptr;  // nullptr: no listed or shown module has the identifier
    std::optional<uint8_t> deviceClass;
    std::optional<int> release;  // nothing: the device information could not be read
};
// GUI thread: the classic module whose identifier word is target (bit 0 ignored), from the module
// list or the classic windows; with readInfo its device information is read (bus request).
ModuleFacts findClassicModule(uint16_t target, bool readInfo);
// Whether the header check applies: an unknown release never waives it.
bool needsHeaderCheck(const ModuleFacts &facts, bool flashAll);

// What a classic run knew of its module before it sent it to its boot loader.
struct KnownModule {
    std::optional<uint8_t> deviceClass;
    std::optional<int> release;
    // What the header check compared with; nothing when the run made no check (a file for such a
    // module is not refused on the strength of the note).
    std::optional<std::string> deviceText;
};
// GUI thread: the classic modules that a run left waiting in their boot loader (bit 0 of the
// identifier word ignored). Such a module answers no reads until it is loaded.
void noteWaitingInBootLoader(uint16_t target, const KnownModule &known);
void forgetWaitingInBootLoader(uint16_t target);
// The module announced itself from its application: the note goes; its health follows the announcement, which
// leaves a module whose box is open to the box's answer.
void forgetWaitingNote(uint16_t target);
std::optional<KnownModule> waitingInBootLoader(uint16_t target);

// The header check of a file against an expected text. requireMatch: at least one header record must
// carry the text (classic modules); otherwise a file without header records passes (crate unit).
// A header record without a zero byte never matches.
bool headerMatches(const SRecordFile &file, const std::string &expected, bool requireMatch);

// What the sequence shows; each call is queued to the dialog.
struct SequenceView {
    std::function<void(const QString &text, bool red)> message;
    std::function<void(int max)> progressMax;
    std::function<void()> progressStep;
    std::function<void(const QString &)> address;
    std::function<void(int)> data;
    std::function<void(int)> length;
};

// Unknown: an answer could not be told apart from another byte's (kStateUnknown shown). Unreached: the
// target's boot loader never answered and its text says what to do (the entry went unheeded, or the
// target answers neither there nor from its application).
enum class Outcome { Programmed, EndReached, Failed, TimedOut, Cancelled, Unknown, Unreached };

struct SequenceSettings {
    // The module runs its boot loader already: no entry message. When its first ready polls stay
    // unanswered and it answers a read from its application, it did not wait (forgetNote, when set, is
    // called, and the entry follows); when it answers neither, the run ends asking for a power cycle.
    bool bootMode = false;
    std::function<void()> forgetNote;
    bool unitCommands = false;  // crate: {0x10} on identifier 0 before the entry, fault frame check after it
    // Called on the answer 0x05 (shows its texts and makes its waits); on the worker.
    std::function<void()> onProgrammed;
    // Called after each record answered 0x2A, with the record.
    std::function<void(const SRecord &)> onAccepted;
};

// Runs entry, ready waits, erase, programming start and the stream (steps from the wait before the
// entry to the last record). Throws RunCancelled when cancelled before a boot-loader frame.
// inBootLoader is set once the boot loader answered (at once in boot mode) and cleared by the S9 record.
Outcome programModule(BootChannel &channel, BootState &state, const SRecordFile &file, const SequenceView &view,
                      const SequenceSettings &settings, bool &inBootLoader);

// Worker: what a run needs to know of its target, and the header check. A module that waits in its boot
// loader (bootMode given, or noted as waiting) goes straight to the boot-loader protocol; a noted one is
// checked against what was noted for it, one handed over by the start-up is not checked. Otherwise the
// module is looked up and read. False (with "Wrong hex file for selected device!") when the file is
// refused; settings.bootMode is set when the run skips the entry message (with forgetNote when a note
// says so).
bool checkClassicTarget(const RunContext &ctx, const SequenceView &view, uint16_t target, bool flashAll,
                        const SRecordFile &file, SequenceSettings &settings, KnownModule &known);
// Worker: after a run, forgets the module once it took the whole file (loaded), or notes it as waiting in
// its boot loader when the run found it there (reachedLoader: its boot loader answered, also when its
// last record was refused or unanswered); a run that ended before either leaves the note as it was.
void settleWaiting(const RunContext &ctx, uint16_t target, bool reachedLoader, bool loaded, const KnownModule &known);

// Largest firmware file a run reads (far above any module's image as S-records).
inline constexpr qint64 kMaxFirmwareFileBytes = qint64(32) << 20;
// Reads a firmware file for a run; nothing (with the reason) when it is not a regular file, is larger
// than kMaxFirmwareFileBytes, cannot be read, the reader refuses it, or it has no S9 record (with
// anyTermination: no S7, S8 or S9 record): such a file is refused before any frame goes out. content,
// when given, receives the file's bytes as read.
std::optional<SRecordFile> loadFirmwareFile(const QString &path, QString *reason, std::string *content = nullptr,
                                            bool anyTermination = false);

}  // namespace hvcontrol::firmware
