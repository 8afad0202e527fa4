// The option texts the firmware update gives the programmer (timeouts in milliseconds, option words
// of the kernel's erase, flash write and verify commands).
#pragma once

namespace lvsupply::flash {

constexpr const char *kUpdateEraseOptions =
    "PrgEraseTimeout=200,PrgEraseOption1=0x001F,PrgEraseOption2=0,PrgEraseOption3=0,PrgEraseOption4=0";
constexpr const char *kUpdateProgrammingOptions =
    "PrgProgrammingTimeout=200,PrgProgrammingOption1=0,PrgProgrammingOption2=0,PrgProgrammingOption3=0,"
    "PrgProgrammingOption4=0";
constexpr const char *kUpdateVerifyOptions =
    "PrgVerifyTimeout=200,PrgVerifyOption1=0x0f0f,PrgVerifyOption2=0x001f,PrgVerifyOption3=0,PrgVerifyOption4=0";

}  // namespace lvsupply::flash
