// A one-line account of a table as an open cursor sees it: header values,
// every field and index descriptor and the text-index parameters. Two
// processes that print the same line see the same table.
#pragma once

#include <cstdio>
#include <string>

#include "engine/cursor/handle/data_cursor.h"

namespace testing_support {

// Writes each byte as two lowercase digits in memory order with no separator, so the bytes 0a and
// ff give "0aff"; a length of zero gives an empty string. DescribeTable uses it to put raw
// descriptor bytes into a printable line.
inline std::string Hex(const uint8_t* bytes, size_t length) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// The cursor must already be open, since its table object is dereferenced throughout. Any change
// to the order or the labels must reach both processes whose lines are compared.
inline std::string DescribeTable(korvel::TDataCursor& cursor) {
    using namespace korvel;
    std::string text =
        "desc=" + cursor.GetTableDescription() + ";locale=" + std::to_string(cursor.GetTableLocale()) +
        ";version=" + std::to_string(cursor.GetUserMajorVersion()) + "." +
        std::to_string(cursor.GetUserMinorVersion()) + ";page=" + std::to_string(cursor.GetIndexPageSize()) +
        ";block=" + std::to_string(cursor.GetBlobBlockSize()) +
        ";autoinc=" + std::to_string(cursor.GetAutoIncCounter()) +
        ";records=" + std::to_string(cursor.Table()->GetRecordCount()) +
        ";length=" + std::to_string(cursor.Table()->GetRecordLength()) +
        ";fields=" + std::to_string(cursor.GetFieldCount()) +
        ";blobs=" + std::to_string(cursor.Table()->GetBlobFieldCount());
    for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
        // Field numbers start at 1. The bytes from kReservedOffset on are left out, so differences
        // there do not show.
        const TFieldDescriptorBlock& field = cursor.Fields().GetTableFieldDef(i);
        text +=
            ";f" + std::to_string(i) + "=" + Hex(field.bytes.data(), TFieldDescriptorBlock::kReservedOffset);
    }
    const uint32_t indexCount = cursor.Table()->IndexFile().GetIndexCount();
    text += ";indexes=" + std::to_string(indexCount);
    for (uint32_t i = 0; i <= 31; ++i) {
        // Slot 31, where EveryTypeTable puts its text index, is printed whatever the count: an
        // indexCount of 3 gives slots 0, 1, 2, 3 and 31.
        if (i > indexCount && i != 31) continue;
        const TIndexDescriptor& index =
            cursor.Table()->IndexFile().GetIndexDescriptor(static_cast<int32_t>(i));
        text +=
            ";i" + std::to_string(i) + "=" + Hex(index.Bytes().data(), TIndexDescriptor::kReservedTailOffset);
    }
    const TLocaleStringList& stopWords = cursor.TextParams().GetStopWords();
    text += ";stop=";
    // A comma follows each word, the last one too; an empty list leaves just "stop=".
    for (int32_t i = 0; i < stopWords.Count(); ++i) text += stopWords.Strings(i) + ",";
    const TCharSet space = cursor.TextParams().GetSpaceChars();
    const TCharSet include = cursor.TextParams().GetIncludeChars();
    text += ";space=" + Hex(space.data(), space.size()) + ";include=" + Hex(include.data(), include.size());
    return text;
}

}  // namespace testing_support
