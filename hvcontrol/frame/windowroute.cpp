// Window keys to the module windows.
#include "windowroute.h"

#include "ui/modulewindow.h"
#include "windows/hvvset16chflt.h"
#include "windows/vmecanhviset12ch.h"

namespace hvcontrol {

WindowRoute windowRoute(access::ModuleWindowId id)
{
    WindowRoute r;
    r.window = moduleWindow(id);
    // The object-set windows walk the module list themselves (group statuses, firmware hand-over).
    if (id == access::ModuleWindowId::HV690xxx && HV690xxx)
        r.setModuleList = [](TCANComunicator *list) { HV690xxx->SetModuleList(list); };
    else if (id == access::ModuleWindowId::HV638xxxf && HV638xxxf)
        r.setModuleList = [](TCANComunicator *list) { HV638xxxf->SetModuleList(list); };
    return r;
}

}  // namespace hvcontrol
