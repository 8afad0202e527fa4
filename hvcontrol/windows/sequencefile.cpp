// Sequence file reader of the I/O-card window.
#include "sequencefile.h"

#include <cstdint>

namespace hvcontrol {

namespace {

// Turns the bytes of a sequence file into steps in one pass: the bytes are cut at blanks, the
// running token count picks which of the three fields a number belongs to, and the third number of
// an entry stores the step. The first fault leaves the parser through failure(), whose fresh
// result carries the message and position but none of the steps read before it. A newline is a
// blank like the others, so an entry may span lines.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

SequenceFile failure(std::string message, int line, int token)
{
    SequenceFile f;
    f.error = std::move(message);
    f.errorLine = line;
    f.errorToken = token;
    return f;
}

// Token text for a message: printable ASCII as it stands, anything else as \xNN, cut after 20 characters.
std::string quoted(std::string_view token)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (size_t i = 0; i < token.size() && i < 20; ++i) {
        // Without the cast a byte above 0x7F could become a negative index where char is signed;
        // 0xE4 gives hex[14] and hex[4], the digits E4.
        const auto c = static_cast<unsigned char>(token[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += char(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (token.size() > 20)
        out += "...";
    return out + "\"";
}

}  // namespace

SequenceFile parseSequenceFile(std::string_view bytes)
{
    if (bytes.size() >= kSequenceFileLimit)
        return failure("The file is too large for a sequence (1 MiB or more).", 0, 0);

    static const char *const field[] = {"A", "B", "C"};
    static const uint32_t limit[] = {255, 65535, 255};
    SequenceFile result;
    access::SequenceStep step;
    int line = 1;
    int count = 0;
    int lastLine = 1;
    size_t i = 0;
    while (i < bytes.size()) {
        if (isBlank(bytes[i])) {
            if (bytes[i] == '\n')
                ++line;
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < bytes.size() && !isBlank(bytes[i]))
            ++i;
        const std::string_view token = bytes.substr(start, i - start);
        ++count;
        lastLine = line;
        // Tokens count from 1, so token 4 gives slot 0 and begins the second entry.
        const int slot = (count - 1) % 3;
        const std::string where = "Line " + std::to_string(line) + ", token " + std::to_string(count) + " (" +
                                  field[slot] + "): ";
        if (token.size() > kSequenceTokenLimit)
            return failure(where + "longer than " + std::to_string(kSequenceTokenLimit) + " characters.", line, count);
        size_t p = 0;
        bool negative = false;
        if (token[0] == '+' || token[0] == '-') {
            negative = token[0] == '-';
            p = 1;
        }
        if (p == token.size())
            return failure(where + quoted(token) + " is not a decimal integer.", line, count);
        uint32_t value = 0;
        bool tooLarge = false;
        for (; p < token.size(); ++p) {
            const char c = token[p];
            if (c < '0' || c > '9')
                return failure(where + quoted(token) + " is not a decimal integer.", line, count);
            // Adding digits stops once the limit is passed, so value stays at or below 655359 and
            // cannot wrap. The remaining characters are still checked: 999x is reported as not an
            // integer rather than as out of range.
            if (!tooLarge) {
                value = value * 10 + uint32_t(c - '0');
                tooLarge = value > limit[slot];
            }
        }
        // A minus sign is refused only with a nonzero value, so -0 is taken as 0.
        if (tooLarge || (negative && value != 0))
            return failure(where + quoted(token) + " is outside 0.." + std::to_string(limit[slot]) + ".", line, count);
        switch (slot) {
        case 0: step.first = uint8_t(value); break;
        case 1: step.second = uint16_t(value); break;
        default:
            step.third = uint8_t(value);
            result.steps.push_back(step);
            break;
        }
    }
    if (count % 3 != 0)
        return failure("Line " + std::to_string(lastLine) + ", token " + std::to_string(count) +
                           ": the file ends inside an entry (" + std::to_string(count) +
                           " numbers, not a multiple of three).",
                       lastLine, count);
    return result;
}

}  // namespace hvcontrol
