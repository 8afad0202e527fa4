// Firmware files come from anywhere: any bytes must be either refused or give records that the loaders
// can stream (each record whole, its last position inside it, no text beyond its record).
#include "reach.h"
#include "service/firmware/srecord.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using hvcontrol::firmware::SRecord;
using hvcontrol::firmware::SRecordFile;

namespace {
ovrafuzz::Reach g_records("SRecordFile::parse: a file of records accepted");
ovrafuzz::Reach g_refused("SRecordFile::parse: a file refused");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view content(reinterpret_cast<const char *>(data), size);
    const SRecordFile file = SRecordFile::parse(content);
    if (file.pieceCount() > size)
        std::abort();
    // The object-set loaders send every piece as chunks: together they are the file, each chunk fits
    // one frame (at most 6 characters), and only a line end makes one longer than 5.
    std::string rejoined;
    for (const std::string &piece : hvcontrol::firmware::splitPieces(content)) {
        if (piece.empty() || piece.size() > SRecordFile::kPieceChars)
            std::abort();
        for (const std::string &chunk : hvcontrol::firmware::chunksOf(piece)) {
            if (chunk.empty() || chunk.size() > 6 || (chunk.size() == 6 && chunk.substr(4) != "\r\n"))
                std::abort();
            rejoined += chunk;
        }
    }
    if (rejoined != content)
        std::abort();
    if (!file.ok()) {
        if (size > 0)
            g_refused.hit();
        return 0;
    }
    if (!file.records().empty())
        g_records.hit();
    for (const SRecord &r : file.records()) {
        if (r.text.size() > SRecordFile::kMaxRecordChars || r.text.empty() || r.text[0] != 'S')
            std::abort();
        if (size_t(r.lastPosition) + 1 != r.text.size() || r.addressText.size() != 4)
            std::abort();
        if (r.offset + r.text.size() > size || content.substr(r.offset, r.text.size()) != r.text)
            std::abort();
        if (r.headerText && r.headerText->size() * 2 + 8 > r.text.size())
            std::abort();
    }
    return 0;
}
