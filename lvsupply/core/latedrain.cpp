// Answers off the line: one answer read and named, late answers waited out.
#include "latedrain.h"

#include "siusb.h"
#include "syslog.h"

#include <algorithm>

namespace lvsupply::detail {

std::atomic<int> g_idXRefusals{0};
std::atomic<bool> g_idXCompared{true};
std::atomic<bool> g_lateAnswersPending{false};

void refuseForeignIdX() {
    if (g_lateAnswersPending)
        return;
    if (++g_idXRefusals >= kIdXRefusalsBeforeGivingUp && g_idXCompared.exchange(false))
        syslog(LOG_WARNING, "Answers carry another idX than their requests: idX no longer compared");
}

Frame readFrame(std::uint8_t *answer, std::size_t capacity, std::size_t expected, std::uint64_t ownSeq) {
    Frame f;
    f.length = expected;
    std::uint32_t n = 0;
    siusb.read(answer, 2, &n);
    f.got = n;
    if (n < 2) {
        f.kind = n == 0 ? Frame::Kind::Nothing : Frame::Kind::Stray;
        return f;
    }
    f.kind = Frame::Kind::Bytes;
    std::size_t head = 2;
    if (g_idXCompared && (answer[1] & 0x08)) {
        siusb.read(answer + 2, 3, &n);
        f.got += n;
        if (f.got < 5)
            return f;
        head = 5;
        const SentRequests::Named named = g_sent.name(answer + 2, ownSeq, expected);
        f.owner = named.owner;
        f.named = named.owner != SentRequests::Owner::Unknown;
        f.surplus = named.surplus;
        f.namedSeq = named.seq;
        if (named.owner == SentRequests::Owner::EarlierRequest)
            f.length = named.answerLength;
    } else {
        const SentRequests::Named taken = g_sent.anonymous(ownSeq, expected);
        f.owner = taken.owner;
        f.anonymousSeq = taken.seq;
        f.length = taken.answerLength;
    }
    if (f.length > head) {
        siusb.read(answer + head, static_cast<std::uint32_t>(std::min(f.length, capacity) - head), &n);
        f.got += n;
    }
    return f;
}

std::uint32_t idXOf(const std::uint8_t *answer) {
    return static_cast<std::uint32_t>(answer[2] | (answer[3] << 8) | ((answer[4] & 3) << 16));
}

void drainLateAnswers(std::chrono::steady_clock::duration &left) {
    constexpr std::chrono::milliseconds kReadTimeout{CSIUSB::kTimeoutMs};
    constexpr auto kQuietFor = 2 * kReadTimeout;
    std::uint8_t scratch[64];
    // Quiet is measured on the clock, from the last byte to the end of the last read that met none (a read
    // returns whatever came since the read before), not counted in reads: a thread held up for a while (a
    // busy machine) would spend its budget on one empty read where the line was quiet all that time.
    Clock::time_point lastByte = Clock::now();
    Clock::time_point quietUntil = lastByte;
    while (quietUntil - lastByte < kQuietFor && left >= kReadTimeout) {
        const auto start = Clock::now();
        std::uint32_t got = 0;
        siusb.read(scratch, sizeof scratch, &got);
        const auto end = Clock::now();
        quietUntil = end;
        if (got > 0)
            lastByte = end;
        left -= end - start;
    }
    g_lateAnswersPending = quietUntil - lastByte < kQuietFor;
}

}  // namespace lvsupply::detail
