// Writes TI COFF executables (versions 0, 1 and 2, either byte order) for tests and demonstrations:
// file header, optional header with the entry point, section table, raw data, an empty symbol table
// and a string table. Does not write symbols, relocations or line numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::lvsim {

struct CoffImage {
    int version = 2;               // 0, 1 or 2
    std::uint16_t targetId = 0x9D; // C28x: 2 bytes per unit
    bool byteSwapped = false;      // written with the other byte order (big-endian)
    bool optionalHeader = true;    // the 28-byte optional header holding the entry point
    std::uint32_t entryPoint = 0;
    std::uint16_t flags = 0;
    struct Section {
        std::string name;              // up to 8 characters (an 8-character name has no NUL)
        std::uint32_t address = 0;     // physical and virtual address
        std::uint32_t flags = 0;       // 0x01 dummy, 0x02 no-load, 0x10 copy, 0x80 uninitialised
        std::uint16_t page = 0;
        std::vector<std::uint8_t> data;  // raw bytes; empty: no raw data (position 0)
        // Size in target units; 0: from data (bytes / bytes per unit). Tests set odd values here.
        std::uint32_t sizeUnits = 0;
        // Raw-data position; 0: where the writer puts the data. Tests point it past the file.
        std::uint32_t rawPosition = 0;
    };
    std::vector<Section> sections;
    // Header fields a test may falsify: section count and symbol table (0: the real values).
    std::uint32_t sectionCountOverride = 0;
    std::uint32_t symbolPositionOverride = 0;
    std::uint32_t symbolCountOverride = 0;

    // Adds a section whose data are the 16-bit words, stored little-endian (C28x byte order).
    Section &addWords(const std::string &name, std::uint32_t address, const std::vector<std::uint16_t> &words);

    std::vector<std::uint8_t> bytes() const;
    bool write(const std::string &path) const;
};

// A firmware image for the controller's flash: code sections in the flash range, a copy-flagged
// ".cinit", an uninitialised ".bss", and the ".version" block at word 0x3F7F70.
CoffImage demoFirmware(const std::string &versionText, std::uint32_t codeWords = 3000);
// A stand-in flash kernel: code and data sections in RAM (the simulated DSP does not execute them).
CoffImage standInKernel(std::uint32_t codeBytes = 4096);

}  // namespace sim::lvsim
