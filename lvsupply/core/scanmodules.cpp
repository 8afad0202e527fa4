// Channel scan: which output channels exist, and their configurations.
#include "channels.h"

#include "appstate.h"
#include "communicate.h"
#include "prompt/prompt.h"
#include "siusb.h"
#include "syslog.h"

// Finds the channels that answer, loads their configurations and returns how many were counted, 0
// after Ignore, or -1 when the program is to end. The first loop marks each channel found by its
// presence value, either by a direct measurement or by reading its configuration word from the
// controller's memory; the second loop reads the full configuration of the marked ones. If none is
// found, Retry runs both loops again.
int Connections::Scan() {
    syslog(LOG_INFO, "Entering Connections::Scan");
    for (;;) {
        const int range = (fCmdLine & FCMD_SCAN_ALL) ? MAX_GUFS : remoteChannelMax;
        for (int n = 0; n < range && n < MAX_GUFS; ++n) {
            KEB &k = channel[n];
            if ((fCmdLine & FCMD_SCAN_DIRECT) || n >= remoteChannelMax) {
                // Direct probe: ask the module itself for the first word of its measurements.
                const std::uint32_t saved = fCmdLine;
                // GetMeasure0 takes no mode argument, so the direct mode is switched on through
                // the global flags for this one call.
                fCmdLine |= FCMD_MEASURE_DIRECT;
                MEASURE_0 probe{};
                const int rc = MODULE::GetMeasure0(n, &probe, 2);
                // Restores only this one bit, so other flags changed during the call keep their
                // new values.
                fCmdLine = (fCmdLine & ~FCMD_MEASURE_DIRECT) | (saved & FCMD_MEASURE_DIRECT);
                if (rc != MEASURE_OK)
                    continue;
                ++count;
                k.moduleId = static_cast<std::uint16_t>(n);
                // A direct probe yields no configuration word, so a non-zero mark is set until the
                // serial number replaces it below.
                k.presence = -1;
            } else {
                std::uint32_t address = 0;
                if (!channelMemoryAddress(MEM_SYSTEM_CONFIG, n, &address))
                    break;
                std::uint32_t word = 0;
                if (CONTROL::ReadMemory(address, &word, 4) < 4)
                    break;  // communication gave up: keep what was found so far
                if (word == 0)
                    continue;
                ++count;
                k.moduleId = static_cast<std::uint16_t>(n);
                k.presence = static_cast<std::int32_t>(word);
            }
            // The first channel found becomes the selected one, but a selection made earlier is
            // kept.
            if (selectedChannel == -1)
                selectedChannel = k.moduleId;
        }
        for (int n = 0; n < MAX_GUFS; ++n) {
            KEB &k = channel[n];
            if (!k.present())
                continue;
            if (k.MODULE_SYSTEM_CONFIG::read() == 0)
                k.presence = static_cast<std::int32_t>(k.serialNumber);
            k.MODULE_USER_CONFIG::read();
            k.MODULE_FIRMWARE::read();
        }
        // The user closed the program while the scan retried: it ends like an Abort, without a question.
        if (lvsupply::exchangesEnded())
            return -1;
        if (count > 0)
            return count;
        const unsigned rc = platform::messageBox(QStringLiteral("No Modules found"), QStringLiteral("Error"),
                                                 platform::Abort | platform::Retry | platform::Ignore,
                                                 platform::PromptIcon::Information);
        if (!LV_CHECK_TEXT(rc != platform::NoButton, "rc != 0"))
            return 0;
        if (rc == platform::Abort)
            return -1;
        if (rc == platform::Ignore)
            return 0;
    }
}
