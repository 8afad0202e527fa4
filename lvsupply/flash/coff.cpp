// TI COFF reader.
#include "coff.h"

#include <cstring>
#include <new>

namespace {

// Opens a TI COFF file, checks its headers against the file size and serves section contents on
// request. CoffOpen finds the header version and byte order, fills the handle's header and section
// table, and notes the sections a loader asks for. The other functions work from that handle, so
// CoffOpen must succeed before sections are read, and CoffClose ends its life. Section indexes
// count from 1 throughout. Sizes in the file are in the target's address units and pass through
// CoffUnitsToBytes before they are compared with file positions.
constexpr std::uint16_t kVersion0 = 0xC0;
constexpr std::uint16_t kVersion1 = 0xC1;
constexpr std::uint16_t kVersion2 = 0xC2;
constexpr std::uint16_t kOptionalHeaderSize = 28;

bool isTargetId(std::uint16_t v) { return v >= 0x90 && v <= 0x9D; }
bool isAcceptedFirstField(std::uint16_t v) { return v == kVersion0 || v == kVersion1 || v == kVersion2 || isTargetId(v); }
std::uint16_t swap16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

// Little-endian field reader over a byte buffer that swaps every field of a byte-swapped file.
struct Fields {
    // There is no bounds check in the readers: the caller must supply a buffer that holds every
    // field it reads.
    const std::uint8_t *p;
    bool swapped;
    std::size_t pos = 0;
    std::uint16_t u16() {
        std::uint16_t v = static_cast<std::uint16_t>(p[pos] | (p[pos + 1] << 8));
        pos += 2;
        return swapped ? swap16(v) : v;
    }
    std::uint32_t u32() {
        // The top byte is widened first, because a byte of 0x80 or more shifted by 24 would not
        // fit a signed int.
        std::uint32_t v = p[pos] | (p[pos + 1] << 8) | (p[pos + 2] << 16) | (static_cast<std::uint32_t>(p[pos + 3]) << 24);
        pos += 4;
        return swapped ? __builtin_bswap32(v) : v;
    }
    std::uint8_t u8() { return p[pos++]; }
    // Copies raw bytes such as a section name, whose characters keep their order even in a swapped
    // file.
    void bytes(void *out, std::size_t n) {
        std::memcpy(out, p + pos, n);
        pos += n;
    }
};

// Reads exactly n bytes at pos; false when the range lies outside the file or the read fails.
bool readAt(CoffHndl h, std::uint64_t pos, void *out, std::uint64_t n) {
    // Compares with the space left rather than with pos + n, which could overflow.
    if (pos > h->fileSize || n > h->fileSize - pos)
        return false;
    if (std::fseek(h->file, static_cast<long>(pos), SEEK_SET) != 0)
        return false;
    return std::fread(out, 1, n, h->file) == n;
}

bool loadable(const CoffSection &s) {
    // A section counts when it has data in the file, is not empty and carries none of the three
    // flags that keep it off the target.
    return s.rawDataPosition != 0 && s.size != 0 && (s.flags & (STYP_DSECT | STYP_NOLOAD | STYP_COPY)) == 0;
}

}  // namespace

bool CoffSectionNameIs(const CoffSection &section, const char *name) {
    const std::size_t n = std::strlen(name);
    if (n > sizeof section.name)
        return false;
    // The name is padded with zeros to the full field, so ".bss" does not match ".bss2", and a
    // name that fills the field needs no terminator.
    char field[sizeof section.name] = {};
    std::memcpy(field, name, n);
    return std::memcmp(field, section.name, sizeof field) == 0;
}

bool CoffSectionNameStartsWith(const CoffSection &section, const char *prefix) {
    const std::size_t n = std::strlen(prefix);
    return n <= sizeof section.name && std::memcmp(section.name, prefix, n) == 0;
}

// Converts by the target's unit size: 20 units are 2 bytes for 0x90, 40 for 0x98 and 80 for 0x93.
// An unlisted id gives 0, and CoffReadSection then refuses any offset.
std::uint64_t CoffUnitsToBytes(CoffHndl h, std::uint64_t units) {
    if (!h)
        return 0;
    switch (h->header.targetId) {
    case 0x90: return units / 8;
    case 0x91: case 0x95: case 0x96: case 0x97: case 0x99: case 0x9C: return units;
    case 0x92: case 0x98: case 0x9D: return units * 2;
    case 0x93: return units * 4;
    default: return 0;
    }
}

// The handle is passed out before the file is opened, so on most errors *out is not null and the
// caller still has to give it to CoffClose. It is null when the allocation failed.
int CoffOpen(const char *path, const CoffOptions *options, CoffHndl *out) {
    if (!out)
        return COFF_ERR_OPEN;
    *out = nullptr;
    CoffHndl h = new (std::nothrow) CoffHandle;
    if (!h)
        return COFF_ERR_NOMEM;
    *out = h;
    if (!path || !(h->file = std::fopen(path, "rb")))
        return COFF_ERR_OPEN;
    if (options)
        h->options = *options;
    if (std::fseek(h->file, 0, SEEK_END) != 0)
        return COFF_ERR_FILE;
    const long end = std::ftell(h->file);
    if (end < 0)
        return COFF_ERR_FILE;
    h->fileSize = static_cast<std::uint64_t>(end);
    CoffHeader &hd = h->header;

    // File header: 22 bytes (versions 1, 2) or 20 bytes (version 0, target id first).
    std::uint8_t fh[22] = {};
    // A version 0 file may be as short as 20 bytes, so fewer than 22 is accepted here and checked
    // again once the version is known.
    const std::uint64_t have = h->fileSize < sizeof fh ? h->fileSize : sizeof fh;
    if (have < 20 || !readAt(h, 0, fh, have))
        return COFF_ERR_NOT_COFF;
    std::uint16_t first = static_cast<std::uint16_t>(fh[0] | (fh[1] << 8));
    // The first field tells the byte order. The accepted values fit in one byte, so a swapped file
    // shows up with the value in the high byte: 0xC200 turns into 0xC2.
    if (!isAcceptedFirstField(first)) {
        if (!isAcceptedFirstField(swap16(first)))
            return COFF_ERR_NOT_COFF;
        hd.byteSwapped = true;
        first = swap16(first);
    }
    // Starts again at offset 0, so the first field is read once more, this time with the right
    // byte order.
    Fields f{fh, hd.byteSwapped};
    std::uint64_t headerSize;
    // Versions 1 and 2 begin with the version and hold the target id at the end. The older layout
    // begins with the target id, which makes it two bytes shorter.
    if (first == kVersion1 || first == kVersion2) {
        if (have < 22)
            return COFF_ERR_NOT_COFF;
        hd.version = f.u16();
        headerSize = 22;
    } else {
        hd.version = kVersion0;
        hd.targetId = f.u16();
        headerSize = 20;
    }
    hd.sectionCount = f.u16();
    f.u32();  // time stamp
    hd.symbolTablePosition = f.u32();
    hd.symbolCount = f.u32();
    hd.optionalHeaderSize = f.u16();
    const std::uint16_t flags = f.u16();
    hd.flag0200 = flags & 0x0200;
    hd.flag1000 = flags & 0x1000;
    if (hd.version != kVersion0) {
        hd.targetId = f.u16();
        if (!isTargetId(hd.targetId))
            return COFF_ERR_NOT_COFF;
    }

    // An optional header of another size is not read, but its length still counts in the position
    // of the section table.
    if (hd.optionalHeaderSize == kOptionalHeaderSize) {
        std::uint8_t oh[kOptionalHeaderSize];
        if (!readAt(h, headerSize, oh, sizeof oh))
            return COFF_ERR_FILE;
        Fields o{oh, hd.byteSwapped, 16};
        hd.entryPoint = o.u32();
    }

    // The whole section table must lie inside the file before anything is allocated for it.
    const std::uint64_t sectionHeaderSize = hd.version == kVersion2 ? 48 : 40;
    const std::uint64_t tablePos = headerSize + hd.optionalHeaderSize;
    const std::uint64_t tableBytes = sectionHeaderSize * hd.sectionCount;
    if (tablePos > h->fileSize || tableBytes > h->fileSize - tablePos)
        return COFF_ERR_NOT_COFF;
    std::vector<std::uint8_t> table(tableBytes);
    if (!readAt(h, tablePos, table.data(), tableBytes))
        return COFF_ERR_FILE;
    try {
        hd.sections.resize(hd.sectionCount);
    } catch (const std::bad_alloc &) {
        return COFF_ERR_NOMEM;
    }
    for (int i = 1; i <= hd.sectionCount; ++i) {
        CoffSection &s = hd.sections[static_cast<std::size_t>(i - 1)];
        Fields r{table.data() + (i - 1) * sectionHeaderSize, hd.byteSwapped};
        r.bytes(s.name, sizeof s.name);
        s.physicalAddress = r.u32();
        s.virtualAddress = r.u32();
        s.size = r.u32();
        s.rawDataPosition = r.u32();
        s.relocationPosition = r.u32();
        s.lineNumberPosition = r.u32();
        if (hd.version == kVersion2) {
            s.relocationCount = r.u32();
            s.lineNumberCount = r.u32();
            s.flags = r.u32();
            s.reserved = r.u16();
            s.page = r.u16();
        } else {
            s.relocationCount = r.u16();
            s.lineNumberCount = r.u16();
            s.flags = r.u16();
            s.reserved = r.u8();
            s.page = r.u8();
        }
        // Both lookups come before the loadable test, since a STYP_COPY section is not loadable
        // and would be skipped. If several sections match, the last one is kept.
        if ((s.flags & STYP_COPY) && CoffSectionNameIs(s, ".cinit"))
            hd.cinitIndex = i;
        if ((s.flags & STYP_BSS) && CoffSectionNameIs(s, ".bss"))
            hd.bssIndex = i;
        if (!loadable(s))
            continue;
        // A loadable section's data must lie inside the file: its size bounds every buffer made for it.
        const std::uint64_t bytes = CoffUnitsToBytes(h, s.size);
        // The first comparison guards the subtraction in the second, which would wrap if bytes
        // exceeded the file size.
        if (bytes > h->fileSize || s.rawDataPosition > h->fileSize - bytes)
            return COFF_ERR_NOT_COFF;
        // Among sections of equal size the first one stays.
        if (bytes > hd.largestLoadableBytes) {
            hd.largestLoadableBytes = bytes;
            hd.largestLoadableIndex = i;
        }
    }

    std::uint8_t st[4];
    // The string table follows the symbol entries of 18 bytes each and begins with its own size: a
    // table at 4096 with 10 symbols puts it at 4276. The sum is made in 64 bits, as 18 times a
    // 32-bit count can exceed 32.
    const std::uint64_t stringTablePos =
        static_cast<std::uint64_t>(hd.symbolTablePosition) + 18ull * hd.symbolCount;
    if (!readAt(h, stringTablePos, st, sizeof st))
        return COFF_ERR_FILE;
    hd.stringTableSize = Fields{st, hd.byteSwapped}.u32();
    return COFF_OK;
}

void CoffClose(CoffHndl h) {
    if (!h)
        return;
    // The file is null when fopen failed, yet the handle still has to be freed.
    if (h->file)
        std::fclose(h->file);
    delete h;
}

// The answer is a result code to compare with COFF_OK, not a truth value.
int CoffIsLoadable(CoffHndl h, int index) {
    if (!h || index < 1 || index > static_cast<int>(h->header.sections.size()))
        return COFF_ERR_NOT_LOADABLE;
    return loadable(h->header.sections[static_cast<std::size_t>(index - 1)]) ? COFF_OK : COFF_ERR_NOT_LOADABLE;
}

// offset and bytes count bytes, not target units. A request past the section's end is shortened
// and still succeeds: with 100 bytes, offset 90 and 20 wanted give 10 and COFF_OK, so callers must
// look at count. An offset of 100 is refused.
int CoffReadSection(CoffHndl h, int index, void *buffer, std::uint64_t offset, std::uint64_t bytes,
                    std::uint64_t *count) {
    if (count)
        *count = 0;
    if (!h || !h->file || index < 1 || index > static_cast<int>(h->header.sections.size()))
        return COFF_ERR_INDEX;
    const CoffSection &s = h->header.sections[static_cast<std::size_t>(index - 1)];
    const std::uint64_t size = CoffUnitsToBytes(h, s.size);
    if (offset >= size)
        return COFF_ERR_OUTSIDE;
    const std::uint64_t available = size - offset;
    const std::uint64_t n = bytes < available ? bytes : available;
    const std::uint64_t pos = static_cast<std::uint64_t>(s.rawDataPosition) + offset;
    if (pos > h->fileSize || std::fseek(h->file, static_cast<long>(pos), SEEK_SET) != 0)
        return COFF_ERR_FILE;
    const std::size_t got = std::fread(buffer, 1, n, h->file);
    // Set before the result is judged, so after a short read the caller still learns how many
    // bytes of the buffer are filled.
    if (count)
        *count = got;
    return got == n ? COFF_OK : COFF_ERR_OUTSIDE;
}
