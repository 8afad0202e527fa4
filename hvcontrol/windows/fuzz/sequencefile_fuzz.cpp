// Sequence files come from the user's folders: any bytes must be read without fault, a good file must give
// one entry per three tokens, and the entries written back as text must read the same again.
#include "reach.h"
#include "windows/sequencefile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
ovrafuzz::Reach g_steps("parseSequenceFile: steps read");
ovrafuzz::Reach g_refused("parseSequenceFile: a faulty token found");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace hvcontrol;
    const SequenceFile read = parseSequenceFile(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!read.ok()) {
        if (!read.steps.empty() || read.errorLine < 0 || read.errorToken < 0)
            std::abort();
        g_refused.hit();
        return 0;
    }
    if (!read.steps.empty())
        g_steps.hit();
    std::string written;
    for (const access::SequenceStep &s : read.steps)
        written += std::to_string(s.first) + ' ' + std::to_string(s.second) + "\r\n" + std::to_string(s.third) + '\n';
    const SequenceFile again = parseSequenceFile(written);
    if (!again.ok() || again.steps.size() != read.steps.size())
        std::abort();
    for (size_t i = 0; i < read.steps.size(); ++i)
        if (again.steps[i].first != read.steps[i].first || again.steps[i].second != read.steps[i].second ||
            again.steps[i].third != read.steps[i].third)
            std::abort();
    return 0;
}
