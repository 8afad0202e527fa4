// CFG/Colors.cfg: the colours of the nine value columns of the module windows, one "name\tvalue" line per
// column in a fixed order. Values are the stored colour integers: 0x00BBGGRR for an explicit colour,
// negative for a system colour; they are kept as they are, so every value round-trips.
#pragma once

#include <QColor>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace hvcontrol {

constexpr int kColumnCount = 9;
// Column names in file order.
extern const std::array<const char *, kColumnCount> kColumnNames;

// Index of a column in kColumnNames (and bit 1 << index in a window's set of coloured columns).
enum ColourColumn : int {
    ColourVset, ColourVmeas, ColourVnominal, ColourIset, ColourImeas, ColourItrip, ColourInominal, ColourRamp,
    ColourStatus,
};
constexpr uint16_t colourBit(ColourColumn c) { return uint16_t(1u << c); }

using ColumnColours = std::array<std::optional<int32_t>, kColumnCount>;

// Reads the pairs in order: a name token that is not the expected name leaves that colour unset and the
// next name is compared with the following token; a value that is not a number reads as 0.
ColumnColours parseColumnColours(const QByteArray &text);
// CFG/Colors.cfg of the working folder; every colour unset when the file cannot be read (*opened false).
ColumnColours readColumnColours(bool *opened = nullptr);
// Writes CFG/Colors.cfg through a temporary file: on failure the old file stays and error says why.
bool writeColumnColours(const std::array<int32_t, kColumnCount> &colours, QString *error = nullptr);

// Screen colour of a stored value; a system colour (negative) shows as the given fallback.
QColor columnColour(int32_t value, const QColor &systemFallback);

}  // namespace hvcontrol
