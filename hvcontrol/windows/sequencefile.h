// Sequence files of the I/O cards: whitespace-separated decimal integers, three per entry (A, B, C), read
// whole and checked before anything is sent, so a faulty file never leaves a partial sequence in the card.
#pragma once

#include "access/modulio.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hvcontrol {

// The largest sequence file taken (bytes, exclusive).
constexpr size_t kSequenceFileLimit = 1024 * 1024;
// The longest token taken (characters).
constexpr size_t kSequenceTokenLimit = 99;

struct SequenceFile {
    std::vector<access::SequenceStep> steps;
    // Empty when the file is good; otherwise what is wrong, naming the line and the token.
    std::string error;
    int errorLine = 0;   // 1-based; 0 for faults of the whole file
    int errorToken = 0;  // 1-based number of the token in the file; 0 for faults of the whole file
    bool ok() const { return error.empty(); }
};

// Reads a sequence file's bytes: entries, or the first fault and no entries. Line ends are CR LF or LF;
// tokens are an optional sign and decimal digits, A and C 0..255, B 0..65535.
SequenceFile parseSequenceFile(std::string_view bytes);

}  // namespace hvcontrol
