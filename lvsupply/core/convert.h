// Text-to-number conversion for dialog fields and files: C locale, whole text, bounded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lvsupply {
// Decimal floating-point text (leading/trailing blanks allowed). False for empty text, trailing
// garbage, "nan", "inf" and values outside [min, max]; *out is written only on success.
bool textToDouble(const char *text, double *out, double min = -1.0e300, double max = 1.0e300);
// Integer text, decimal or 0x-hexadecimal. False for garbage or values outside [min, max].
bool textToLong(const char *text, long long *out, long long min, long long max);
// Typed forms that never write past the field: false when the value does not fit the type.
bool textToInt16(const char *text, std::int16_t *out);
bool textToUInt16(const char *text, std::uint16_t *out);
bool textToUInt32(const char *text, std::uint32_t *out);
// Copies at most size-1 characters and terminates; returns false when the text was cut.
bool copyText(char *dest, std::size_t size, const char *text);
}  // namespace lvsupply
