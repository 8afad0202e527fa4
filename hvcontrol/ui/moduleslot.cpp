// Module slots and the removal notice.
#include "moduleslot.h"

#include "ui/logging.h"

#include <algorithm>
#include <vector>

namespace hvcontrol {

namespace {
std::vector<ModuleSlot *> &liveSlots()
{
    static std::vector<ModuleSlot *> all;
    return all;
}
}  // namespace

ModuleSlot::ModuleSlot() { liveSlots().push_back(this); }

ModuleSlot::~ModuleSlot()
{
    auto &all = liveSlots();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void moduleRemoved(access::CommandObject *object)
{
    if (!object)
        return;
    // A hook may open a box (a nested loop) or delete a dialog: walk a copy and skip slots gone meanwhile.
    const std::vector<ModuleSlot *> snapshot = liveSlots();
    int emptied = 0;
    for (ModuleSlot *slot : snapshot) {
        const auto &all = liveSlots();
        if (std::find(all.begin(), all.end(), slot) == all.end() || slot->m_object != object)
            continue;
        slot->m_object = nullptr;
        ++emptied;
        if (slot->onCleared)
            slot->onCleared();
    }
    qCDebug(lcUi) << "module left the list; windows and dialogs that showed it:" << emptied;
}

}  // namespace hvcontrol
