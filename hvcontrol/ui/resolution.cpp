// The program's display resolution table.
#include "resolution.h"

namespace hvcontrol {

const access::CInit &displayResolution()
{
    static const access::CInit table;
    return table;
}

}  // namespace hvcontrol
