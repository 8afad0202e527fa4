// Fuzz target: any bytes from the bridge as the answer to any request. Never a crash, and never an
// answer taken whose length or checksum is wrong or whose payload lies outside it.
#include "communicate.h"
#include "reach.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
ovrafuzz::Reach g_accepted("checkAnswer: an answer accepted");
ovrafuzz::Reach g_refused("checkAnswer: a whole answer refused");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Byte 0 chooses the exchange (read, readx, write, writex, wrdx), byte 1 its data length; the rest
    // is what the bridge delivered, cut to what the exchange reads at most.
    if (size < 2)
        return 0;
    const int op = data[0] % 5;
    const bool read = op <= 1;
    const bool extended = op == 1 || op >= 3;
    const bool acknowledged = op == 4;
    const int dataBytes = acknowledged ? 2 : 2 * (data[1] % 5);
    data += 2;
    size -= 2;
    const std::size_t expected = lvsupply::frame::answerLength(read, extended, read ? dataBytes : 0, acknowledged);
    const std::size_t payload = read ? static_cast<std::size_t>(dataBytes) : (acknowledged ? 2 : 0);
    // Exactly the bytes received, so that any read past them is seen by the address sanitizer.
    std::vector<std::uint8_t> answer(data, data + (size < expected ? size : expected));
    if (answer.empty())
        return 0;
    std::uint8_t remainder = 0xFF;
    const auto check = lvsupply::frame::checkAnswer(answer.data(), answer.size(), expected, payload, &remainder);
    if (check != lvsupply::frame::AnswerCheck::Accepted) {
        if (answer.size() == expected)
            g_refused.hit();
        return 0;
    }
    g_accepted.hit();
    if (answer.size() != expected || remainder != 0 || !lvsupply::frame::answerValid(answer.data(), answer.size()))
        std::abort();
    const std::size_t offset = lvsupply::frame::answerDataOffset(answer.data());
    if (offset + payload + 1 > answer.size())
        std::abort();
    std::uint8_t out[MAX_FRAME_DATA] = {};
    std::memcpy(out, answer.data() + offset, payload);
    return 0;
}
