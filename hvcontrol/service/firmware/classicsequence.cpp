// The classic programming sequence.
#include "classicsequence.h"

#include "access/cancom.h"
#include "access/modul16std.h"
#include "access/modul244shp.h"
#include "access/modul24shp.h"
#include "access/modul8std.h"
#include "access/modulio.h"
#include "access/requestcycle.h"
#include "access/services.h"

#include <QFile>
#include <QFileInfo>
#include <map>

namespace hvcontrol::firmware {

ClassicKind classicKind(std::optional<uint8_t> deviceClass)
{
    constexpr int A = ClassicKind::kAlways, N = ClassicKind::kNever;
    // single check above, flash-all check above, single restart wait, flash-all restart wait
    if (!deviceClass)
        return {N, N, 10000, 4000};
    switch (*deviceClass) {
    case 0: return {305, 305, 0, 0};
    case 1: case 2: return {302, 302, 10000, 4000};
    case 3: return {302, N, 10000, 4000};
    case 4: case 5: case 8: return {104, 104, 4000, 0};
    case 6: return {A, A, 0, 0};
    case 7: return {A, A, 10000, 4000};
    default: return {N, N, 0, 0};  // a class without a row of its own (254): no restart wait
    }
}

std::optional<int> releaseHundredths(const char *t)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!t || !digit(t[0]) || t[1] != '.' || !digit(t[2]) || !digit(t[3]) || t[4] != 0)
        return std::nullopt;
    return (t[0] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
}

namespace {

std::optional<access::HVDeviceInfo> deviceInfoOf(access::CommandObject *o)
{
    using namespace access;
    if (auto *m = dynamic_cast<THVModul16Std *>(o)) return m->GetDeviceInfo();
    if (auto *m = dynamic_cast<THVModul24SHP *>(o)) return m->GetDeviceInfo();
    if (auto *m = dynamic_cast<THVModul8Std *>(o)) return m->GetDeviceInfo();
    if (auto *m = dynamic_cast<THVModul244SHP *>(o)) return m->GetDeviceInfo();
    if (auto *m = dynamic_cast<THVModulIOStd *>(o)) return m->GetDeviceInfo();
    return std::nullopt;
}

}  // namespace

bool isClassicModule(access::CommandObject *o)
{
    using namespace access;
    return dynamic_cast<THVModul16Std *>(o) || dynamic_cast<THVModul24SHP *>(o) || dynamic_cast<THVModul8Std *>(o) ||
           dynamic_cast<THVModul244SHP *>(o) || dynamic_cast<THVModulIOStd *>(o);
}

ModuleFacts findClassicModule(uint16_t target, bool readInfo)
{
    using namespace access;
    ModuleFacts facts;
    auto matches = [target](CommandObject *o) {
        return o && isClassicModule(o) && (o->GetIdentifier() & ~1u) == (target & ~1u);
    };
    if (ModuleList)
        for (TCANComunicator::ModList *entry : ModuleList->modules())
            if (matches(entry->object()))
                facts.object = entry->object();
    if (!facts.object)
        for (ModuleWindowId id : {ModuleWindowId::HV638xxx, ModuleWindowId::HV639xxx, ModuleWindowId::HV639xx3,
                                  ModuleWindowId::HV650xxx, ModuleWindowId::HV658xxx, ModuleWindowId::HV613xxx})
            if (ModuleWindowService *w = Services::moduleWindow(id))
                if (matches(w->GetModule()))
                    facts.object = w->GetModule();
    if (!facts.object)
        return facts;
    facts.deviceClass = facts.object->GetDeviceClass();
    if (readInfo)
        if (auto info = deviceInfoOf(facts.object); info && info->state == 0xC0)
            facts.release = releaseHundredths(info->release);
    return facts;
}

bool needsHeaderCheck(const ModuleFacts &facts, bool flashAll)
{
    const ClassicKind kind = classicKind(facts.deviceClass);
    const int above = flashAll ? kind.flashAllCheckAbove : kind.singleCheckAbove;
    if (above == ClassicKind::kNever)
        return false;
    if (above == ClassicKind::kAlways || !facts.release)
        return true;
    return *facts.release > above;
}

bool headerMatches(const SRecordFile &file, const std::string &expected, bool requireMatch)
{
    bool matched = false;
    for (const SRecord &r : file.records()) {
        if (r.isHeader) {
            if (!r.headerText || *r.headerText != expected)
                return false;
            matched = true;
        }
        if (r.isEnd())
            break;
    }
    return matched || !requireMatch;
}

namespace {
std::map<uint16_t, KnownModule> g_waiting;  // GUI thread only
uint16_t waitingKey(uint16_t target) { return uint16_t(target & ~1u); }
}  // namespace

// What the loaders knew of a module they left in its boot loader; whether it waits there is its health.
void noteWaitingInBootLoader(uint16_t target, const KnownModule &known)
{
    g_waiting[waitingKey(target)] = known;
    access::CommandObject::reportFor(target, access::HealthEvent::BootLoaderEntry);
}

void forgetWaitingInBootLoader(uint16_t target)
{
    forgetWaitingNote(target);
    access::CommandObject::reportFor(target, access::HealthEvent::LoadedInApplication);
}

void forgetWaitingNote(uint16_t target) { g_waiting.erase(waitingKey(target)); }

std::optional<KnownModule> waitingInBootLoader(uint16_t target)
{
    const auto it = g_waiting.find(waitingKey(target));
    if (it == g_waiting.end())
        return std::nullopt;
    return it->second;
}

bool checkClassicTarget(const RunContext &ctx, const SequenceView &view, uint16_t target, bool flashAll,
                        const SRecordFile &file, SequenceSettings &settings, KnownModule &known)
{
    // A module handed over by the start-up is noted as waiting there: should it answer from its
    // application after all, the note goes as well.
    const auto forgetNote = [&ctx, target] { ctx.onGui([target] { forgetWaitingInBootLoader(target); }); };
    if (settings.bootMode) {
        settings.forgetNote = forgetNote;
        return true;
    }
    std::optional<KnownModule> waiting;
    ctx.onGui([&] { waiting = waitingInBootLoader(target); });
    if (waiting) {
        known = *waiting;
        settings.bootMode = true;
        settings.forgetNote = forgetNote;
        ModuleFacts facts;
        facts.deviceClass = known.deviceClass;
        facts.release = known.release;
        // A note made without a check (flash-all checks no class 3 module) has no text to refuse a file by.
        if (known.deviceText && needsHeaderCheck(facts, flashAll) && !headerMatches(file, *known.deviceText, true)) {
            view.message(texts::kWrongFile, false);
            return false;
        }
        return true;
    }
    // The module whose identifier is the target decides kind, release and device text.
    ModuleFacts facts;
    ctx.onGui([&] { facts = findClassicModule(target, true); });
    known.deviceClass = facts.deviceClass;
    known.release = facts.release;
    if (!needsHeaderCheck(facts, flashAll))
        return true;
    ctx.onGui([&] {
        if (facts.object) {
            uint16_t id = 0;
            CanMsg scratch{};
            facts.object->DrainStatusFrames(nullptr, id, scratch);
        }
    });
    known.deviceText = GetDeviceText(ctx, target);
    if (!headerMatches(file, *known.deviceText, true)) {
        view.message(texts::kWrongFile, false);
        return false;
    }
    return true;
}

void settleWaiting(const RunContext &ctx, uint16_t target, bool reachedLoader, bool loaded, const KnownModule &known)
{
    if (!reachedLoader && !loaded)
        return;
    ctx.onGui([&] {
        if (loaded)
            forgetWaitingInBootLoader(target);
        else
            noteWaitingInBootLoader(target, known);
    });
}

std::optional<SRecordFile> loadFirmwareFile(const QString &path, QString *reason, std::string *content,
                                            bool anyTermination)
{
    // Only a regular file of a firmware's size is read: a device node or a pipe picked under "all files"
    // may never end (or block the open), and a huge file would exhaust the memory of the worker that
    // reads it whole.
    const QFileInfo info(path);
    if (!path.isEmpty() && info.exists() && !info.isFile()) {
        if (reason) *reason = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    if (info.size() > kMaxFirmwareFileBytes) {
        if (reason) *reason = QStringLiteral("larger than %1 MB").arg(kMaxFirmwareFileBytes >> 20);
        return std::nullopt;
    }
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        if (reason) *reason = QStringLiteral("cannot be opened");
        return std::nullopt;
    }
    // A file that grew since it was looked at is read no further than the limit.
    const QByteArray bytes = f.read(kMaxFirmwareFileBytes + 1);
    if (bytes.size() > kMaxFirmwareFileBytes) {
        if (reason) *reason = QStringLiteral("larger than %1 MB").arg(kMaxFirmwareFileBytes >> 20);
        return std::nullopt;
    }
    SRecordFile file = SRecordFile::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!file.ok()) {
        if (reason) *reason = QString::fromStdString(file.error());
        return std::nullopt;
    }
    if (anyTermination ? !file.hasTermination() : !file.hasEnd()) {
        if (reason) *reason = anyTermination ? QStringLiteral("no termination record") : QStringLiteral("no S9 record");
        return std::nullopt;
    }
    if (content)
        content->assign(bytes.constData(), size_t(bytes.size()));
    return file;
}

namespace {

// Ready polls without a word of the boot loader after which the target is asked from its application.
constexpr int kSilentPolls = 3;

// Whether a status can answer the erase command or a record (kProgram); 0 is no answer (a time-out).
bool isAnswerTo(uint8_t command, uint8_t status)
{
    using namespace boot;
    if (status == 0)
        return true;
    if (command == kErase)
        return status == kNotErased || status == kErased || status == kFault;
    return status == kAccepted || status == kNotProgrammed || status == kProgrammed || status == kFault;
}

// A ready wait: up to polls polls, each after its pause; true on an answer in `until`.
bool readyWait(BootChannel &ch, BootState &st, const SequenceView &view, int polls, int pauseMs, const QString &first,
               const QString &later, std::initializer_list<uint8_t> until)
{
    for (int i = 0; i < polls; ++i) {
        view.message(i == 0 ? first : later, false);
        ch.context().wait(pauseMs, ch.protocol().waits);
        st.awaitAnswer = 1;
        ch.SendBootByte(boot::kReadyPoll);
        if (ch.stateUnknown())
            return false;
        for (uint8_t a : until)
            if (st.answer == a)
                return true;
    }
    return false;
}

}  // namespace

Outcome programModule(BootChannel &ch, BootState &st, const SRecordFile &file, const SequenceView &view,
                      const SequenceSettings &settings, bool &inBootLoader)
{
    const RunContext &ctx = ch.context();
    const BootProtocol &p = ch.protocol();
    auto unknown = [&] {
        view.message(settings.unitCommands ? texts::kUnitStateUnknown : texts::kStateUnknown, true);
        return Outcome::Unknown;
    };
    bool timedOut = false;
    ch.onTimeOut = [&] {
        timedOut = true;
        view.message(texts::kTimeOut, false);
    };

    // Entry.
    ctx.wait(1000, p.waits);
    if (settings.unitCommands) {
        ctx.checkCancel();
        SendUnitNmt(ctx, ch.target(), 0x10);
        ctx.wait(2, WaitKind::CanDelay);
        // Nothing that queued up before the entry (announcements, an answer left from an earlier run) is
        // taken for the unit's fault frame or for an answer of this run.
        ch.discardPending();
    }
    if (!settings.bootMode)
        ch.EnterBootLoader();
    // A classic module sent the entry counts as waiting in its boot loader once the loader answered (or,
    // cancelled before, when its application does not answer); the crate unit from the entry on.
    inBootLoader = settings.bootMode || settings.unitCommands;
    ctx.wait(p.pauseAfterEntryMs, p.waits);
    if (settings.unitCommands) {
        uint16_t id;
        CanMsg msg;
        if (ch.readPendingOfTarget(id, msg) && msg.data[1] == boot::kFault) {
            view.message(texts::kNoVfp, true);
            ctx.wait(2000, p.waits);
            return Outcome::Failed;
        }
    }

    // First ready wait, erase, second ready wait. A target whose boot loader answers none of its first
    // polls is not polled on for minutes: the classic module is asked from its application. Unanswered,
    // it waits in a boot loader deaf to the poll (a stream it kept), which only a power cycle restarts.
    // Answered, it runs its application: one noted as waiting or handed over by the start-up never
    // waited (a note goes, and the entry follows); one sent the entry in this run ignored it. The crate
    // unit has no such read: it is asked to be switched off and on.
    bool entrySent = !settings.bootMode;
    int silentPolls = 0;
    bool ready = false;  // answer 0x01 or 0x06
    try {
        for (int i = 0; i < 1000 && !ready; ++i) {
            timedOut = false;
            view.message(i == 0 ? texts::kReady1 : texts::kNotReady1, false);
            ctx.wait(10, p.waits);
            st.awaitAnswer = 1;
            ch.SendBootByte(boot::kReadyPoll);
            if (ch.stateUnknown())
                return unknown();
            if (ch.reachedLoader())
                inBootLoader = true;
            ready = !timedOut && (st.answer == boot::kReady || st.answer == boot::kFault);
            if (ready || ch.reachedLoader() || ++silentPolls < kSilentPolls)
                continue;
            silentPolls = 0;
            if (settings.unitCommands) {
                view.message(texts::kUnitDeaf, true);
                return Outcome::Unreached;
            }
            if (!readDeviceText(ctx, ch.target())) {
                view.message(texts::kDeafInLoader, true);
                return Outcome::Unreached;
            }
            if (entrySent) {
                inBootLoader = false;
                view.message(texts::kEntryUnheeded, true);
                return Outcome::Unreached;
            }
            if (settings.forgetNote)
                settings.forgetNote();
            ctx.wait(1000, p.waits);
            ch.EnterBootLoader();
            entrySent = true;
            inBootLoader = false;
            ctx.wait(p.pauseAfterEntryMs, p.waits);
        }
    } catch (const RunCancelled &) {
        // Cancelled before the boot loader said a word: the module waits there unless its application
        // answers.
        if (!inBootLoader && entrySent)
            inBootLoader = !readDeviceText(ctx, ch.target());
        throw;
    }
    if (!ready)
        return timedOut && st.answer == 0 ? Outcome::TimedOut : Outcome::Failed;
    if (st.answer == boot::kFault) {
        view.message(texts::kNoVfp, true);
        ctx.wait(2000, p.waits);
        return Outcome::Failed;
    }
    view.message(texts::kErasing, true);
    st.longDelay = 1;
    st.awaitAnswer = 1;
    ch.SendBootByte(boot::kErase);
    // A status that no erase answers (a ready poll's 0x01, a record's 0x2A) is another byte's answer.
    if (ch.stateUnknown() || !isAnswerTo(boot::kErase, st.answer))
        return unknown();
    switch (st.answer) {
    case boot::kNotErased: view.message(texts::kNotErased, true); break;
    case boot::kErased: view.message(texts::kErased, true); break;
    case boot::kFault: view.message(texts::kNoVfpErase, true); break;
    default: break;
    }
    ctx.wait(2000, p.waits);
    if (st.answer != boot::kErased)
        return Outcome::Failed;
    st.longDelay = 0;
    if (!readyWait(ch, st, view, 10, 1000, texts::kReady2, texts::kNotReady2, {boot::kReady}))
        return ch.stateUnknown() ? unknown() : Outcome::Failed;

    // Programming start and the stream, one frame per character; line ends are never sent.
    view.progressMax(int(file.pieceCount()));
    st.awaitAnswer = 0;
    ch.SendBootByte(boot::kProgram);
    for (const SRecord &r : file.records()) {
        timedOut = false;
        const bool end = r.isEnd();
        for (size_t pos = 0; pos < r.text.size(); ++pos) {
            const uint8_t c = uint8_t(r.text[pos]);
            st.awaitAnswer = int(pos) == r.lastPosition ? 1 : 0;
            ch.SendBootByte(c);
            view.data(c);
            if (pos == 3)
                view.length(r.lastPosition);
            if (pos == 7)
                view.address(QString::fromStdString(r.addressText));
        }
        if (end) {
            inBootLoader = false;
            // The last verdict is acted on only once no answer owed for an earlier byte can still come.
            ch.settleOwedAnswers(false);
        }
        if (ch.stateUnknown() || !isAnswerTo(boot::kProgram, st.answer))
            return unknown();
        switch (st.answer) {
        case boot::kNotProgrammed:
            view.message(texts::kNotProgrammed, true);
            return Outcome::Failed;
        case boot::kProgrammed:
            if (settings.onProgrammed)
                settings.onProgrammed();
            return Outcome::Programmed;
        case boot::kFault:
            view.message(texts::kNoVfp, true);
            return Outcome::Failed;
        case boot::kAccepted:
            view.progressStep();
            if (settings.onAccepted)
                settings.onAccepted(r);
            break;
        default: break;
        }
        if (timedOut)
            return Outcome::TimedOut;
        if (end)
            return Outcome::EndReached;
    }
    return Outcome::Failed;
}

}  // namespace hvcontrol::firmware
