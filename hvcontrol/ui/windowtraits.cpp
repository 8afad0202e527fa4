// The module window table.
#include "windowtraits.h"

#include "access/families.h"

#include <array>
#include <cstdlib>

namespace hvcontrol {

namespace {

using access::ModuleWindowId;

// Captions are the windows' own. Without CFG/Scr.cfg every window opens at top 1, left 1. Value widths
// are in bits (32: the object set's floating-point values); intervals in milliseconds.
// clang-format off
constexpr std::array<ModuleWindowTraits, size_t(ModuleWindowId::Count)> kWindows = {{
    // id, object name, caption,
    // Scr.cfg pair, designed top, left, channels, voltage and current bits, active and inactive interval
    {ModuleWindowId::HV638xxx, "HV638xxx",  "CAN control of ovra Multi-Channel High Voltage modules",
      2, 1, 1, 16, 16, 16,  60, 300},
    {ModuleWindowId::HV639xxx, "HV639xxx",  "CAN control of ovra Multi-Channel High Voltage modules",
      3, 1, 1,  8, 24, 24, 100, 100},
    {ModuleWindowId::HV639xx3, "HV639xx3",  "CAN control of ovra Multi-Channel Multi-Voltage modules",
      4, 1, 1,  8, 24, 24, 100, 100},
    {ModuleWindowId::HV650xxx, "HV650xxx",  "CAN control of ovra Multi-Channel High Voltage modules",
      5, 1, 1,  8, 16, 16, 120, 120},
    {ModuleWindowId::HV658xxx, "HV658xxx",  "CAN control of ovra Multi-Channel High Voltage modules",
     14, 1, 1,  8, 24, 24, 120, 120},
    {ModuleWindowId::HV613xxx, "HV613xxx",  "CAN Control of ovra Multi-Channel I/O cards",
      6, 1, 1,  8, 16, 16, 125, 125},
    {ModuleWindowId::HV720xxx, "HV720xxx",  "CAN Control of ovra WXK / ZXR standard modules",
      7, 1, 1,  2, 16, 16, 100, 100},
    {ModuleWindowId::HV736xxx, "HV736xxx",  "CAN Control of ovra WXK high precision modules",
      8, 1, 1,  2, 24, 24, 100, 100},
    {ModuleWindowId::HV690xxx, "HV690xxx",  "CAN control of ovra Multi-Channel High Voltage modules",
     15, 1, 1,  8, 32, 32,  60,  60},
    {ModuleWindowId::HV638xxxf, "HV638xxxf", "CAN control of ovra Multi-Channel High Voltage modules",
     16, 1, 1, 16, 32, 32,  30, 300},
}};
// clang-format on

}  // namespace

// The worker flag comes from the family table: the window whose family refreshes from a worker does.
std::array<ModuleWindowTraits, size_t(ModuleWindowId::Count)> withWorkers()
{
    std::array<ModuleWindowTraits, size_t(ModuleWindowId::Count)> rows = kWindows;
    for (ModuleWindowTraits &t : rows)
        for (const access::ModuleFamily &f : access::moduleFamilies())
            if (f.window == t.id && f.refreshWorker)
                t.refreshWorker = true;
    return rows;
}

const ModuleWindowTraits &moduleWindowTraits(access::ModuleWindowId id)
{
    static const std::array<ModuleWindowTraits, size_t(ModuleWindowId::Count)> rows = withWorkers();
    for (const ModuleWindowTraits &t : rows)
        if (t.id == id)
            return t;
    std::abort();  // every window id has a row
}

}  // namespace hvcontrol
