// The object-set firmware protocol.
#include "objsetsequence.h"

#include "bootprotocol.h"
#include "classicsequence.h"

#include "access/cancom.h"
#include "access/ccommunication.h"
#include "access/mod24f.h"
#include "access/services.h"

#include <QThread>
#include <algorithm>
#include <array>
#include <chrono>

namespace hvcontrol::firmware {

namespace objset {

QString errorText(uint8_t code)
{
    struct Row {
        uint8_t code;
        const char *text;
    };
    static constexpr std::array<Row, 7> kTable{{
        {0x92, "ERROR S19_CHECKSUM"},
        {0x93, "ERROR S19_FLASH"},
        {0x94, "ERROR S19_ADDRESS"},
        {0x95, "ERROR S19_WRONGSTYPE"},
        {0x96, "ERROR S19_COMPARE"},
        {0x97, "ERROR S19_GENERAL_PROJECT_VERSION"},
        {0x98, "ERROR S19_UPDATE_VERSION_TO_HIGH"},
    }};
    for (const Row &r : kTable)
        if (r.code == code)
            return QString::fromLatin1(r.text);
    return {};
}

}  // namespace objset

namespace {

// One frame from the first source that has one: the library's queue, the adapter, then the frames the
// object-set drain parked (replies met while the GUI thread read status).
bool receiveOne(const RunContext &ctx, uint16_t identifier, uint16_t &idWord, CanMsg &msg)
{
    if (receiveFrame(ctx, identifier, idWord, msg))
        return true;
    access::TimeText time;
    access::presetTime(time);
    msg = CanMsg{};
    return access::PopReceivedFrame(idWord, msg, time, sizeof time);
}

constexpr int kPollStepUs = 10;
constexpr int kSpinUs = 200;

bool isAnnouncement(const CanMsg &msg) { return msg.len == 3 && msg.data[0] == objset::kLogOn; }

// The announcing module is acknowledged on its own identifier word, the CAN line kept.
void answerAnnouncement(const RunContext &ctx, uint16_t idWord)
{
    writeFrame(ctx, uint16_t(idWord & 0xFFFE), canMessage({objset::kLogOn, 0x01}));
}

}  // namespace

void SendFlashCommand(const RunContext &ctx, uint16_t identifier, uint16_t command)
{
    writeFrame(ctx, identifier, canMessage({uint8_t((command >> 8) | objset::kFrame), uint8_t(command)}));
}

void SendFlashText(const RunContext &ctx, uint16_t identifier, std::string_view text)
{
    CanMsg msg = canMessage({objset::kFrame, 0x00});
    for (size_t i = 0; i < text.size() && msg.len < 8; ++i)
        msg.data[msg.len++] = uint8_t(text[i]);
    writeFrame(ctx, uint16_t(identifier | 1), msg);
}

std::string ReadFlashText(const RunContext &ctx, uint16_t identifier)
{
    // Four passes, each waiting up to 500 us for a frame. The wait is polled in short steps, so that an
    // echo is taken as soon as it is there rather than after the whole wait: the chunk rate then
    // follows the bus, not the wait.
    using Clock = std::chrono::steady_clock;
    for (int pass = 0; pass < 4; ++pass) {
        const auto windowEnd = Clock::now() + std::chrono::microseconds(500);
        for (;;) {
            QThread::yieldCurrentThread();
            uint16_t id = 0;
            CanMsg msg{};
            if (receiveOne(ctx, identifier, id, msg)) {
                if (id == identifier && msg.len > 2 && msg.data[0] == objset::kFrame && msg.data[1] == 0x00) {
                    const size_t len = std::min<size_t>(msg.len, 8);
                    return std::string(reinterpret_cast<const char *>(&msg.data[2]), len - 2);
                }
                if (isAnnouncement(msg))
                    answerAnnouncement(ctx, id);
                return {};
            }
            const auto now = Clock::now();
            if (now >= windowEnd)
                break;
            // An echo usually comes back within a bare round trip: the first part of the window only
            // yields, the rest sleeps in short steps.
            if (windowEnd - now < std::chrono::microseconds(500 - kSpinUs))
                ctx.waitUs(kPollStepUs);
        }
    }
    return {};
}

uint8_t ReadFlashCode(const RunContext &ctx, uint16_t identifier)
{
    uint16_t id = 0;
    CanMsg msg{};
    if (!receiveOne(ctx, identifier, id, msg))
        return 0;
    if (id == identifier && msg.len == 2 && msg.data[0] == objset::kFrame)
        return msg.data[1];
    if (isAnnouncement(msg))
        answerAnnouncement(ctx, id);
    return 0;
}

namespace {

class Exchange {
public:
    Exchange(const RunContext &ctx, uint16_t identifier, const SequenceView &view, const ObjSetSettings &s)
        : ctx(ctx), id(identifier), view(view), s(s)
    {
    }

    ObjSetResult run(const std::vector<std::string> &pieces);

private:
    void colour(const QColor &c) const
    {
        if (s.colour)
            s.colour(c);
    }
    void restart() const
    {
        SendFlashCommand(ctx, id, objset::kRestart);
        view.message(texts::kRestartModule, false);
        ctx.wait(2000, WaitKind::Sleep);
    }
    // Start exchange: 0x1500, polls for 0x81, a second 0x1500 at the 5th miss; the code, or 0.
    uint8_t startExchange();
    // Echoes of every chunk of one attempt at a piece; false at the first chunk without equal echo.
    bool sendChunks(const std::string &piece);
    // The verdict of a piece: 0x85, an error code, or 0 when none came.
    uint8_t awaitVerdict() const;
    QString notDone() const
    {
        return s.mode == objset::kProgram ? QStringLiteral("not programmed!") : QStringLiteral("not verified!");
    }

    const RunContext &ctx;
    uint16_t id;
    const SequenceView &view;
    const ObjSetSettings &s;
    bool m_recordStart = false;
    // The module took a start command (it sits in its boot loader), and whether programming began
    // (from then on its flash is no longer intact).
    bool m_loaderEntered = false;
    bool m_flashTouched = false;
};

uint8_t Exchange::startExchange()
{
    m_loaderEntered = true;
    SendFlashCommand(ctx, id, objset::kStart);
    for (int misses = 0;;) {
        const uint8_t code = ReadFlashCode(ctx, id);
        if (code == objset::kReady)
            return code;
        QThread::yieldCurrentThread();
        ++misses;
        if (misses >= objset::kStartMisses)
            return 0;
        ctx.checkCancel();
        if (misses == objset::kStartResendAt) {
            SendFlashCommand(ctx, id, objset::kStart);
            continue;
        }
        ctx.wait(10, WaitKind::Sleep);
    }
}

bool Exchange::sendChunks(const std::string &piece)
{
    for (const std::string &chunk : chunksOf(piece)) {
        ctx.checkCancel();
        SendFlashText(ctx, id, chunk);
        bool equal = false;
        for (int r = 0; r < objset::kEchoReads && !equal; ++r) {
            equal = ReadFlashText(ctx, id) == chunk;
            if (!equal && s.usbCanModul) {
                QThread::yieldCurrentThread();
                ctx.wait(1, WaitKind::Sleep);
            }
        }
        if (!equal)
            return false;
        if (m_recordStart) {
            view.address(QStringLiteral("0x") + QString::fromLatin1(chunk.data(), qsizetype(chunk.size())));
            m_recordStart = false;
        }
        if (chunk.front() == 'S') {
            m_recordStart = true;
            colour(Qt::black);
            view.message(s.mode == objset::kProgram ? texts::kProgramming : texts::kComparing, false);
        }
        if (s.onAcceptedEcho)
            s.onAcceptedEcho(chunk);
    }
    return true;
}

uint8_t Exchange::awaitVerdict() const
{
    for (int misses = 0;;) {
        ctx.checkCancel();
        uint8_t code = ReadFlashCode(ctx, id);
        // The first misses poll again at once; from then on each miss waits 10 ms (about 1 s in all),
        // polled in short steps so that a verdict is taken as soon as it is there.
        if (misses >= 4) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
            while (code != objset::kLineAccepted && !objset::isErrorCode(code) && std::chrono::steady_clock::now() < end) {
                ctx.waitUs(kPollStepUs);
                code = ReadFlashCode(ctx, id);
            }
        }
        if (code == objset::kLineAccepted || objset::isErrorCode(code))
            return code;
        ++misses;
        if (misses >= objset::kVerdictPolls)
            return 0;
    }
}

void discardPending(const RunContext &ctx, uint16_t identifier)
{
    // A module that waited in its boot loader announced itself every few seconds; announcements and
    // replies that queued up before this run would count as misses of the start exchange or as error
    // verdicts. They are dropped (log-on announcements answered), bounded against a flooding bus.
    for (int n = 0; n < 1024; ++n) {
        uint16_t id = 0;
        CanMsg msg{};
        if (!receiveOne(ctx, identifier, id, msg))
            return;
        if (isAnnouncement(msg))
            answerAnnouncement(ctx, id);
    }
}

ObjSetResult Exchange::run(const std::vector<std::string> &pieces)
{
    try {
        ctx.checkCancel();
        discardPending(ctx, id);
        uint8_t ready = 0;
        if (s.startExchange) {
            ready = startExchange();
            if (ready != objset::kReady) {
                restart();
                return {ObjSetOutcome::NoReady, QStringLiteral("No ready reply from the module, ") + notDone()};
            }
        }
        colour(Qt::black);
        // Without a start exchange no code was read: "Ready" stands alone.
        view.message(ready ? texts::kReady + QString::number(ready, 16) : texts::kReady, false);
        // The last point where a Cancel leaves the flash intact: the program command erases it.
        ctx.checkCancel();
        m_loaderEntered = true;
        m_flashTouched = s.mode == objset::kProgram;
        SendFlashCommand(ctx, id, uint16_t(objset::kStart | s.mode));
        if (s.onReady)
            s.onReady();
        for (size_t line = 0; line < pieces.size(); ++line) {
            QString lastFailure;
            for (int attempts = 0;; ++attempts) {
                if (attempts >= objset::kLineAttempts) {
                    const QString failed = QStringLiteral("Line %1 failed %2 times (%3), %4")
                                               .arg(line + 1)
                                               .arg(objset::kLineAttempts)
                                               .arg(lastFailure, notDone());
                    // A compare that failed (most often against another firmware version) left the flash
                    // as it was: the module goes back into its application, as after a Cancel, rather than
                    // waiting for a load that would erase it.
                    if (!m_flashTouched) {
                        restart();
                        return {ObjSetOutcome::LineFailed, failed};
                    }
                    return {ObjSetOutcome::LineFailed, failed + QStringLiteral(" The module stays in its boot loader."),
                            true};
                }
                m_recordStart = false;
                if (s.onPieceAttempt)
                    s.onPieceAttempt();
                if (!sendChunks(pieces[line])) {
                    view.message(texts::kObjTimeOut, false);
                    lastFailure = texts::kObjTimeOut;
                    if (s.afterEchoOrError)
                        s.afterEchoOrError();
                    continue;
                }
                const uint8_t verdict = awaitVerdict();
                if (verdict == objset::kLineAccepted) {
                    if (s.onPieceAccepted)
                        s.onPieceAccepted();
                    view.progressStep();
                    break;
                }
                if (verdict) {
                    colour(Qt::red);
                    const QString text = objset::errorText(verdict);
                    if (!text.isEmpty())
                        view.message(text, false);
                    lastFailure = text.isEmpty() ? QStringLiteral("error code 0x%1").arg(verdict, 2, 16, QLatin1Char('0')) : text;
                    ctx.wait(500, WaitKind::Sleep);
                    if (s.afterEchoOrError)
                        s.afterEchoOrError();
                    continue;
                }
                view.message(texts::kObjTimeOut, false);
                lastFailure = texts::kObjTimeOut;
                if (s.afterVerdictTimeOut)
                    s.afterVerdictTimeOut();
            }
        }
    } catch (const RunCancelled &) {
        // A module whose flash is intact (cancelled in the start exchange or while comparing) is sent back
        // into its application; once programming began it stays in its boot loader.
        const bool restarted = m_loaderEntered && !m_flashTouched;
        if (restarted)
            restart();
        QString reason = QStringLiteral("Cancelled, ") + notDone();
        // Without a module list the module was in its boot loader before the run.
        const bool leftInLoader = !restarted && (m_flashTouched || !s.startExchange);
        if (leftInLoader)
            reason += QLatin1Char(' ') + texts::kModuleStaysInLoader;
        return {ObjSetOutcome::Cancelled, reason, leftInLoader};
    }
    // From here on the module finishes as asked: no cancel point before the restart.
    if (s.mode == objset::kProgram) {
        SendFlashCommand(ctx, id, objset::kPostFlash);
        colour(Qt::black);
        view.message(texts::kPostFlash, false);
        ctx.wait(10000, WaitKind::Sleep);
        colour(Qt::red);
        view.message(texts::kProgrammed, false);
        ctx.wait(3000, WaitKind::Sleep);
    } else {
        view.message(texts::kVerified, false);
        ctx.wait(2000, WaitKind::Sleep);
    }
    restart();
    return {};
}

}  // namespace

bool usbCanModulChosen()
{
    return access::Services::canHardwareType() > access::Services::kLastPcanHardwareType;
}

std::optional<std::vector<std::string>> loadObjSetPieces(const QString &path, QString *why)
{
    if (path.isEmpty()) {
        *why = texts::kNoFile;
        return std::nullopt;
    }
    std::string content;
    QString reason;
    // Object-set firmware may end with S7, S8 or S9.
    if (!loadFirmwareFile(path, &reason, &content, true)) {
        *why = QStringLiteral("Bad hex file: ") + reason;
        return std::nullopt;
    }
    return splitPieces(content);
}

void showFinished(const SequenceView &view, const std::function<void(const QColor &)> &colour, const QString &why)
{
    if (why.isEmpty()) {
        view.message(texts::kFinished, false);
        return;
    }
    colour(Qt::red);
    view.message(texts::kFinished + QLatin1Char(' ') + why, false);
}

std::vector<ListedModule> listedModules(const RunContext &ctx, access::TCANComunicator *list)
{
    std::vector<ListedModule> out;
    ctx.onGui([&] {
        if (!list)
            return;
        for (access::TCANComunicator::ModList *e : list->modules()) {
            ListedModule m{e, e->object(), e->Mod24f, 0, e->Name};
            if (m.object)
                m.identifier = m.object->GetIdentifier();
            out.push_back(m);
        }
    });
    return out;
}

void acknowledgeModules(const RunContext &ctx, const std::vector<ListedModule> &modules, const AcknowledgeRound &round)
{
    for (const ListedModule &m : modules) {
        ctx.onGui([&] {
            if (!m.object || (round.except && m.identifier == round.except))
                return;
            if (m.mod24f || (round.classicToo && isClassicModule(m.object)))
                m.object->LogOnOff(1);
        });
        if (round.pauseMs)
            ctx.wait(round.pauseMs, WaitKind::Sleep);
    }
}

ObjSetResult runObjSetExchange(const RunContext &ctx, uint16_t identifier, const std::vector<std::string> &pieces,
                               const SequenceView &view, const ObjSetSettings &settings)
{
    const ObjSetResult result = Exchange(ctx, identifier, view, settings).run(pieces);
    // A module left in its boot loader answers no application read: every read path leaves it alone until
    // it is loaded and logs on again.
    if (result.leftInLoader)
        ctx.onGui([identifier] { noteWaitingInBootLoader(identifier, KnownModule{}); });
    else if (result.outcome == ObjSetOutcome::Done)
        // Loaded and restarted in its application, whatever a run before had left it in: a module that a
        // flash-all acknowledges after its restart never announces itself again.
        ctx.onGui([identifier] { forgetWaitingInBootLoader(identifier); });
    return result;
}

}  // namespace hvcontrol::firmware
