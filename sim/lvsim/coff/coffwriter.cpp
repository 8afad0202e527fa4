// COFF writer for tests and demonstrations.
#include "coffwriter.h"

#include "lvsim/dsp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim::lvsim {

namespace {

// Size of one addressable unit in bits, so the section table can count units as bytes * 8 / bits:
// 600 bytes are 300 units for 0x9D, 150 for 0x93 and 4800 for 0x90.
std::uint32_t bytesPerUnitTimes8(std::uint16_t target) {
    switch (target) {
    case 0x90: return 1;
    case 0x92: case 0x98: case 0x9D: return 16;
    case 0x93: return 32;
    default: return 8;
    }
}

// Byte sink for the header fields; swapped puts the most significant byte first. Section data
// bypasses the integer writers, so it keeps its stored order.
struct Out {
    std::vector<std::uint8_t> b;
    bool swapped;
    void u8(std::uint8_t v) { b.push_back(v); }
    void u16(std::uint16_t v) {
        if (swapped) {
            u8(static_cast<std::uint8_t>(v >> 8));
            u8(static_cast<std::uint8_t>(v));
        } else {
            u8(static_cast<std::uint8_t>(v));
            u8(static_cast<std::uint8_t>(v >> 8));
        }
    }
    void u32(std::uint32_t v) {
        if (swapped) {
            for (int s = 24; s >= 0; s -= 8)
                u8(static_cast<std::uint8_t>(v >> s));
        } else {
            for (int s = 0; s <= 24; s += 8)
                u8(static_cast<std::uint8_t>(v >> s));
        }
    }
};

}  // namespace

// The returned reference lasts only until sections grows again, so use it before adding another
// section.
CoffImage::Section &CoffImage::addWords(const std::string &name, std::uint32_t address,
                                        const std::vector<std::uint16_t> &words) {
    Section s;
    s.name = name;
    s.address = address;
    for (std::uint16_t w : words) {
        s.data.push_back(static_cast<std::uint8_t>(w));
        s.data.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    sections.push_back(std::move(s));
    return sections.back();
}

// Positions are worked out before anything is written, because the headers point at data that
// follows them. The sizes below must therefore match the fields emitted later, byte for byte.
std::vector<std::uint8_t> CoffImage::bytes() const {
    const std::uint32_t headerSize = version == 0 ? 20 : 22;
    const std::uint32_t optSize = optionalHeader ? 28 : 0;
    const std::uint32_t secHeader = version == 2 ? 48 : 40;
    // With version 2, the optional header and 6 sections, raw data starts at 22 + 28 + 6 * 48 =
    // 338.
    std::uint32_t pos = headerSize + optSize + secHeader * static_cast<std::uint32_t>(sections.size());
    std::vector<std::uint32_t> rawPos;
    for (const auto &s : sections) {
        rawPos.push_back(s.data.empty() ? 0 : pos);
        pos += static_cast<std::uint32_t>(s.data.size());
    }
    const std::uint32_t symbolPos = pos;

    Out o{{}, byteSwapped};
    // Version 0 has the target id as its first word; the others start with 0xC1 or 0xC2 and append
    // the id, hence the 2 extra header bytes.
    if (version != 0)
        o.u16(static_cast<std::uint16_t>(0xC0 + version));
    else
        o.u16(targetId);
    o.u16(static_cast<std::uint16_t>(sectionCountOverride ? sectionCountOverride : sections.size()));
    o.u32(0x5F000000);  // time stamp
    o.u32(symbolPositionOverride ? symbolPositionOverride : symbolPos);
    o.u32(symbolCountOverride);
    o.u16(static_cast<std::uint16_t>(optSize));
    o.u16(flags);
    if (version != 0)
        o.u16(targetId);
    if (optionalHeader) {
        o.u16(0x0108);  // optional-header magic
        o.u16(0);       // version stamp
        std::uint32_t code = 0, data = 0;
        // Counts stored bytes, so a section with only sizeUnits set adds nothing.
        for (const auto &s : sections)
            (s.flags & 0x80 ? data : code) += static_cast<std::uint32_t>(s.data.size());
        o.u32(code);
        o.u32(data);
        o.u32(0);
        o.u32(entryPoint);
        o.u32(0);
        o.u32(0);
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto &s = sections[i];
        // Zero-filled, so short names are padded; longer ones are cut at 8 characters.
        char name[8] = {};
        std::memcpy(name, s.name.data(), std::min<std::size_t>(8, s.name.size()));
        for (char c : name)
            o.u8(static_cast<std::uint8_t>(c));
        const std::uint32_t units =
            s.sizeUnits ? s.sizeUnits : static_cast<std::uint32_t>(s.data.size() * 8 / bytesPerUnitTimes8(targetId));
        o.u32(s.address);
        o.u32(s.address);
        o.u32(units);
        o.u32(s.rawPosition ? s.rawPosition : rawPos[i]);
        o.u32(0);
        o.u32(0);
        // Version 2 uses wider fields here, 16 bytes instead of 8, which gives the 48 and 40 byte
        // entries.
        if (version == 2) {
            o.u32(0);
            o.u32(0);
            o.u32(s.flags);
            o.u16(0);
            o.u16(s.page);
        } else {
            o.u16(0);
            o.u16(0);
            o.u16(static_cast<std::uint16_t>(s.flags));
            o.u8(0);
            o.u8(static_cast<std::uint8_t>(s.page));
        }
    }
    // Same order as the position loop and no padding, or the positions in the section table would
    // be wrong.
    for (const auto &s : sections)
        o.b.insert(o.b.end(), s.data.begin(), s.data.end());
    o.u32(4);  // string table: only its own size
    return o.b;
}

bool CoffImage::write(const std::string &path) const {
    const auto b = bytes();
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose comes first so that the file is closed even after a short write; its result also
    // reports data that failed to flush.
    return std::fclose(f) == 0 && ok;
}

CoffImage demoFirmware(const std::string &versionText, std::uint32_t codeWords) {
    CoffImage img;
    img.entryPoint = 0x3F7FF6;
    std::vector<std::uint16_t> code(codeWords);
    for (std::uint32_t i = 0; i < codeWords; ++i)
        code[i] = static_cast<std::uint16_t>(0x7600 + i * 37);
    img.addWords(".text", 0x3E8000, code);
    std::vector<std::uint16_t> consts(300);
    for (std::size_t i = 0; i < consts.size(); ++i)
        consts[i] = static_cast<std::uint16_t>(i * 0x0101);
    img.addWords(".econst", 0x3F0000, consts);
    // The flag is set through the reference at once, before the next section can invalidate it.
    img.addWords(".cinit", 0x3F1000, {1, 2, 3, 4}).flags = 0x10;
    // Built by hand because it has a size but no data: its raw position becomes 0 and its length
    // comes from sizeUnits.
    CoffImage::Section bss;
    bss.name = ".bss";
    bss.address = 0x8000;
    bss.flags = 0x80;
    bss.sizeUnits = 0x200;
    img.sections.push_back(bss);
    img.addWords(".version", 0x3F7F70, versionBlockWords(versionText));
    img.addWords("codestrt", 0x3F7FF6, {0x0044, 0x3E80});
    return img;
}

CoffImage standInKernel(std::uint32_t codeBytes) {
    CoffImage img;
    img.entryPoint = 0x8000;
    std::vector<std::uint16_t> code(codeBytes / 2);
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<std::uint16_t>(0xA000 + i);
    img.addWords(".text", 0x8000, code);
    // Starting at 0x9000 plus the code length keeps this clear of .text for any size: 4096 bytes
    // are 0x800 words, so .text ends at 0x87FF and this starts at 0x9800.
    img.addWords(".econst", 0x9000 + static_cast<std::uint32_t>(code.size()), {0x4B45, 0x524E});
    return img;
}

}  // namespace sim::lvsim
