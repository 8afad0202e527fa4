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

std::vector<ModuleFamily> buildFamilies()
{
    std::vector<ModuleFamily> rows;
    // Classic families: the announcement's status is kept; named without bus reads but class 7.
    auto classic = [&](std::vector<uint8_t> classes, CommandKind kind, W window) -> ModuleFamily & {
        ModuleFamily &f = rows.emplace_back();
        f.deviceClasses = std::move(classes);
        f.kind = kind;
        f.prefix = "ZXR ";
        f.keepsLogOnStatus = true;
        f.window = window;
        f.open = OpenMode::Classic;
        f.safetyLabel = true;
        return f;
    };
    classic({0}, CommandKind::Modul16Std, W::HV638xxx).mapRule = MapRule::Classic16;
    rows.back().refreshWorker = true;
    classic({1, 2}, CommandKind::Modul24SHP, W::HV639xxx);
    classic({3}, CommandKind::Modul24SHP, W::HV639xx3);
    classic({6}, CommandKind::Modul8Std, W::HV650xxx);
    {
        ModuleFamily &f = classic({7}, CommandKind::Modul244SHP, W::HV658xxx);
        f.prefixRule = PrefixRule::ByNominal;
        f.lowPrefix = "RXV ";
        f.mixedPrefix = "TXW ";
        f.refreshWorker = true;
    }
    {
        ModuleFamily &f = classic({4, 5, 8, 254}, CommandKind::ModulIOStd, W::HV613xxx);
        f.prefix = "BXJ ";
        f.mapRule = MapRule::IoCard;
        f.open = OpenMode::Plain;
        f.safetyLabel = false;
    }

    // Two-channel NIM families: no safety-loop text; the high-precision class keeps no log-on status
    // and is logged on and off on the identifier as announced.
    auto nim = [&](uint8_t cls, CommandKind kind, const char *prefix) {
        ModuleFamily &f = rows.emplace_back();
        f.deviceClasses = {cls};
        f.kind = kind;
        f.prefix = prefix;
        f.keepsLogOnStatus = kind == CommandKind::NIM2Std;
        f.mapRule = MapRule::Nim;
        f.window = kind == CommandKind::NIM2Std ? W::HV720xxx : W::HV736xxx;
        f.open = OpenMode::Plain;
        f.identifier = kind == CommandKind::NIM2HP ? IdentifierUse::AsAnnounced : IdentifierUse::BitZeroCleared;
    };
    nim(10, CommandKind::NIM2Std, "NIM ");
    nim(13, CommandKind::NIM2Std, "ZXR ");
    nim(11, CommandKind::NIM2HP, "NIM ");
    nim(12, CommandKind::NIM2HP, "YXD ");

    // Object-set families: logged on before any naming read; their status is not polled.
    auto objectSet = [&](std::vector<uint8_t> classes, const char *prefix, std::optional<W> window,
                         OpenMode open) -> ModuleFamily & {
        ModuleFamily &f = rows.emplace_back();
        f.deviceClasses = std::move(classes);
        f.kind = CommandKind::Mod24f;
        f.prefix = prefix;
        f.logOnBeforeNaming = true;
        f.mapRule = MapRule::ObjectSet;
        f.mapAlwaysReads = true;
        f.window = window;
        f.open = open;
        f.polledStatus = false;
        return f;
    };
    objectSet({20}, "KQF ", W::HV690xxx, OpenMode::ObjectSet).waitsForLogOnMode = true;
    objectSet({21}, "FQW ", W::HV638xxxf, OpenMode::Object16).prefixRule = PrefixRule::FixedAfterSurvey;
    objectSet({22}, "JXM ", std::nullopt, OpenMode::None);
    objectSet({23}, "JXM ", W::HV690xxx, OpenMode::ObjectSet);
    // Device classes 24 and 25 differ only in that Enter leaves class 24 alone.
    for (uint8_t cls : {24, 25}) {
        ModuleFamily &f = objectSet({cls}, "ZXT ", W::HV690xxx, OpenMode::ObjectSet);
        f.prefixRule = PrefixRule::ByNominal;
        f.lowPrefix = "RQZ ";
        f.mixedPrefix = "TQG ";
        f.opensOnEnter = cls != 24;
    }
    return rows;
}

// ---- per command class ----

template <class T>
T &as(CommandObject &o)
{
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
    CommandKindOps ops{};
    ops.create = []() -> CommandObject * { return new T; };
    ops.typedObject = [](CommandObject *o) -> void * { return static_cast<T *>(o); };
    ops.readStatus = [](CommandObject &o) -> uint16_t { return as<T>(o).GetGeneralStatus(); };
    ops.keptStatus = [](const CommandObject &o) -> uint16_t {
        if constexpr (requires(const T &t) { t.cachedModuleStatus(); })
            return as<T>(o).cachedModuleStatus();
        else
            return o.GetCachedStatus();
    };
    ops.readRelease = [](CommandObject &o) { return QString::fromLatin1(as<T>(o).GetDeviceInfo().release); };
    ops.keptRelease = [](const CommandObject &o) {
        if constexpr (requires(const T &t) { t.keptDeviceInfo(); })
            return QString::fromLatin1(as<T>(o).keptDeviceInfo().release);
        else
            return QString();
    };
    ops.switchOff = [](CommandObject &o) {
        T &t = as<T>(o);
        if constexpr (requires { t.StartVoltageChange(); }) {
            // The two-channel modules have no channel-on mask: both channels ramp to zero.
            using Value = std::remove_cvref_t<decltype(t.GetVoltageSet())>;
            for (uint8_t ch : {1, 2}) {
                t.SetChannel(ch);
                t.SetVoltage(Value{});
                t.StartVoltageChange();
            }
        } else {
            t.SetChannelOnMask(0);
        }
    };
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
    static const std::vector<ModuleFamily> rows = buildFamilies();
    return rows;
}

const ModuleFamily &moduleFamily(uint8_t deviceClass)
{
    static const ModuleFamily none;
    for (const ModuleFamily &f : moduleFamilies())
        if (std::find(f.deviceClasses.begin(), f.deviceClasses.end(), deviceClass) != f.deviceClasses.end())
            return f;
    return none;
}

std::vector<const ModuleFamily *> familiesOfWindow(ModuleWindowId window)
{
    std::vector<const ModuleFamily *> out;
    for (const ModuleFamily &f : moduleFamilies())
        if (f.window == window)
            out.push_back(&f);
    return out;
}

QString displayName(const char *prefix, uint16_t identifier)
{
    return QString::fromLatin1(prefix) + QStringLiteral("%1").arg(moduleAddress(identifier), 2, 10, QLatin1Char('0'));
}

bool moduleGood(MapRule rule, uint16_t status, double release, bool busRead)
{
    const unsigned s = status & 0xFF;
    switch (rule) {
    case MapRule::Classic16: return release < 3.0 ? (s & 0x05) == 0x05 : (s & 0x65) == 0x65;
    case MapRule::Classic: return (s & 0x25) == 0x25;
    case MapRule::IoCard: return ((s | 0x04) & 0x25) == 0x25;
    case MapRule::ObjectSet: return ((status >> 8) & 0x25) == 0x25;
    case MapRule::Nim: return busRead ? (status & 0x8080) == 0 : (s & 0x25) == 0x25;
    }
    return false;
}

double releaseNumber(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("(\\d+(?:\\.\\d+)?)"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

const CommandKindOps &commandKindOps(CommandKind kind)
{
    static const CommandKindOps ops[] = {
        {},  // None
        opsOf<THVModul8Std>(),  opsOf<THVModul16Std>(), opsOf<THVModul24SHP>(), opsOf<THVModul244SHP>(),
        opsOf<THVMod24f>(),     opsOf<THVModulIOStd>(), opsOf<THVNIM2Std>(),    opsOf<THVNIM2HP>(),
    };
    return ops[size_t(kind)];
}

}  // namespace hvcontrol::access
