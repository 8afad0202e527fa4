// The list of device families: each family adds its register function here.
#include "hvsim/families.h"

#include "hvsim/device.h"
#include "hvsim/generic.h"
#include "families/objectset.h"
#include "families/iocard.h"
#include "families/nim2.h"
#include "families/crate.h"
#include "families/classic.h"

#include <mutex>

namespace hvsim {

static void registerGenericFamily()
{
    registerDeviceFactory("generic", createGenericModule);
}

void registerBuiltinFamilies()
{
    static std::once_flag once;
    std::call_once(once, [] {
        registerGenericFamily();
        registerObjectSetFamilies();
        registerIoCards();
        registerNim2Modules();
        registerDeviceFactory("crate", createCrateUnit);
        registerClassicFamilies();
    });
}

}  // namespace hvsim
