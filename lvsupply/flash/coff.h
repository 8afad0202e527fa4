// Reader of TI COFF executables (versions 0, 1 and 2, either byte order): headers, section table,
// which sections are loadable, and a section's raw data. Every count, size and position taken from
// the file is checked against the file's length before it is used, so that a damaged or hostile
// file never causes a huge allocation or a read past a buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Result codes.
enum : int {
    COFF_OK = 0,
    COFF_ERR_NOMEM = -100,
    COFF_ERR_OPEN = -101,        // the file cannot be opened
    COFF_ERR_FILE = -102,        // seek or read failure
    COFF_ERR_INDEX = -103,       // section index out of range
    COFF_ERR_NOT_COFF = -104,    // not a TI COFF file (or its tables do not fit the file)
    COFF_ERR_NOT_LOADABLE = -106,
    COFF_ERR_OUTSIDE = -107,     // read outside the section
};

// Section flags.
enum : std::uint32_t {
    STYP_DSECT = 0x01,  // dummy
    STYP_NOLOAD = 0x02,
    STYP_COPY = 0x10,
    STYP_BSS = 0x80,    // uninitialised data
};

// Caller's options block (every caller passes zeros).
struct CoffOptions {
    std::uint8_t bytes[16] = {};
};

// One section header, both on-file layouts kept in one record. The name is an 8-byte field that is
// not NUL-terminated when it uses all eight bytes (".version").
struct CoffSection {
    char name[8] = {};
    std::uint32_t physicalAddress = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t size = 0;  // target units
    std::uint32_t rawDataPosition = 0;
    std::uint32_t relocationPosition = 0;
    std::uint32_t lineNumberPosition = 0;
    std::uint32_t relocationCount = 0;
    std::uint32_t lineNumberCount = 0;
    std::uint32_t flags = 0;
    std::uint16_t reserved = 0;
    std::uint16_t page = 0;
};

struct CoffHeader {
    int bssIndex = -1;
    int cinitIndex = -1;
    std::uint16_t version = 0;   // 0xC0 for version 0, else 0xC1 or 0xC2
    std::uint16_t targetId = 0;
    bool byteSwapped = false;
    bool flag0200 = false;
    bool flag1000 = false;
    std::uint32_t entryPoint = 0;
    std::uint16_t sectionCount = 0;
    std::uint32_t symbolTablePosition = 0;
    std::uint32_t symbolCount = 0;
    std::uint16_t optionalHeaderSize = 0;
    std::uint64_t largestLoadableBytes = 0;
    int largestLoadableIndex = 0;  // 0: no loadable section
    std::uint32_t stringTableSize = 0;
    std::vector<CoffSection> sections;  // sections[i - 1] is section i
};

struct CoffHandle {
    std::FILE *file = nullptr;
    std::uint64_t fileSize = 0;
    CoffOptions options;
    CoffHeader header;
};
using CoffHndl = CoffHandle *;

// Opens and reads the headers. The handle is returned (partly filled) even when the result is an
// error after its allocation; the caller closes it on every path.
int CoffOpen(const char *path, const CoffOptions *options, CoffHndl *handle);
// Frees everything and closes the file; a null handle is accepted.
void CoffClose(CoffHndl handle);
// COFF_OK or COFF_ERR_NOT_LOADABLE.
int CoffIsLoadable(CoffHndl handle, int index);
// Reads up to bytes bytes of section index from offset into buffer; *count gets the bytes read.
int CoffReadSection(CoffHndl handle, int index, void *buffer, std::uint64_t offset, std::uint64_t bytes,
                    std::uint64_t *count);
// Target units to bytes by the target id (0 for an unknown target).
std::uint64_t CoffUnitsToBytes(CoffHndl handle, std::uint64_t units);
// Section name tests on the 8-byte field (never reading past it).
bool CoffSectionNameIs(const CoffSection &section, const char *name);
bool CoffSectionNameStartsWith(const CoffSection &section, const char *prefix);
