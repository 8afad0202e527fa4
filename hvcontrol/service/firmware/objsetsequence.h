// The object-set firmware protocol as a strategy of the loader engine: the module takes the firmware
// file as text, line by line, in chunks it echoes, and gives a verdict on every line. The single-module
// and flash-all loaders run it with their own settings (worker thread).
#pragma once

#include "classicsequence.h"
#include "loaderrun.h"

#include "access/cancom.h"

#include <QColor>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvcontrol::firmware {

namespace objset {
constexpr uint8_t kFrame = 0x15;
// Command values: high byte or'ed into data[0], low byte is data[1].
constexpr uint16_t kStart = 0x1500, kProgramText = 0x1503, kCompareText = 0x1504, kPostFlash = 0x1506,
                   kRestart = 0x1509;
constexpr uint8_t kReady = 0x81, kLineAccepted = 0x85, kBootAnnouncement = 0x99;
constexpr uint8_t kLogOn = 0xD8;
// Modes of a run.
constexpr int kProgram = 3, kCompare = 4;
// Limits of the exchange.
constexpr int kEchoReads = 51, kVerdictPolls = 101, kLineAttempts = 21, kStartMisses = 10, kStartResendAt = 5;

// A reply code with both bits 0x80 and 0x10 set is an error.
inline bool isErrorCode(uint8_t code) { return (code & 0x90) == 0x90; }
// Text of an error code; empty for error codes without a text.
QString errorText(uint8_t code);
}  // namespace objset

// Texts of the object-set loaders, exactly as shown.
namespace texts {
inline const QString kReady = QStringLiteral("Ready");
inline const QString kObjTimeOut = QStringLiteral("Time Out");
inline const QString kProgramming = QStringLiteral("programming");
inline const QString kComparing = QStringLiteral("comparing");
inline const QString kPostFlash = QStringLiteral("PostFlash!");
inline const QString kVerified = QStringLiteral("Veryfied!");
inline const QString kRestartModule = QStringLiteral("Restart of the HV module!");
inline const QString kFinished = QStringLiteral("Finished!");
}  // namespace texts

// The protocol routines (worker thread); identifier: (CAN line << 12) | module identifier, bit 0 clear.
// Command frame {0x15 | high byte, low byte} on the identifier; no answer awaited.
void SendFlashCommand(const RunContext &ctx, uint16_t identifier, uint16_t command);
// Text chunk {0x15, 0x00, up to 6 characters} on identifier | 1.
void SendFlashText(const RunContext &ctx, uint16_t identifier, std::string_view text);
// The characters of the module's next echo (at most 6, an over-long frame read as 8 bytes); empty when
// none came in 4 passes, or when another frame came first (a log-on announcement is answered).
std::string ReadFlashText(const RunContext &ctx, uint16_t identifier);
// One poll: the reply code waiting on the identifier, else 0 (a log-on announcement is answered).
uint8_t ReadFlashCode(const RunContext &ctx, uint16_t identifier);

// How a run differs between its users.
struct ObjSetSettings {
    int mode = objset::kProgram;
    bool startExchange = true;  // with a module list: 0x1500 and the wait for 0x81
    bool usbCanModul = false;   // the USB-CANmodul adapter: 1 ms more after each differing echo
    // Font colour of the status text (black or red); queued like every other update.
    std::function<void(const QColor &)> colour;
    // After the ready reply, before the first line (the compare log is opened there).
    std::function<void()> onReady;
    // Every chunk the module echoed equal, as echoed.
    std::function<void(const std::string &)> onAcceptedEcho;
    // Before each attempt at a piece (a repeated piece is echoed again from its start).
    std::function<void()> onPieceAttempt;
    // A piece the module accepted (verdict 0x85).
    std::function<void()> onPieceAccepted;
    // After a missing echo or an error code: log-on acknowledgements of the other modules.
    std::function<void()> afterEchoOrError;
    // After a missing line verdict.
    std::function<void()> afterVerdictTimeOut;
};

enum class ObjSetOutcome { Done, NoReady, LineFailed, Cancelled };
struct ObjSetResult {
    ObjSetOutcome outcome = ObjSetOutcome::Done;
    QString reason;  // why the module was not programmed or verified (empty when it was)
    bool leftInLoader = false;  // the module waits in its boot loader for another load
};

// Steps of one module: start exchange, mode command, every piece with its echoes and verdict, post-flash
// or verify, restart. A missed start exchange sends the restart command; a line that fails 21 times
// ends the exchange without post-flash, and without restart once programming began (a failed compare
// restarts the module, its flash intact). Cancel is honoured until the last line's verdict:
// a module whose flash is intact (cancelled in the start exchange or while comparing) gets the restart
// command; once the program command went out it stays in its boot loader, and the reason says so.
ObjSetResult runObjSetExchange(const RunContext &ctx, uint16_t identifier, const std::vector<std::string> &pieces,
                               const SequenceView &view, const ObjSetSettings &settings);

// What a run of the object-set loaders takes from the GUI thread before it starts.
struct ObjSetRunStart {
    int mode = objset::kProgram;
    QString path;              // "" when no file was chosen
    uint16_t target = 0;       // the single-module loader's identifier
    bool noModuleList = false; // the single-module window's flag
    bool usbCanModul = false;  // the CAN hardware dialog's choice
    access::TCANComunicator *list = nullptr;
};
// GUI thread: whether the CAN hardware dialog names a USB-CANmodul adapter.
bool usbCanModulChosen();
// The file's pieces for a run; nothing when no file was chosen or the reader refuses it (then why
// says so for the closing text, and nothing may be sent).
std::optional<std::vector<std::string>> loadObjSetPieces(const QString &path, QString *why);
// The closing text: "Finished!" alone for a run that did what it was asked, else red with the reason.
void showFinished(const SequenceView &view, const std::function<void(const QColor &)> &colour, const QString &why);

// The module list as a run sees it: taken on the GUI thread at the start of the run.
struct ListedModule {
    access::TCANComunicator::ModList *entry = nullptr;
    access::CommandObject *object = nullptr;  // the entry's command object of any class
    access::THVMod24f *mod24f = nullptr;      // set for object-set modules
    uint16_t identifier = 0;                  // GetIdentifier of the command object
    QString name;
};
std::vector<ListedModule> listedModules(const RunContext &ctx, access::TCANComunicator *list);

// Which modules a log-on acknowledgement round reaches.
struct AcknowledgeRound {
    bool classicToo = false;    // also the classic command classes (never the two-channel NIM classes)
    uint16_t except = 0;        // identifier left out (0: none)
    int pauseMs = 0;            // wait after each entry of the list
};
// Sends LogOnOff(1) on the GUI thread to the modules of the round, entry by entry in list order.
void acknowledgeModules(const RunContext &ctx, const std::vector<ListedModule> &modules, const AcknowledgeRound &round);

}  // namespace hvcontrol::firmware
