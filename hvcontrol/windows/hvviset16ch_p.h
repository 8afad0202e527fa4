// Private part of the 16-channel I/O-card window: the names, the row count and the channel helper its
// source files share.
#pragma once

#include "hvviset16ch.h"

#include "ui/numberentry.h"
#include "ui/resolution.h"

#include <optional>

namespace hvcontrol::iocard16 {

using hvcontrol::ClassicCmd;
using C = ClassicCmd;
namespace access = hvcontrol::access;

constexpr int kRows = 8;

// The record of a converted set value, ready to write; a value the conversion refused shows the refusal
// of the typed text with the range it had to be in and gives nothing.
inline std::optional<access::HVValue> acceptedValue(std::optional<uint16_t> raw, const QString &ruled,
                                                    const hvcontrol::AllowedRange &range)
{
    if (!raw) {
        hvcontrol::rejectValue(ruled, range);
        return std::nullopt;
    }
    return access::valueRecord<access::HVValue>(*raw);
}

}  // namespace hvcontrol::iocard16

template <class F>
bool THV613xxx::onChannel(int ch, F f)
{
    THVModulIOStd *m = GetModule();
    const uint8_t remembered = m->GetChannel();
    if (ch < 0 || !m->SetChannel(uint8_t(ch)))
        return false;  // a refused channel: nothing may go to the channel left selected
    f();
    m->SetChannel(remembered);
    return true;
}
