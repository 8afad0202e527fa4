// Window keys to the module window globals.
#include "windowroute.h"

#include "ui/modulewindow.h"

#include "windows/hvviset16ch.h"
#include "windows/hvviset8ch.h"
#include "windows/hvviset8chf.h"
#include "windows/hvvset16ch.h"
#include "windows/hvvset16chflt.h"
#include "windows/hvvset2chhp.h"
#include "windows/hvvset2chstd.h"
#include "windows/hvvset8ch.h"
#include "windows/hvvset8chm.h"
#include "windows/vmecanhviset12ch.h"

#include <type_traits>

namespace hvcontrol {

namespace {

template <class Window>
WindowRoute routeOf(Window *w)
{
    WindowRoute r;
    if (!w)
        return r;
    r.window = w;
    using Module = std::remove_pointer_t<decltype(w->GetModule())>;
    r.setModule = [w](void *object) { w->SetModule(static_cast<Module *>(object)); };
    if constexpr (requires { w->SetModuleList(nullptr); })
        r.setModuleList = [w](TCANComunicator *list) { w->SetModuleList(list); };
    return r;
}

}  // namespace

WindowRoute windowRoute(access::ModuleWindowId id)
{
    using W = access::ModuleWindowId;
    switch (id) {
    case W::HV638xxx: return routeOf(HV638xxx);
    case W::HV639xxx: return routeOf(HV639xxx);
    case W::HV639xx3: return routeOf(HV639xx3);
    case W::HV650xxx: return routeOf(HV650xxx);
    case W::HV658xxx: return routeOf(HV658xxx);
    case W::HV613xxx: return routeOf(HV613xxx);
    case W::HV720xxx: return routeOf(HV720xxx);
    case W::HV736xxx: return routeOf(HV736xxx);
    case W::HV690xxx: return routeOf(HV690xxx);
    case W::HV638xxxf: return routeOf(HV638xxxf);
    case W::Count: break;
    }
    return {};
}

}  // namespace hvcontrol
