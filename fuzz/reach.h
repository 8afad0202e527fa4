// What a fuzz target exists to exercise, and proof that its seeds get there.
//
// A target declares one Reach per function it is written for and calls hit() where only a run of that
// function that parsed something can lead (right after it returned a result, or inside a callback only
// it calls). The seed replay fails when some declared function was never reached, or when a target
// declares none: a target that stops at a check of its own before the parser runs clean and proves nothing.
#pragma once

#include <cstddef>

namespace ovrafuzz {

class Reach {
public:
    explicit Reach(const char *function);
    Reach(const Reach &) = delete;
    Reach &operator=(const Reach &) = delete;

    void hit() { ++m_hits; }
    const char *function() const { return m_function; }
    std::size_t hits() const { return m_hits; }

    // The declared functions of this program, in no particular order.
    static const Reach *first();
    const Reach *next() const { return m_next; }

private:
    const char *m_function;
    std::size_t m_hits = 0;
    const Reach *m_next;
};

}  // namespace ovrafuzz
