// A table for exercising an index file on its own: the stand-in table of
// test_buffered_file.h for the buffered file's needs, and a small field list
// with a page size for what the index file takes from the record file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/formats/index_file.h"
#include "engine/storage/values/field_types.h"
#include "tests/tools/test_buffered_file.h"

namespace testing_support {

class TTestIndexInfo : public korvel::TIndexTableInfo {
public:
    uint32_t GetIndexPageSize() const override { return pageSize; }
    uint32_t GetLocaleId() const override { return 0; }
    uint32_t GetFieldCount() const override { return static_cast<uint32_t>(fields.size()); }
    const korvel::TFieldDescriptor* FindFieldDescriptor(int32_t number) const override {
        for (const auto& f : fields) {
            if (f.number == number) return &f;
        }
        return nullptr;
    }

    // Adds field number fields.size() + 1 with its physical size computed.
    void AddField(std::string name, uint8_t type, uint16_t size = 0, uint8_t subtype = korvel::kSubtypeNone) {
        korvel::TFieldDescriptor f;
        f.number = static_cast<int16_t>(fields.size() + 1);
        f.name = std::move(name);
        f.type = type;
        f.subtype = subtype;
        f.size = size;
        korvel::ComputeFieldPhysicalSize(f);
        fields.push_back(f);
    }

    uint32_t pageSize = 1024;
    std::vector<korvel::TFieldDescriptor> fields;
};

// A grocery table's fields and the key size each adds (its key size + 1):
// 1 Name string(20) 22, 2 Price BCD 9, 3 Qty integer 5, 4 Notes memo,
// 5 Code string(8) 10, 6 Photo graphic BLOB, 7 Remarks string(400) 402.
inline void AddGroceryFields(TTestIndexInfo& info) {
    info.AddField("Name", korvel::kFieldTypeString, 20);
    info.AddField("Price", korvel::kFieldTypeBcd);
    info.AddField("Qty", korvel::kFieldTypeInteger);
    info.AddField("Notes", korvel::kFieldTypeBlob, 0, korvel::kSubtypeMemo);
    info.AddField("Code", korvel::kFieldTypeString, 8);
    info.AddField("Photo", korvel::kFieldTypeBlob, 0, korvel::kSubtypeGraphic);
    info.AddField("Remarks", korvel::kFieldTypeString, 400);
}

// A definition with the key fields given, its field count and key length
// computed as the table-definition rules compute them.
inline korvel::TIndexDescriptor MakeIndex(const TTestIndexInfo& info, std::string name,
                                          std::vector<int16_t> fields, bool unique = true,
                                          uint8_t compression = korvel::kKeyCompressionNone) {
    korvel::TIndexDescriptor d;
    d.SetName(name);
    d.SetUnique(unique);
    d.SetCompression(compression);
    uint32_t size = 0;
    uint32_t p = 0;
    for (int16_t number : fields) {
        d.SetFieldNumber(++p, number);
        if (number == korvel::kRecordIdFieldNumber) {
            size += 5;
        } else if (number == korvel::kRecordHashFieldNumber) {
            size += 17;
        } else if (const korvel::TFieldDescriptor* f = info.FindFieldDescriptor(number)) {
            size += korvel::GetFieldKeySize(*f) + 1u;
        }
    }
    d.SetKeyFieldCount(static_cast<uint8_t>(fields.size()));
    d.SetKeyLength(static_cast<uint16_t>(size + (unique ? 0 : 4)));
    return d;
}

// An index file of an in-memory table with the grocery fields.
class TIndexFileHarness {
public:
    explicit TIndexFileHarness(korvel::TDataEngine& engine, std::string name = "Memory/items.idx")
        : engine_(engine), name_(std::move(name)) {
        AddGroceryFields(info);
    }

    std::unique_ptr<korvel::TIndexFile> NewFile() {
        auto file = std::make_unique<korvel::TIndexFile>(engine_, table, info);
        file->SetInMemory(name_.rfind("Memory/", 0) == 0);
        file->SetFileName(name_);
        return file;
    }

    // Creates the file with the built-in primary index and the text index,
    // written out.
    std::unique_ptr<korvel::TIndexFile> Create() {
        auto file = NewFile();
        file->CreateFile();
        file->SetPrimaryIndex(korvel::TIndexDescriptor::BuiltInPrimary());
        file->SetIndexDescriptor(korvel::kTextIndexNumber, korvel::TIndexDescriptor::TextIndex());
        file->WriteHeader(true);
        file->WriteIndexDescriptors(true);
        return file;
    }

    const std::string& Name() const { return name_; }

    TTestTable table;
    TTestIndexInfo info;

private:
    korvel::TDataEngine& engine_;
    std::string name_;
};

}  // namespace testing_support
