#include "reach.h"

namespace ovrafuzz {

namespace {
// A plain pointer, constant-initialised: the declarations are static objects of other files.
const Reach *g_first = nullptr;
}  // namespace

Reach::Reach(const char *function) : m_function(function), m_next(g_first) { g_first = this; }

const Reach *Reach::first() { return g_first; }

}  // namespace ovrafuzz
