// Service access codes of the program (module windows and main window). Each code is a setting holding the SHA-256 digest of the
// code; the defaults are digests too, so the codes are not in the program. A window keeps only which codes
// the last entry matched, never the typed text.
#pragma once

#include <QString>

namespace hvcontrol {

struct ServiceCode {
    const char *setting;        // settings key
    const char *defaultDigest;  // hex SHA-256 of the default code
};

constexpr ServiceCode kFirmwareCode{"WindowFirmwareCode",
                                    "d5fc7178a665b5653747802884cb4ac3c1b8f146a6ffb28a2315d6e3009054fa"};
constexpr ServiceCode kAdjustmentCode{"WindowAdjustmentCode",
                                      "ef2cc1617ee9cc4c7ed9e7e125aeab0f457dfe8b9ab40cd7b8927bd4d732aa1c"};
constexpr ServiceCode kSetupCode{"WindowSetupCode", "51fcfca5fa0f6703cd1e07542fbe5fad99a5c39ac5b43fd56e1ed99e9304c5c3"};
constexpr ServiceCode kKoRuCode{"WindowKoRuCode", "675d1bbad728ef7d8e4769e4a53b5fcf01e72d7d595926c632b72b3c87dc6fc5"};
constexpr ServiceCode kWattagesCode{"WindowWattagesCode",
                                    "f35ad5214a3e45850d23d9f589cf1d7f9c790a2d654d4601e6d4348d4c7ffb69"};

// Whether a typed text is the code (never for an empty text).
bool serviceCodeMatches(const ServiceCode &code, const QString &typed);

// Which codes the last password entry of a window matched.
struct ServiceAccess {
    bool firmware = false;
    bool adjustment = false;
    bool setup = false;
    bool koru = false;
    bool wattages = false;
    // Compares the entry with every code; any other text locks everything again.
    void enter(const QString &typed);
};

}  // namespace hvcontrol
