// Strict text-to-number conversion in the C locale.
#include "convert.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace {

// Turns text from dialogs and files into numbers, each conversion parsing first and checking
// afterwards, so a refused text leaves the caller's value as it was. Floating-point and integer
// text each have one parser with inclusive bounds, and the 16- and 32-bit forms narrow what the
// integer parser has already bounded. Blanks are spaces and tabs alone, so a trailing newline
// makes a number invalid.
const char *skipBlanks(const char *p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

bool onlyBlanks(const char *p) { return *skipBlanks(p) == '\0'; }

locale_t cLocale() {
    // Created on the first call and kept for the rest of the run, so that the decimal point stays
    // a point whatever locale the program has set.
    static locale_t loc = ::newlocale(LC_NUMERIC_MASK, "C", nullptr);
    return loc;
}

}  // namespace

namespace lvsupply {

bool textToDouble(const char *text, double *out, double min, double max) {
    if (!text || !out)
        return false;
    const char *p = skipBlanks(text);
    if (!*p)
        return false;
    // strtod would accept "nan", "inf" and hexadecimal floats: only plain decimal numbers are values.
    for (const char *q = p; *q && *q != ' ' && *q != '\t'; ++q) {
        const char c = *q;
        if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E'))
            return false;
    }
    errno = 0;
    char *end = nullptr;
    const double v = ::strtod_l(p, &end, cLocale());
    // The character loop stops at the first blank and knows no grammar, so "1 2" and "1-2" get
    // past it and are refused here for what follows the number.
    if (end == p || !onlyBlanks(end) || errno == ERANGE || !std::isfinite(v) || v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool textToLong(const char *text, long long *out, long long min, long long max) {
    if (!text || !out)
        return false;
    const char *p = skipBlanks(text);
    if (!*p)
        return false;
    errno = 0;
    char *end = nullptr;
    // The base is chosen here because base 0 would read a leading zero as octal: "010" is 10,
    // "0x10" is 16.
    const bool hex = (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) ||
                     ((p[0] == '-' || p[0] == '+') && p[1] == '0' && (p[2] == 'x' || p[2] == 'X'));
    const long long v = std::strtoll(p, &end, hex ? 16 : 10);
    if (end == p || !onlyBlanks(end) || errno == ERANGE || v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool textToInt16(const char *text, std::int16_t *out) {
    long long v;
    // Bounded while still 64 bits wide: 40000 is refused instead of wrapping to -25536.
    if (!out || !textToLong(text, &v, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()))
        return false;
    *out = static_cast<std::int16_t>(v);
    return true;
}

bool textToUInt16(const char *text, std::uint16_t *out) {
    long long v;
    if (!out || !textToLong(text, &v, 0, std::numeric_limits<std::uint16_t>::max()))
        return false;
    *out = static_cast<std::uint16_t>(v);
    return true;
}

bool textToUInt32(const char *text, std::uint32_t *out) {
    long long v;
    if (!out || !textToLong(text, &v, 0, std::numeric_limits<std::uint32_t>::max()))
        return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

bool copyText(char *dest, std::size_t size, const char *text) {
    if (!dest || size == 0)
        return false;
    const std::size_t n = text ? std::strlen(text) : 0;
    // With size 4, "abc" fits whole, while "abcd" is cut to "abc" and reported as false. Null text
    // gives an empty string and true.
    const std::size_t k = n < size ? n : size - 1;
    if (k)
        std::memcpy(dest, text, k);
    dest[k] = '\0';
    return k == n;
}

}  // namespace lvsupply
