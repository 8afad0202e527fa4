// S-record firmware file reader.
#include "srecord.h"

namespace hvcontrol::firmware {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::vector<std::string> splitPieces(std::string_view content)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : content) {
        piece.push_back(c);
        if (c == '\n' || piece.size() == SRecordFile::kPieceChars) {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (!piece.empty())
        pieces.push_back(std::move(piece));
    return pieces;
}

std::vector<std::string> chunksOf(std::string_view piece)
{
    std::vector<std::string> chunks;
    std::string chunk;
    for (size_t i = 0; i < piece.size();) {
        if (piece[i] == '\r' && i + 1 < piece.size() && piece[i + 1] == '\n') {
            chunk += "\r\n";
            i += 2;
            chunks.push_back(std::move(chunk));
            chunk.clear();
            continue;
        }
        chunk.push_back(piece[i++]);
        if (chunk.size() == kChunkChars) {
            chunks.push_back(std::move(chunk));
            chunk.clear();
        }
    }
    if (!chunk.empty())
        chunks.push_back(std::move(chunk));
    return chunks;
}

size_t countPieces(std::string_view content)
{
    return splitPieces(content).size();
}

namespace {

// Bytes of the address field by record type; 0 for a type the loaders do not know.
int addressBytes(char type)
{
    switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
    }
}

int byteAt(std::string_view text, size_t pos)
{
    return hexDigit(text[pos]) << 4 | hexDigit(text[pos + 1]);
}

std::string failure(int line, const std::string &what)
{
    return "line " + std::to_string(line) + ": " + what;
}

// Checks one record text (no line end) and fills the record; returns an error text or "".
std::string readRecord(std::string_view text, SRecord &r)
{
    if (text.size() < 4)
        return "record too short";
    if (text.size() > SRecordFile::kMaxRecordChars)
        return "record longer than 255 characters";
    r.type = text[1];
    const int aBytes = addressBytes(r.type);
    if (aBytes == 0)
        return std::string("unknown record type S") + (r.type >= 32 && r.type < 127 ? std::string(1, r.type) : "?");
    for (size_t i = 2; i < text.size(); ++i)
        if (hexDigit(text[i]) < 0)
            return "not a hexadecimal digit at column " + std::to_string(i + 1);
    r.count = byteAt(text, 2);
    if (text.size() != size_t(r.count) * 2 + 4)
        return "byte count does not match the record length";
    if (r.count < aBytes + 1)
        return "byte count too small for the record type";
    unsigned sum = 0;
    for (int i = 0; i < r.count; ++i)
        sum += unsigned(byteAt(text, 2 + 2 * size_t(i)));
    const unsigned checksum = unsigned(byteAt(text, text.size() - 2));
    if (((~sum) & 0xFF) != checksum)
        return "checksum error";
    r.text = std::string(text);
    r.lastPosition = r.count * 2 + 3;
    r.addressText = r.text.substr(4, 4);
    for (int i = 0; i < aBytes; ++i)
        r.address = r.address << 8 | unsigned(byteAt(text, 4 + 2 * size_t(i)));
    for (size_t p = 4 + 2 * size_t(aBytes); p + 2 < text.size(); p += 2)
        r.data.push_back(uint8_t(byteAt(text, p)));
    // A header record: the address field starts with FE20 (either case), its text runs from position 8
    // to the first zero byte. Decoding stops before the checksum, never beyond the record.
    std::string a = r.addressText;
    for (char &c : a)
        if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
    if (a == "FE20") {
        r.isHeader = true;
        std::string header;
        for (size_t p = 8; p + 2 < text.size(); p += 2) {
            const int b = byteAt(text, p);
            if (b == 0) {
                r.headerText = header;
                break;
            }
            header.push_back(char(b));
        }
    }
    return {};
}

}  // namespace

SRecordFile SRecordFile::parse(std::string_view content)
{
    SRecordFile f;
    f.m_pieces = countPieces(content);
    size_t pos = 0;
    int line = 1;
    // Where the first termination record stood: data behind it would never reach a module (the classic
    // stream ends at its S9 record), so such a file (two files joined) is refused whole.
    int endLine = 0;
    while (pos < content.size()) {
        const char c = content[pos];
        if (c == '\n') {
            ++line;
            ++pos;
            continue;
        }
        if (c == '\r') {
            if (pos + 1 < content.size() && content[pos + 1] == '\n') {
                pos += 2;
                ++line;
                continue;
            }
            f.m_error = failure(line, "carriage return without line feed");
            return f;
        }
        if (c != 'S') {
            f.m_error = failure(line, "record does not start with 'S'");
            return f;
        }
        // A record ends at a line end or where the next record's 'S' begins.
        size_t end = pos + 1;
        while (end < content.size() && content[end] != '\r' && content[end] != '\n' && content[end] != 'S')
            ++end;
        SRecord r;
        r.offset = pos;
        r.line = line;
        const std::string err = readRecord(content.substr(pos, end - pos), r);
        if (!err.empty()) {
            f.m_error = failure(line, err);
            return f;
        }
        if (endLine && r.type >= '1' && r.type <= '3') {
            f.m_error = failure(line, "data record after the end record of line " + std::to_string(endLine));
            return f;
        }
        if (!endLine && (r.type == '7' || r.type == '8' || r.type == '9'))
            endLine = line;
        f.m_records.push_back(std::move(r));
        pos = end;
    }
    if (f.m_records.empty())
        f.m_error = "no records";
    return f;
}

bool SRecordFile::hasTermination() const
{
    for (const SRecord &r : m_records)
        if (r.type == '7' || r.type == '8' || r.type == '9')
            return true;
    return false;
}

bool SRecordFile::hasEnd() const
{
    for (const SRecord &r : m_records)
        if (r.isEnd())
            return true;
    return false;
}

}  // namespace hvcontrol::firmware
