// The record of the requests sent lately and of the answers still owed to them.
#include "owedanswers.h"

#include "siusb.h"

#include <algorithm>
#include <cstring>

namespace lvsupply::detail {

// Keeps a ring of the latest 128 requests and matches answers read from the line to them. Position
// i counted from m_next runs from oldest to newest, and the searches rely on that order. An
// exchange calls note() before sending, then name(), or anonymous() followed by countIn(), for
// what comes in; sendAgain() decides on a repeat after a failed attempt. The public methods take
// m_mutex, which is not recursive, so the helpers ending in Locked expect it held and must not
// call back into public ones.
SentRequests g_sent;

std::uint64_t SentRequests::note(const std::uint8_t *request, std::size_t answerLength, bool named,
                                 std::uint64_t ownSeq, Clock::time_point now, bool idXTold) {
    std::lock_guard lock(m_mutex);
    // Adding the size before subtracting keeps the unsigned index from wrapping below zero: with
    // m_next at 0 this gives 127, the last slot.
    Entry &newest = m_entries[(m_next + m_entries.size() - 1) % m_entries.size()];
    // Unused entries have seq 0, so without the first test an exchange with no entry yet would
    // match an empty slot.
    if (ownSeq != 0 && newest.seq == ownSeq) {
        ++newest.copies;
        m_lastActivity = now;
        return newest.seq;
    }
    Entry &e = m_entries[m_next];
    if (e.copies > 0 || (!idXTold && unnamedOwesLocked())) {
        // Nothing has been changed at this point, so a refused request leaves no trace and can be
        // offered again later.
        if (!quietLocked(now, ownSeq, idXTold))
            return 0;
        writeOffLocked();
    }
    if (named)
        std::memcpy(e.idX, request + 2, sizeof e.idX);
    else
        std::memset(e.idX, 0, sizeof e.idX);
    e.named = named;
    e.answerLength = answerLength;
    e.copies = 1;
    e.writtenOff = 0;
    // Counting starts at 1, which leaves 0 free to mean "no entry" or "not sent".
    e.seq = ++m_lastSeq;
    m_next = (m_next + 1) % m_entries.size();
    m_lastActivity = now;
    return e.seq;
}

SentRequests::Named SentRequests::name(const std::uint8_t *idX, std::uint64_t ownSeq, std::size_t ownLength) {
    std::lock_guard lock(m_mutex);
    // Owed copies are searched oldest first, because requests are answered in order; if two
    // entries share an idX, the earlier one gets the answer.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Entry &e = m_entries[(m_next + i) % m_entries.size()];
        if (!e.named || e.copies == 0 || std::memcmp(e.idX, idX, 3) != 0)
            continue;
        --e.copies;
        noneComingBeforeLocked(i);
        return {e.seq == ownSeq ? Owner::ThisRequest : Owner::EarlierRequest, e.answerLength, e.seq};
    }
    // Written off: its answer is late all the same, unless it is this exchange's own; once every copy
    // written off is in, a further one is no answer to anything sent.
    for (std::size_t i = m_entries.size(); i-- > 0;) {
        // This pass runs from newest to oldest, and the first entry found with this idX decides
        // alone.
        Entry &e = m_entries[(m_next + i) % m_entries.size()];
        if (e.seq == 0 || !e.named || std::memcmp(e.idX, idX, 3) != 0)
            continue;
        if (e.writtenOff == 0) {
            Named none;
            none.surplus = true;
            return none;
        }
        --e.writtenOff;
        noneComingBeforeLocked(i);
        return {e.seq == ownSeq ? Owner::ThisRequest : Owner::EarlierRequest,
                e.seq == ownSeq ? ownLength : e.answerLength, e.seq};
    }
    return {};
}

SentRequests::Named SentRequests::anonymous(std::uint64_t ownSeq, std::size_t ownLength) const {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry &e = m_entries[(m_next + i) % m_entries.size()];
        // Only looks and counts nothing, so the caller must pass the returned seq to countIn()
        // once the answer is accepted.
        if (!e.named && (e.copies > 0 || e.writtenOff > 0))
            return {e.seq == ownSeq ? Owner::ThisRequest : Owner::EarlierRequest,
                    e.seq == ownSeq ? ownLength : e.answerLength, e.seq};
    }
    return {Owner::ThisRequest, ownLength, 0};
}

void SentRequests::countIn(std::uint64_t seq) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Entry &e = m_entries[(m_next + i) % m_entries.size()];
        if (e.seq != seq)
            continue;
        // An owed copy is used up before a written-off one; a single answer lowers only one of the
        // two counts.
        if (e.copies > 0)
            --e.copies;
        else if (e.writtenOff > 0)
            --e.writtenOff;
        noneComingBeforeLocked(i);
        return;
    }
}

void SentRequests::notSent(std::uint64_t seq) {
    std::lock_guard lock(m_mutex);
    // The entry itself stays, so the next attempt with this seq is counted in it again as long as
    // it is the newest.
    for (Entry &e : m_entries)
        if (e.seq == seq && e.copies > 0)
            --e.copies;
}

void SentRequests::answerIn(Owner owner, Clock::duration lateBy, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    // Remembered before the flag may change: when this exchange's own late answer starts the
    // waiting, the pause before it is idle time and only lateBy counts.
    const bool waitingBefore = m_waiting;
    if (owner == Owner::EarlierRequest || lateBy > Clock::duration::zero())
        m_waiting = true;
    if (m_waiting) {
        Clock::duration gap = lateBy;
        if (m_lastNamedAnswer != Clock::time_point{} && (waitingBefore || owner == Owner::EarlierRequest))
            gap = std::max(gap, now - m_lastNamedAnswer);
        // The spacing only grows while waiting. An answer 300 ms late sets 300 ms; a next one 700
        // ms after it raises that to 700 ms, which doubles to a quiet limit of 1400 ms unless two
        // read time-outs are longer.
        m_spacing = std::min<Clock::duration>(std::max(m_spacing, gap), kLongestQuietWait);
    }
    m_lastNamedAnswer = now;
    m_lastActivity = now;
    // The copy must already be counted in by name(), or the last answer owed would not end the
    // waiting.
    if (m_waiting && !owesLocked())
        endWaitingLocked();
}

bool SentRequests::sendAgain(Clock::time_point now, std::uint64_t ownSeq, bool idXTold) {
    std::lock_guard lock(m_mutex);
    if (!m_waiting && !unnamedOwesLocked())
        return true;
    if (!quietLocked(now, ownSeq, idXTold))
        return false;
    writeOffLocked(ownSeq);
    return true;
}

bool SentRequests::needsMarker(std::uint64_t ownSeq) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(), [ownSeq](const Entry &e) {
        return !e.named && e.seq != ownSeq && (e.copies > 0 || e.writtenOff > 0);
    });
}

bool SentRequests::pending(std::uint64_t seq) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [seq](const Entry &e) { return e.seq == seq && (e.copies > 0 || e.writtenOff > 0); });
}

bool SentRequests::idXFree(std::uint32_t idX) const {
    std::lock_guard lock(m_mutex);
    // Lowest byte first, as the three bytes are compared with those copied from the request:
    // 0x2A1B3 becomes B3, A1, 02.
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(idX), static_cast<std::uint8_t>(idX >> 8),
                                   static_cast<std::uint8_t>((idX >> 16) & 0x3)};
    return std::none_of(m_entries.begin(), m_entries.end(), [&](const Entry &e) {
        return e.named && (e.copies > 0 || e.writtenOff > 0) && std::memcmp(e.idX, bytes, 3) == 0;
    });
}

bool SentRequests::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

void SentRequests::clear() {
    std::lock_guard lock(m_mutex);
    m_entries = {};
    m_next = 0;
    // Numbers start from 1 again, so a seq obtained before clear() must not be used afterwards: it
    // could match a new entry.
    m_lastSeq = 0;
    endWaitingLocked();
    m_lastNamedAnswer = {};
    m_lastActivity = {};
}

bool SentRequests::owesLocked() const {
    return std::any_of(m_entries.begin(), m_entries.end(), [](const Entry &e) { return e.copies > 0; });
}

bool SentRequests::unnamedOwesLocked() const {
    return std::any_of(m_entries.begin(), m_entries.end(), [](const Entry &e) { return !e.named && e.copies > 0; });
}

void SentRequests::noneComingBeforeLocked(std::size_t i) {
    for (std::size_t j = 0; j < i; ++j) {
        Entry &e = m_entries[(m_next + j) % m_entries.size()];
        e.copies = 0;
        // Named entries keep their written-off copies, since a late answer can still be recognised
        // by its idX.
        if (!e.named)
            e.writtenOff = 0;  // what an answer without idX would have been taken for is settled
    }
}

Clock::duration SentRequests::quietLimitLocked(std::uint64_t ownSeq, bool idXTold) const {
    if (!idXTold && std::any_of(m_entries.begin(), m_entries.end(), [ownSeq](const Entry &e) {
            return !e.named && e.copies > 0 && e.seq != ownSeq;
        }))
        return kLongestQuietWait;
    const Clock::duration twoReads = 2 * std::chrono::milliseconds(CSIUSB::kTimeoutMs);
    // std::clamp needs its lower bound not above the upper one, so kTimeoutMs may not exceed 1000
    // while kLongestQuietWait is 2000.
    return std::clamp<Clock::duration>(2 * m_spacing, twoReads, kLongestQuietWait);
}

bool SentRequests::quietLocked(Clock::time_point now, std::uint64_t ownSeq, bool idXTold) const {
    return now - m_lastActivity >= quietLimitLocked(ownSeq, idXTold);
}

void SentRequests::writeOffLocked(std::uint64_t keptUnnamed) {
    for (Entry &e : m_entries) {
        // With the default of 0 this skips only unused entries, which owe nothing.
        if (!e.named && e.seq == keptUnnamed)
            continue;
        e.writtenOff += e.copies;
        e.copies = 0;
    }
    endWaitingLocked();
}

void SentRequests::endWaitingLocked() {
    m_waiting = false;
    m_spacing = {};
}

}  // namespace lvsupply::detail
