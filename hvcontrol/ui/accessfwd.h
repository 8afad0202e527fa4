// Command classes and the module list, as the windows refer to them (they never own them).
#pragma once

namespace hvcontrol::access {
class CommandObject;
class TCANComunicator;
class THVModul16Std;
class THVModul24SHP;
class THVModul8Std;
class THVModul244SHP;
class THVModulIOStd;
class THVNIM2Std;
class THVNIM2HP;
class THVMod24f;
}  // namespace hvcontrol::access

using hvcontrol::access::TCANComunicator;
using hvcontrol::access::THVMod24f;
using hvcontrol::access::THVModul16Std;
using hvcontrol::access::THVModul244SHP;
using hvcontrol::access::THVModul24SHP;
using hvcontrol::access::THVModul8Std;
using hvcontrol::access::THVModulIOStd;
using hvcontrol::access::THVNIM2HP;
using hvcontrol::access::THVNIM2Std;
