// The family table and what differs per command class.
#include "families.h"

#include "mod24f.h"
#include "modul16std.h"
#include "modul244shp.h"
#include "modul24shp.h"
#include "modul8std.h"
#include "modulio.h"
#include "nim2hp.h"
#include "nim2std.h"

#include <QRegularExpression>
#include <algorithm>

namespace hvcontrol::access {

namespace {

using W = ModuleWindowId;
using K = CommandKind;
using P = PrefixRule;
using M = MapRule;
using O = OpenMode;

// Fields left out keep the defaults of ModuleFamily: fixed prefix, logged on after naming, the classic
// map rule, opened by Enter as by a click, status polled, bit 0 of the identifier cleared, no worker.
std::vector<ModuleFamily> buildFamilies()
{
    // Designated initialisers must follow the declaration order of ModuleFamily, so a new field in
    // a row goes where the struct has it. A device class belongs in one row only, since the lookup
    // takes the first row that lists it. Rows may share a window: classes 10 and 13 both use
    // HV720xxx and differ only in prefix.
    return {
        // Classic families: the announcement's status is kept; the window's safety-loop label follows it.
        {.deviceClasses = {0}, .kind = K::Modul16Std, .prefix = "ZXR ", .keepsLogOnStatus = true,
         .mapRule = M::Classic16, .window = W::HV638xxx, .open = O::Classic, .safetyLabel = true,
         .refreshWorker = true},
        {.deviceClasses = {1, 2}, .kind = K::Modul24SHP, .prefix = "ZXR ", .keepsLogOnStatus = true,
         .window = W::HV639xxx, .open = O::Classic, .safetyLabel = true},
        {.deviceClasses = {3}, .kind = K::Modul24SHP, .prefix = "ZXR ", .keepsLogOnStatus = true,
         .window = W::HV639xx3, .open = O::Classic, .safetyLabel = true},
        {.deviceClasses = {6}, .kind = K::Modul8Std, .prefix = "ZXR ", .keepsLogOnStatus = true,
         .window = W::HV650xxx, .open = O::Classic, .safetyLabel = true},
        {.deviceClasses = {7}, .kind = K::Modul244SHP, .prefix = "ZXR ", .prefixRule = P::ByNominal,
         .lowPrefix = "RXV ", .mixedPrefix = "TXW ", .keepsLogOnStatus = true, .window = W::HV658xxx,
         .open = O::Classic, .safetyLabel = true, .refreshWorker = true},
        {.deviceClasses = {4, 5, 8, 254}, .kind = K::ModulIOStd, .prefix = "BXJ ", .keepsLogOnStatus = true,
         .mapRule = M::IoCard, .window = W::HV613xxx, .open = O::Plain},

        // Two-channel NIM families; the high-precision ones keep no log-on status and are logged on and
        // off on the identifier as announced.
        {.deviceClasses = {10}, .kind = K::NIM2Std, .prefix = "NIM ", .keepsLogOnStatus = true, .mapRule = M::Nim,
         .window = W::HV720xxx, .open = O::Plain},
        {.deviceClasses = {13}, .kind = K::NIM2Std, .prefix = "ZXR ", .keepsLogOnStatus = true, .mapRule = M::Nim,
         .window = W::HV720xxx, .open = O::Plain},
        {.deviceClasses = {11}, .kind = K::NIM2HP, .prefix = "NIM ", .mapRule = M::Nim, .window = W::HV736xxx,
         .open = O::Plain, .identifier = IdentifierUse::AsAnnounced},
        {.deviceClasses = {12}, .kind = K::NIM2HP, .prefix = "YXD ", .mapRule = M::Nim, .window = W::HV736xxx,
         .open = O::Plain, .identifier = IdentifierUse::AsAnnounced},

        // Object-set families: logged on before any naming read; the map reads their status word at
        // every paint, the general-status poll never.
        {.deviceClasses = {20}, .kind = K::Mod24f, .prefix = "KQF ", .logOnBeforeNaming = true,
         .waitsForLogOnMode = true, .mapRule = M::ObjectSet, .mapAlwaysReads = true, .window = W::HV690xxx,
         .open = O::ObjectSet, .polledStatus = false},
        {.deviceClasses = {21}, .kind = K::Mod24f, .prefix = "FQW ", .prefixRule = P::FixedAfterSurvey,
         .logOnBeforeNaming = true, .mapRule = M::ObjectSet, .mapAlwaysReads = true, .window = W::HV638xxxf,
         .open = O::Object16, .polledStatus = false},
        {.deviceClasses = {22}, .kind = K::Mod24f, .prefix = "JXM ", .logOnBeforeNaming = true,
         .mapRule = M::ObjectSet, .mapAlwaysReads = true, .window = std::nullopt, .open = O::None,
         .polledStatus = false},
        {.deviceClasses = {23}, .kind = K::Mod24f, .prefix = "JXM ", .logOnBeforeNaming = true,
         .mapRule = M::ObjectSet, .mapAlwaysReads = true, .window = W::HV690xxx, .open = O::ObjectSet,
         .polledStatus = false},
        {.deviceClasses = {24}, .kind = K::Mod24f, .prefix = "ZXT ", .prefixRule = P::ByNominal,
         .lowPrefix = "RQZ ", .mixedPrefix = "TQG ", .logOnBeforeNaming = true, .mapRule = M::ObjectSet,
         .mapAlwaysReads = true, .window = W::HV690xxx, .open = O::ObjectSet, .opensOnEnter = false,
         .polledStatus = false},
        {.deviceClasses = {25}, .kind = K::Mod24f, .prefix = "ZXT ", .prefixRule = P::ByNominal,
         .lowPrefix = "RQZ ", .mixedPrefix = "TQG ", .logOnBeforeNaming = true, .mapRule = M::ObjectSet,
         .mapAlwaysReads = true, .window = W::HV690xxx, .open = O::ObjectSet, .polledStatus = false},
    };
}

// ---- per command class ----

template <class T>
T &as(CommandObject &o)
{
    // Unchecked downcast: the object must have been created by the ops entry of the same kind,
    // otherwise this is undefined behaviour.
    return static_cast<T &>(o);
}
template <class T>
const T &as(const CommandObject &o)
{
    return static_cast<const T &>(o);
}

template <class T>
CommandKindOps opsOf()
{
    // The value-initialised struct starts with null pointers, so an operation not assigned below
    // stays null. The lambdas capture nothing, which lets them convert to the plain function
    // pointers of CommandKindOps.
    CommandKindOps ops{};
    ops.create = []() -> CommandObject * { return new T; };
    // The cast to T comes before the conversion to void, so whoever receives the pointer must cast
    // it back to exactly T and not to CommandObject.
    ops.typedObject = [](CommandObject *o) -> void * { return static_cast<T *>(o); };
    ops.readStatus = [](CommandObject &o) -> uint16_t { return as<T>(o).GetGeneralStatus(); };
    ops.keptStatus = [](const CommandObject &o, bool keptAtLogOn) -> std::optional<KeptStatus> {
        // The branch is chosen at compile time by which methods T has. Renaming cachedModuleStatus
        // or answeredStatusWord in a command class would still compile here but silently move that
        // class to another branch.
        if constexpr (requires(const T &t) { t.cachedModuleStatus(); }) {
            return KeptStatus{as<T>(o).cachedModuleStatus(), true};
        } else if constexpr (requires(const T &t) { t.answeredStatusWord(); }) {
            // A two-channel module: the status word it answered last; else, until a status read went out, the
            // byte of its announcement; nothing while it reported neither (a high-precision module keeps no
            // announcement byte). A failed read is no status: whether the module answers is its health's.
            const T &t = as<T>(o);
            // An answered word comes first, even when the announcement's byte is also kept, and
            // the true flag makes moduleGood apply its word test instead of the byte test.
            if (const std::optional<uint16_t> word = t.answeredStatusWord())
                return KeptStatus{*word, true};
            // Once a status read has been sent, the announcement's byte no longer counts, so a
            // module that was asked and never answered yields nothing rather than its old log-on
            // state.
            if (keptAtLogOn && !t.statusAsked())
                return KeptStatus{o.GetCachedStatus(), false};
            return std::nullopt;
        } else {
            return KeptStatus{o.GetCachedStatus(), false};
        }
    };
    ops.readRelease = [](CommandObject &o) { return QString::fromLatin1(as<T>(o).GetDeviceInfo().release); };
    ops.keptRelease = [](const CommandObject &o) {
        // A class that keeps no device information gives an empty text, which releaseNumber turns
        // into 0; Classic16 would then judge it by the mask for releases below 3.0.
        if constexpr (requires(const T &t) { t.keptDeviceInfo(); })
            return QString::fromLatin1(as<T>(o).keptDeviceInfo().release);
        else
            return QString();
    };
    ops.switchOff = [](CommandObject &o) {
        T &t = as<T>(o);
        // The setters' results are not looked at here, so success is judged by whether the
        // refused-send counter moved. That shows only that the frames went out, not that the
        // module obeyed; channelsOn reads that back.
        const unsigned refused = o.refusedSends();
        if constexpr (requires { t.StartVoltageChange(); }) {
            // The two-channel modules have no channel-on mask: both channels ramp to zero.
            using Value = std::remove_cvref_t<decltype(t.GetVoltageSet())>;
            // Channels count from 1 here but from 0 in the survey. SetChannel has to come first
            // because the calls after it act on the selected channel, and channel 2 stays selected
            // afterwards.
            for (uint8_t ch : {1, 2}) {
                t.SetChannel(ch);
                t.SetVoltage(Value{});
                t.StartVoltageChange();
            }
        } else {
            t.SetChannelOnMask(0);
        }
        return o.refusedSends() == refused;
    };
    ops.channelsOn = [](CommandObject &o) -> std::optional<bool> {
        T &t = as<T>(o);
        bool on = false;
        if constexpr (requires { t.StartVoltageChange(); }) {
            for (uint8_t ch : {1, 2}) {
                t.SetChannel(ch);
                const auto set = t.GetVoltageSet();
                // One unanswered channel makes the whole result unknown, even if channel 1 already
                // showed a set voltage. Only set values are read, so a channel still ramping down
                // to zero counts as off.
                if (set.state != kStateValid)
                    return std::nullopt;
                on = on || set.value != 0;
            }
        } else {
            // The mask is a bare number that cannot carry a failure, so a zero counts as "all off"
            // only if no read went unanswered meanwhile and the last transfer completed.
            const unsigned unanswered = o.unansweredReads();
            on = t.GetChannelOnMask() != 0;
            if (o.unansweredReads() != unanswered || o.transferState() != TransferDone)
                return std::nullopt;
        }
        return on;
    };
    // Only classes that offer both module and channel nominal values get a survey, under either
    // name of the channel call. For the others the pointer stays null and must be tested before
    // use.
    if constexpr (requires(T &t) { t.GetNominalValues(); t.GetChannelNominalVoltage(); } ||
                  requires(T &t) { t.GetNominalValues(); t.GetChannelNominal(); }) {
        ops.survey = [](CommandObject &o) {
            T &t = as<T>(o);
            CommandKindOps::Survey s;
            s.voltage = t.GetNominalValues().voltage;
            // The device information is read again before each channel.
            for (uint8_t ch = 0; ch < t.GetDeviceInfo().channels; ++ch) {
                t.SetChannel(ch);
                if constexpr (requires { t.GetChannelNominalVoltage(); }) {
                    // One differing channel is enough: with a module nominal of 3000 and a channel
                    // at 2000, mixed becomes true and later equal channels do not reset it.
                    if (t.GetChannelNominalVoltage().voltage != float(s.voltage))
                        s.mixed = true;
                } else if (t.GetChannelNominal().voltage != s.voltage) {
                    s.mixed = true;
                }
            }
            return s;
        };
    }
    return ops;
}

}  // namespace

const std::vector<ModuleFamily> &moduleFamilies()
{
    // Built once on the first call and never changed, so references to rows stay valid while the
    // program runs.
    static const std::vector<ModuleFamily> rows = buildFamilies();
    return rows;
}

const ModuleFamily &moduleFamily(uint8_t deviceClass)
{
    // Static because a reference to it is returned; its defaults are kind None and an empty
    // prefix.
    static const ModuleFamily none;
    for (const ModuleFamily &f : moduleFamilies())
        if (std::find(f.deviceClasses.begin(), f.deviceClasses.end(), deviceClass) != f.deviceClasses.end())
            return f;
    return none;
}

QString displayName(const char *prefix, uint16_t identifier)
{
    // The width of 2 pads with zeros: identifier 0x228 shifted right by 3 is 69, masked with 0x3F
    // is 5, so "ZXR " gives "ZXR 05". The mask limits the address to 63, so two digits always
    // suffice.
    return QString::fromLatin1(prefix) + QStringLiteral("%1").arg(moduleAddress(identifier), 2, 10, QLatin1Char('0'));
}

bool moduleGood(MapRule rule, uint16_t status, double release, bool statusWord)
{
    const unsigned s = status & 0xFF;
    switch (rule) {
    // A status of 0x25 is good at release 2.5 but not at 3.1, where bit 6 must be set too.
    case MapRule::Classic16: return release < 3.0 ? (s & 0x05) == 0x05 : (s & 0x65) == 0x65;
    case MapRule::Classic: return (s & 0x25) == 0x25;
    // Bit 2 is forced on before the test, so 0x21 passes here although Classic would reject it.
    case MapRule::IoCard: return ((s | 0x04) & 0x25) == 0x25;
    // Only the high byte counts: 0x2500 is good, 0x0025 is not.
    case MapRule::ObjectSet: return ((status >> 8) & 0x25) == 0x25;
    // The two forms work in opposite senses: in the word, bits 15 and 7 must be clear, so 0 is
    // good; in the byte, bits must be set, so 0 is bad. A wrong statusWord flag can therefore
    // reverse the verdict.
    case MapRule::Nim: return statusWord ? (status & 0x8080) == 0 : (s & 0x25) == 0x25;
    }
    return false;
}

double releaseNumber(const QString &text)
{
    // The pattern is not anchored, so the first number anywhere in the text counts. It is read as
    // a decimal fraction: "3.10" becomes 3.1, which is less than 3.9.
    static const QRegularExpression re(QStringLiteral("(\\d+(?:\\.\\d+)?)"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

const CommandKindOps &commandKindOps(CommandKind kind)
{
    // The entries must stand in the order of CommandKind, because the kind is the index. The
    // assertion below checks only their number, so two swapped entries would still compile and
    // cast objects to the wrong class. The entry for None holds null pointers only, so callers
    // must rule that kind out before calling through it.
    static const CommandKindOps ops[] = {
        {},  // None
        opsOf<THVModul8Std>(),  opsOf<THVModul16Std>(), opsOf<THVModul24SHP>(), opsOf<THVModul244SHP>(),
        opsOf<THVMod24f>(),     opsOf<THVModulIOStd>(), opsOf<THVNIM2Std>(),    opsOf<THVNIM2HP>(),
    };
    static_assert(std::size(ops) == kCommandKinds);
    return ops[size_t(kind)];
}

}  // namespace hvcontrol::access
