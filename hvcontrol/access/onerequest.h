// Families whose every read is one request, never retried and never asking the user (the crate unit): the read of a
// module that answers awaits its answer after the time-out as a silent repeat would, so that a module answering a
// little late is read, not taken for silent. Set once, when the family's links are made.
#pragma once

namespace hvcontrol::access {

struct FamilyLinks;

void setReadsOnce(const FamilyLinks &links);
bool readsOnce(const FamilyLinks &links);

}  // namespace hvcontrol::access
