// S-record firmware file reader: checks a whole file before anything is sent and cuts it into the
// records the boot loaders are fed with. Plain C++ (no Qt), also used by the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvcontrol::firmware {

// One record as it stands in the file, without its line end.
struct SRecord {
    std::string text;        // 'S', type digit, count, address, data, checksum
    size_t offset = 0;       // position of the 'S' in the file
    int line = 0;            // 1-based
    char type = 0;           // '0'..'9'
    int count = 0;           // byte count field
    int lastPosition = 0;    // index of the last checksum digit in text: count * 2 + 3
    std::string addressText; // the first four characters of the address field
    uint32_t address = 0;
    std::vector<uint8_t> data;
    // Text of a header record (address field starting "FE20"): the bytes from position 8 up to the
    // first zero byte; nothing when the record holds no zero byte before its checksum.
    std::optional<std::string> headerText;
    bool isHeader = false;
    bool isEnd() const { return type == '9'; }
};

class SRecordFile {
public:
    // Longest record the boot loaders handle (their positions are counted in 8 bits).
    static constexpr size_t kMaxRecordChars = 255;
    // Length of the pieces the file is read in for the progress count.
    static constexpr size_t kPieceChars = 79;

    // Checks the whole content. Records may be separated by CR LF, LF or nothing; hex digits may be of
    // either case. On failure ok() is false and error() says why (with the line).
    static SRecordFile parse(std::string_view content);

    bool ok() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }
    const std::vector<SRecord> &records() const { return m_records; }
    // Whether an S9 record ends the program.
    bool hasEnd() const;
    // Whether any termination record (S7, S8 or S9) ends the program.
    bool hasTermination() const;
    // Pieces of at most 79 characters, each ending after a line feed or after its 79th character (the
    // number of lines for the usual record lengths).
    size_t pieceCount() const { return m_pieces; }

private:
    std::vector<SRecord> m_records;
    std::string m_error;
    size_t m_pieces = 0;
};

// Counts pieces of at most 79 characters, each ending after a line feed or after its 79th character.
size_t countPieces(std::string_view content);
// The pieces themselves, in file order (line ends kept).
std::vector<std::string> splitPieces(std::string_view content);
// Cuts one piece into the chunks the object-set modules echo: characters one by one; a CR LF ahead is
// taken whole and ends the chunk, else the chunk ends after 5 characters. A chunk holds 1 to 5
// characters, up to 4 followed by CR LF, or CR LF alone; a piece without line end ends with its last
// chunk.
std::vector<std::string> chunksOf(std::string_view piece);
inline constexpr size_t kChunkChars = 5;

// Hex value of one digit of either case; -1 for any other character.
int hexDigit(char c);

}  // namespace hvcontrol::firmware
