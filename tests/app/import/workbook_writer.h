// A minimal writer of Excel workbooks in BIFF8 form for the import tests:
// sheets of text cells (through the shared string table) and number cells,
// in an OLE2 compound file of 512-byte sectors. Just what a reader needs:
// the workbook globals (BOF, one XF, the sheets' BOUNDSHEET records, SST,
// EOF) and per sheet BOF, DIMENSIONS, the cells and EOF. The stream is
// padded past 4,096 bytes so that it lives in ordinary sectors.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

namespace marketly {

struct TWorkbookCell {
    uint16_t row;
    uint16_t col;
    std::variant<std::string, double> value;  // text (Latin-1 bytes) or a number
};

struct TWorkbookSheet {
    std::string name;
    std::vector<TWorkbookCell> cells;  // in row order, then column order
};

class TBytes {
public:
    void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v & 0xFF);
        U8(v >> 8 & 0xFF);
    }
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void F64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        U32(static_cast<uint32_t>(bits));
        U32(static_cast<uint32_t>(bits >> 32));
    }
    void Text(const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
    void Record(uint16_t type, const TBytes& body) {
        U16(type);
        U16(static_cast<uint32_t>(body.bytes.size()));
        bytes.insert(bytes.end(), body.bytes.begin(), body.bytes.end());
    }
    void PutU32At(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    std::vector<uint8_t> bytes;
};

inline TBytes BiffBof(uint16_t kind) {
    TBytes bof;
    bof.U16(0x0600);
    bof.U16(kind);
    bof.U16(0x0DBB);
    bof.U16(0x07CC);
    bof.U32(0);
    bof.U32(0x06);
    return bof;
}

// The workbook stream.
inline std::vector<uint8_t> BiffWorkbook(const std::vector<TWorkbookSheet>& sheets) {
    std::vector<std::string> strings;
    for (const TWorkbookSheet& sheet : sheets) {
        for (const TWorkbookCell& cell : sheet.cells) {
            if (const auto* text = std::get_if<std::string>(&cell.value)) strings.push_back(*text);
        }
    }
    TBytes stream;
    stream.Record(0x0809, BiffBof(0x0005));
    TBytes codepage;
    codepage.U16(1252);
    stream.Record(0x0042, codepage);
    TBytes xf;  // one cell format: font 0, general number format
    xf.U16(0);
    xf.U16(0);
    xf.U16(0x0001);
    xf.U16(0x0020);
    xf.U16(0);
    xf.U32(0);
    xf.U32(0);
    xf.U16(0x20C0);
    for (int i = 0; i < 16; ++i) stream.Record(0x00E0, xf);
    std::vector<size_t> positions;
    for (const TWorkbookSheet& sheet : sheets) {
        TBytes bound;
        positions.push_back(stream.bytes.size() + 4);
        bound.U32(0);  // the sheet's BOF, filled in below
        bound.U16(0);
        bound.U8(static_cast<uint32_t>(sheet.name.size()));
        bound.U8(0);
        bound.Text(sheet.name);
        stream.Record(0x0085, bound);
    }
    TBytes sst;
    sst.U32(static_cast<uint32_t>(strings.size()));
    sst.U32(static_cast<uint32_t>(strings.size()));
    for (const std::string& text : strings) {
        sst.U16(static_cast<uint32_t>(text.size()));
        sst.U8(0);
        sst.Text(text);
    }
    stream.Record(0x00FC, sst);
    stream.Record(0x000A, {});

    uint32_t index = 0;
    for (size_t s = 0; s < sheets.size(); ++s) {
        stream.PutU32At(positions[s], static_cast<uint32_t>(stream.bytes.size()));
        stream.Record(0x0809, BiffBof(0x0010));
        uint32_t rows = 0, cols = 0;
        for (const TWorkbookCell& cell : sheets[s].cells) {
            rows = std::max<uint32_t>(rows, cell.row + 1u);
            cols = std::max<uint32_t>(cols, cell.col + 1u);
        }
        TBytes dimensions;
        dimensions.U32(0);
        dimensions.U32(rows);
        dimensions.U16(0);
        dimensions.U16(cols);
        dimensions.U16(0);
        stream.Record(0x0200, dimensions);
        for (const TWorkbookCell& cell : sheets[s].cells) {
            TBytes body;
            body.U16(cell.row);
            body.U16(cell.col);
            body.U16(15);
            if (std::holds_alternative<std::string>(cell.value)) {
                body.U32(index++);
                stream.Record(0x00FD, body);
            } else {
                body.F64(std::get<double>(cell.value));
                stream.Record(0x0203, body);
            }
        }
        stream.Record(0x000A, {});
    }
    stream.bytes.resize(std::max<size_t>(stream.bytes.size(), 4096 + 512), 0);
    return stream.bytes;
}

// The compound file: sector 0 the FAT, then the stream's sectors, then the
// directory (root entry and "Workbook").
inline void WriteWorkbook(const std::string& fileName, const std::vector<TWorkbookSheet>& sheets) {
    std::vector<uint8_t> stream = BiffWorkbook(sheets);
    const uint32_t streamSize = static_cast<uint32_t>(stream.size());
    stream.resize((stream.size() + 511) / 512 * 512, 0);
    const uint32_t streamSectors = static_cast<uint32_t>(stream.size() / 512);
    const uint32_t directorySector = 1 + streamSectors;
    constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD;

    TBytes header;
    header.Text(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    for (int i = 0; i < 4; ++i) header.U32(0);
    header.U16(0x003E);
    header.U16(0x0003);
    header.U16(0xFFFE);
    header.U16(9);
    header.U16(6);
    header.U16(0);
    header.U32(0);
    header.U32(0);  // directory sectors (version 3: 0)
    header.U32(1);  // FAT sectors
    header.U32(directorySector);
    header.U32(0);
    header.U32(4096);
    header.U32(kEnd);  // no mini FAT
    header.U32(0);
    header.U32(kEnd);  // no DIFAT sectors
    header.U32(0);
    header.U32(0);  // the FAT is sector 0
    for (int i = 1; i < 109; ++i) header.U32(kFree);

    TBytes fat;
    fat.U32(kFatSector);
    for (uint32_t s = 1; s <= streamSectors; ++s) fat.U32(s == streamSectors ? kEnd : s + 1);
    fat.U32(kEnd);
    while (fat.bytes.size() < 512) fat.U32(kFree);

    const auto entry = [](TBytes& out, const std::string& name, uint8_t type, uint32_t child, uint32_t start,
                          uint32_t size) {
        const size_t at = out.bytes.size();
        for (char c : name) out.U16(static_cast<uint8_t>(c));
        out.U16(0);
        out.bytes.resize(at + 64, 0);
        out.U16(name.empty() ? 0 : static_cast<uint32_t>((name.size() + 1) * 2));
        out.U8(type);
        out.U8(1);  // black
        out.U32(0xFFFFFFFF);
        out.U32(0xFFFFFFFF);
        out.U32(child);
        for (int i = 0; i < 4; ++i) out.U32(0);  // class id
        out.U32(0);
        for (int i = 0; i < 4; ++i) out.U32(0);  // times
        out.U32(start);
        out.U32(size);
        out.U32(0);
    };
    TBytes directory;
    entry(directory, "Root Entry", 5, 1, kEnd, 0);
    entry(directory, "Workbook", 2, 0xFFFFFFFF, 1, streamSize);
    entry(directory, "", 0, 0xFFFFFFFF, 0, 0);
    entry(directory, "", 0, 0xFFFFFFFF, 0, 0);

    std::ofstream out(fileName, std::ios::binary);
    const auto write = [&](const std::vector<uint8_t>& bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write(header.bytes);
    write(fat.bytes);
    write(stream);
    write(directory.bytes);
}

}  // namespace marketly
