// Access codes of the service entries of the main window. Each code is a setting holding the SHA-256
// digest of the code; the defaults below are digests too, so the codes themselves are not in the program.
#pragma once

#include "ui/accesscodes.h"

#include <QString>
#include <array>

namespace hvcontrol {

// The access-code record and its comparison are those of the module windows.
using AccessCode = ServiceCode;

constexpr AccessCode kFlashClassicCode{"FlashClassicCode",
                                       "5247d672c6d712dcb43bea087e0e8b41c138ef8e5f74a47b09b9f3f2dd9b8ec1"};
constexpr AccessCode kFlashObjectCode{"FlashObjectCode",
                                      "1fe0a16f7e6599d7fc885d11dbf3d39acf486a5aca2bebfd47dd9e3bf6f3a777"};
constexpr AccessCode kIdentifierCode{"IdentifierCode",
                                     "934ee34bd5111f8e69f33ab56ad7752980e2216383a8dfe459f24e9e66a74a94"};
// Also asked by the crate list window before a crate's bit rate changes.
constexpr AccessCode kBitRateCode{"BitRateCode", "f1eae46ca4d772fced09810c214e7e3cd6ed768e33fb11058289508510240ad9"};
constexpr AccessCode kTemperatureCode{"TemperatureCode",
                                      "b8c50c6655e571e8cf6c14b2dc0216a72c7cf903230f72ca77c43d46cf23fb58"};
constexpr AccessCode kUserDefinitionCode{"UserDefinitionCode",
                                         "c544f1cd989839792eeeb230bbf28f74f1c969a469b5dae9b0737dd7ea7ab3aa"};

// Crate controller window: firmware update of the crate unit.
constexpr AccessCode kCrateFirmwareCode{"CrateFirmwareCode",
                                        "d5fc7178a665b5653747802884cb4ac3c1b8f146a6ffb28a2315d6e3009054fa"};
// Crate list window: identifier distribution and network management of a crate.
constexpr AccessCode kCrateServiceCode{"CrateServiceCode",
                                       "bacbbdc06840bd159ccdbac91a8c15bb8dfc8249a665cd9affde71a3ebb6d1c1"};

// Whether a typed text is the code (never for an empty text).
inline bool accessCodeMatches(const AccessCode &code, const QString &typed) { return serviceCodeMatches(code, typed); }
// The password box ("Please enter password:", echo hidden, always starting empty); empty when cancelled.
QString askPassword();

}  // namespace hvcontrol
