// Module slots and the removal notice.
#include "moduleslot.h"

#include <algorithm>
#include <vector>

namespace hvcontrol {

namespace {
std::vector<ModuleSlot *> &slots()
{
    static std::vector<ModuleSlot *> all;
    return all;
}
}  // namespace

ModuleSlot::ModuleSlot() { slots().push_back(this); }

ModuleSlot::~ModuleSlot()
{
    auto &all = slots();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void moduleRemoved(access::CommandObject *object)
{
    if (!object)
        return;
    // A hook may open a box (a nested loop) or delete a dialog: walk a copy and skip slots gone meanwhile.
    const std::vector<ModuleSlot *> snapshot = slots();
    for (ModuleSlot *slot : snapshot) {
        const auto &all = slots();
        if (std::find(all.begin(), all.end(), slot) == all.end() || slot->m_object != object)
            continue;
        slot->m_object = nullptr;
        if (slot->onCleared)
            slot->onCleared();
    }
}

}  // namespace hvcontrol
