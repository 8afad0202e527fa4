// Module look-up by display name.
#include "modulelookup.h"

namespace hvcontrol {

namespace {
// Keeps one look-up for the whole program, built empty on first use; setting replaces it, and
// finding returns null while it is empty.
ModuleLookup &installed()
{
    static ModuleLookup lookup;
    return lookup;
}
}  // namespace

void setModuleLookup(ModuleLookup lookup) { installed() = std::move(lookup); }

access::CommandObject *findModuleByName(const QString &name)
{
    const ModuleLookup &lookup = installed();
    return lookup ? lookup(name) : nullptr;
}

}  // namespace hvcontrol
