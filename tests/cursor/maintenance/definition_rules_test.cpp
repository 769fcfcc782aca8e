// The rules table definitions pass: table limits, field and index rules and
// the descriptors they complete, the page size of result tables, a result
// cursor's own field list, and the comparisons and renumbering of
// restructuring.
#include "engine/cursor/maintenance/definition_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/engine_error.h"
#include "tests/tools/cursor_fixture.h"
#include "tests/tools/test_locales.h"

namespace korvel {
namespace {

using testing_support::CodeOf;
using testing_support::FieldDef;
using testing_support::IndexDef;
using testing_support::MessageOf;

using testing_support::kEnglishUs;
// The locale case only works while the system running the tests has no locale with this id; on one
// that has it, the definition would be accepted and the case would fail.
constexpr uint32_t kMissingLocale = 0x7FFF1234;

// Items: Name (40 characters), Qty (integer), Price (BCD, 2 decimals),
// Notes (memo), Added (date); the built-in primary index, no other index.
TCreateTableParams ItemsDefinition() {
    TCreateTableParams params;
    TFieldDescriptorBlock price = FieldDef(3, "Price", kFieldTypeBcd);
    // The rules copy a BCD field's decimals into its scale, so Price is later expected with 2 for
    // both.
    price.SetDecimals(2);
    // Numbers run in list order, so Fields[i] carries the number i + 1. The cases below lean on
    // this: they change a field by its position in the list and name it in index definitions by
    // its number.
    params.Fields = {FieldDef(1, "Name", kFieldTypeString, 40), FieldDef(2, "Qty", kFieldTypeInteger), price,
                     FieldDef(4, "Notes", kFieldTypeBlob, 0, kSubtypeMemo),
                     FieldDef(5, "Added", kFieldTypeDate)};
    return params;
}

// Slot 0 belongs to the primary index, so the count is raised before it is used: the first
// secondary index lands in slot 1, the second in slot 2. Slot 31 belongs to the text index, so at
// most 30 secondary indexes fit. Nothing is checked here; callers add only a few.
void AddSecondary(TCreateTableParams& params, const TIndexDescriptor& index) {
    params.Indexes[++params.SecondaryIndexCount] = index;
}

// Numbers and names are unique (F1, F2 and so on), so a list from here can only be refused for its
// length. The cases ask for 1024 and 1025, on both sides of the limit.
std::vector<TFieldDescriptorBlock> IntegerFields(int count) {
    std::vector<TFieldDescriptorBlock> fields;
    for (int i = 1; i <= count; ++i) {
        fields.push_back(FieldDef(static_cast<int16_t>(i), "F" + std::to_string(i), kFieldTypeInteger));
    }
    return fields;
}

// A 16384-byte page and an index "Wide" over seven strings of 512 characters
// and one of lastSize: a string key field takes its size + 2 bytes (the
// terminator and the null byte), so the key fields take 3600 + lastSize.
void AddWideKey(TCreateTableParams& params, uint16_t lastSize, bool unique) {
    // The largest page keeps the page rule out of the way: (16384 - 13) div 3 allows 5457 bytes
    // before the suffix, so the limit of 4106 bytes with the suffix decides these cases.
    params.IndexPageSize = 16384;
    TIndexDescriptor index = IndexDef("Wide", {}, unique);
    for (int16_t k = 1; k <= 8; ++k) {
        // The key fields take the numbers 6 to 13, right after the five fields of ItemsDefinition,
        // so params must not have been given further fields before. Seven of them at 514 bytes
        // make 3598, and the last adds lastSize + 2; a lastSize of 506 gives exactly 4106.
        const auto number = static_cast<int16_t>(5 + k);
        params.Fields.push_back(
            FieldDef(number, "K" + std::to_string(k), kFieldTypeString, k < 8 ? uint16_t{512} : lastSize));
        index.SetFieldNumber(static_cast<uint32_t>(k), number);
    }
    AddSecondary(params, index);
}

// An index over Code, a string whose key field takes its size + 2 bytes.
void AddCodeKey(TCreateTableParams& params, uint16_t codeSize, bool unique) {
    // Number 6 is the first one ItemsDefinition leaves free. A codeSize of 335 makes a 337-byte
    // key, exactly (1024 - 13) div 3, the longest a 1024-byte page takes before the suffix.
    params.Fields.push_back(FieldDef(6, "Code", kFieldTypeString, codeSize));
    AddSecondary(params, IndexDef("ByCode", {6}, unique));
}

class DefinitionRulesTest : public testing_support::TCursorFixture {
protected:
    // Hands the parts of p over by reference, so whatever the rules complete or correct is found
    // in p afterwards. RulesCompleteTheDescriptorsInPlace reads its results from there.
    void Validate(TDataCursor& cursor, TCreateTableParams& p) {
        ValidateTableDefinition(cursor, p.LocaleId, p.Encrypted, p.Password, false, p.Indexes,
                                p.SecondaryIndexCount, p.Fields, p.BlobBlockSize, p.IndexPageSize);
    }
};

// Table-driven: each row applies one change to a fresh ItemsDefinition, so rows don't depend on
// each other, and a row's change is the only reason for its refusal. Limits are tested in pairs,
// the last value accepted next to the first one refused.
TEST_F(DefinitionRulesTest, DefinitionsAreAcceptedOrRefusedWithTheirCodes) {
    using TChange = std::function<void(TCreateTableParams&)>;
    struct TCase {
        const char* what;
        TChange change;
        // 0 stands for a definition that is accepted, as CodeOf gives 0 when the call throws
        // nothing.
        uint16_t code;
        // The whole message, where the names it carries are checked.
        const char* message = nullptr;
    };
    const TCase cases[] = {
        {"the plain definition", [](auto&) {}, 0},
        // Table limits, in their order.
        {"an encrypted table with a blank password", [](auto& p) { p.Encrypted = true, p.Password = "   "; },
         kErrInvalidPassword,
         "KORVEL Engine Error # 10015 Password provided for the table 'Items' is invalid"},
        {"a password of 128 characters",
         [](auto& p) { p.Encrypted = true, p.Password = std::string(128, 'p'); }, 0},
        {"a password of 129 characters",
         [](auto& p) { p.Encrypted = true, p.Password = std::string(129, 'p'); }, kErrInvalidPassword},
        {"the password is checked before the field count",
         [](auto& p) { p.Encrypted = true, p.Fields.clear(); }, kErrInvalidPassword},
        {"an installed locale", [](auto& p) { p.LocaleId = kEnglishUs; }, 0},
        {"a locale the system lacks", [](auto& p) { p.LocaleId = kMissingLocale; }, kErrLocaleNotAvailable,
         "KORVEL Engine Error # 15878 The locale support for the table 'Items' is not available or "
         "installed"},
        {"no field", [](auto& p) { p.Fields.clear(); }, kErrFieldLimits},
        {"1024 fields", [](auto& p) { p.Fields = IntegerFields(1024); }, 0},
        {"1025 fields", [](auto& p) { p.Fields = IntegerFields(1025); }, kErrFieldLimits},
        {"page size 1016", [](auto& p) { p.IndexPageSize = 1016; }, kErrIndexLimits},
        {"page size 1024", [](auto& p) { p.IndexPageSize = 1024; }, 0},
        {"page size 16384", [](auto& p) { p.IndexPageSize = 16384; }, 0},
        {"page size 16392", [](auto& p) { p.IndexPageSize = 16392; }, kErrIndexLimits},
        {"31 secondary indexes", [](auto& p) { p.SecondaryIndexCount = 31; }, kErrIndexLimits},
        {"BLOB block size 63", [](auto& p) { p.BlobBlockSize = 63; }, kErrBlobLimits},
        {"BLOB block size 64", [](auto& p) { p.BlobBlockSize = 64; }, 0},
        {"BLOB block size 65535", [](auto& p) { p.BlobBlockSize = 65535; }, 0},
        // 65536 would be stored as 0 in the BLOB file's 16-bit header field.
        {"BLOB block size 65536", [](auto& p) { p.BlobBlockSize = 65536; }, kErrBlobLimits},
        // Field names.
        {"recordid with a leading blank", [](auto& p) { p.Fields[1].SetName(" recordid"); },
         kErrDuplicateFieldName,
         "KORVEL Engine Error # 10038 Invalid or duplicate field name 'recordid' specified for the table "
         "'Items'"},
        {"RECORDHASH", [](auto& p) { p.Fields[1].SetName("RECORDHASH"); }, kErrDuplicateFieldName},
        {"Name and NAME", [](auto& p) { p.Fields[1].SetName("NAME"); }, kErrDuplicateFieldName,
         "KORVEL Engine Error # 10038 Invalid or duplicate field name 'Name' specified for the table "
         "'Items'"},
        {"a duplicate behind blanks", [](auto& p) { p.Fields[4].SetName("  qty "); }, kErrDuplicateFieldName},
        {"a blank name", [](auto& p) { p.Fields[1].SetName("   "); }, kErrDuplicateFieldName},
        {"a digit first", [](auto& p) { p.Fields[1].SetName("1Qty"); }, kErrDuplicateFieldName},
        {"a byte 128 to 254 first", [](auto& p) { p.Fields[1].SetName("\xC4pfel"); }, 0},
        {"byte 255 first", [](auto& p) { p.Fields[1].SetName("\xFFQty"); }, kErrDuplicateFieldName},
        // Numbers, types and sizes.
        {"a duplicate field number", [](auto& p) { p.Fields[4].SetNumber(2); }, kErrInvalidFieldDefinition,
         "KORVEL Engine Error # 10000 Invalid field definition specified for the field 'Qty' in the table "
         "'Items'"},
        {"two RecordID numbers", [](auto& p) { p.Fields[1].SetNumber(-1), p.Fields[2].SetNumber(-1); }, 0},
        {"type 0", [](auto& p) { p.Fields[1].SetType(0); }, kErrInvalidFieldDefinition},
        {"a string of 512", [](auto& p) { p.Fields[0].SetSize(512); }, 0},
        {"a string of 513", [](auto& p) { p.Fields[0].SetSize(513); }, kErrInvalidFieldDefinition},
        {"a string of 0", [](auto& p) { p.Fields[0].SetSize(0); }, kErrInvalidFieldDefinition},
        {"a wide string of 256",
         [](auto& p) { p.Fields[0].SetSize(256), p.Fields[0].SetSubtype(kSubtypeWideChar); }, 0},
        {"a wide string of 257",
         [](auto& p) { p.Fields[0].SetSize(257), p.Fields[0].SetSubtype(kSubtypeWideChar); },
         kErrInvalidFieldDefinition},
        {"bytes of 512", [](auto& p) { p.Fields.push_back(FieldDef(6, "Raw", kFieldTypeBytes, 512)); }, 0},
        {"varbytes of 513", [](auto& p) { p.Fields.push_back(FieldDef(6, "Raw", kFieldTypeVarBytes, 513)); },
         kErrInvalidFieldDefinition},
        {"an integer with a declared size", [](auto& p) { p.Fields[1].SetSize(700); }, 0},
        // Compression and calculated fields.
        {"a BLOB compressed at 9", [](auto& p) { p.Fields[3].SetCompressionLevel(9); }, 0},
        {"a BLOB compressed at 10", [](auto& p) { p.Fields[3].SetCompressionLevel(10); },
         kErrInvalidFieldDefinition},
        {"an integer compressed at 1", [](auto& p) { p.Fields[1].SetCompressionLevel(1); },
         kErrInvalidFieldDefinition},
        {"a calculated field in a table", [](auto& p) { p.Fields[1].SetCalculated(true); },
         kErrInvalidFieldDefinition},
        // Minimum, maximum and default texts.
        {"integer limits", [](auto& p) { p.Fields[1].SetMinText("1"), p.Fields[1].SetMaxText("99"); }, 0},
        {"a minimum that is no integer", [](auto& p) { p.Fields[1].SetMinText("abc"); },
         kErrInvalidDefaultOrConstraint,
         "KORVEL Engine Error # 10006 Invalid default expression or min/max constraint specified for the "
         "field "
         "'Qty' in the table 'Items'"},
        {"a maximum that is no integer", [](auto& p) { p.Fields[1].SetMaxText("1.5x"); },
         kErrInvalidDefaultOrConstraint},
        {"CURRENT_DATE on a date", [](auto& p) { p.Fields[4].SetDefaultText("current_date"); }, 0},
        {"CURRENT_TIME on a date", [](auto& p) { p.Fields[4].SetDefaultText("CURRENT_TIME"); },
         kErrInvalidDefaultOrConstraint},
        {"a default on a memo", [](auto& p) { p.Fields[3].SetDefaultText("x"); },
         kErrInvalidDefaultOrConstraint},
        // Key lengths: (page size - 13) div 3 before the suffix, 4106 with it.
        {"a 337-byte key at page 1024", [](auto& p) { p.IndexPageSize = 1024, AddCodeKey(p, 335, true); }, 0},
        {"a 338-byte key at page 1024", [](auto& p) { p.IndexPageSize = 1024, AddCodeKey(p, 336, true); },
         kErrInvalidKeySize,
         "KORVEL Engine Error # 10026 Invalid key size specified in the index 'ByCode' for the table "
         "'Items'"},
        {"a non-unique 337-byte key at page 1024",
         [](auto& p) { p.IndexPageSize = 1024, AddCodeKey(p, 335, false); }, 0},
        {"a unique 4106-byte key", [](auto& p) { AddWideKey(p, 506, true); }, 0},
        {"a unique 4107-byte key", [](auto& p) { AddWideKey(p, 507, true); }, kErrInvalidKeySize},
        {"a non-unique 4102-byte key", [](auto& p) { AddWideKey(p, 502, false); }, 0},
        // 4103 bytes and the 4-byte record number would overrun every key buffer.
        {"a non-unique 4103-byte key", [](auto& p) { AddWideKey(p, 503, false); }, kErrInvalidKeySize},
        {"a non-unique 4106-byte key", [](auto& p) { AddWideKey(p, 506, false); }, kErrInvalidKeySize},
        {"a secondary index without key fields", [](auto& p) { AddSecondary(p, IndexDef("Empty", {})); },
         kErrInvalidKeySize},
        // Key fields.
        {"key fields 1, 0, 3",
         [](auto& p) {
             // The 0 at position 2 is followed directly by a field number, which makes it a gap in
             // the key. The message names the 0 itself, not the 3 behind it.
             AddSecondary(p, IndexDef("ByName", {1, 0, 3}));
         },
         kErrInvalidIndexFieldNumber,
         "KORVEL Engine Error # 10023 Invalid field number '0' specified in the index 'ByName' for the table "
         "'Items'"},
        {"key fields 1, 0, 0, 3 end at the first 0",
         [](auto& p) {
             // Unlike in the row before, the position right after the first 0 is 0 as well, so the
             // key is taken to end after field 1 and the 3 at position 4 is not looked at.
             AddSecondary(p, IndexDef("ByName", {1, 0, 0, 3}));
         },
         0},
        {"a key field no field has",
         [](auto& p) {
             // The definition has the fields 1 to 5 only. Field 1 passes, and the message names
             // the second key field, 9.
             AddSecondary(p, IndexDef("ByName", {1, 9}));
         },
         kErrInvalidIndexFieldNumber,
         "KORVEL Engine Error # 10023 Invalid field number '9' specified in the index 'ByName' for the table "
         "'Items'"},
        {"RecordID and RecordHash key fields",
         [](auto& p) {
             // The negative numbers name the built-in fields, -1 RecordID and -2 RecordHash. They
             // are accepted although the definition's field list has no such entries.
             AddSecondary(p, IndexDef("ByIds", {-2, -1}));
         },
         0},
        {"a BLOB key field",
         [](auto& p) {
             // Field 4 exists, so this is not a wrong number but a wrong kind of field: it gets
             // another code than the rows above, and the message gives the field's name instead of
             // its number.
             AddSecondary(p, IndexDef("ByNotes", {1, 4}));
         },
         kErrInvalidIndexField,
         "KORVEL Engine Error # 12292 Invalid field 'Notes' specified for the index 'ByNotes' in the table "
         "'Items'"},
        {"a primary index over Name", [](auto& p) { p.Indexes[0] = IndexDef("", {1}); }, 0},
        {"a primary index over a BLOB", [](auto& p) { p.Indexes[0] = IndexDef("", {4}); },
         kErrInvalidIndexField,
         "KORVEL Engine Error # 12292 Invalid field 'Notes' specified for the index 'Primary' in the table "
         "'Items'"},
        {"a primary index with a gap",
         [](auto& p) {
             // The primary index obeys the same gap rule as the secondary ones. It has no name of
             // its own, so messages call it 'Primary'.
             p.Indexes[0] = IndexDef("", {1, 0, 2});
         },
         kErrInvalidIndexFieldNumber,
         "KORVEL Engine Error # 10023 Invalid field number '0' specified in the index 'Primary' for the "
         "table "
         "'Items'"},
        {"a primary index starting with 0",
         [](auto& p) {
             // With 0 at position 1 there are no key fields at all, so this is no gap but a
             // request for the built-in primary index. The 4 behind it would be refused as a BLOB
             // if it were looked at.
             p.Indexes[0] = IndexDef("", {0, 4});
         },
         0},
        // Secondary index names.
        {"two secondary names alike",
         [](auto& p) {
             // The message quotes the name in the spelling of this first definition.
             AddSecondary(p, IndexDef("ByName", {1}));
             // Names are compared without surrounding blanks and without regard to letter case, so
             // this one equals ByName. Its key field differs, which shows that the name alone
             // decides.
             AddSecondary(p, IndexDef(" byname ", {2}));
         },
         kErrIndexExists,
         "KORVEL Engine Error # 10027 The secondary index 'ByName' already exists for the table 'Items'"},
        {"a secondary name with a digit first", [](auto& p) { AddSecondary(p, IndexDef("1st", {1})); },
         kErrInvalidIndexName,
         "KORVEL Engine Error # 10022 Invalid secondary index name '1st' specified for the table 'Items'"},
        {"a blank secondary name", [](auto& p) { AddSecondary(p, IndexDef("  ", {1})); },
         kErrInvalidIndexName},
        // The text index.
        {"a text index over a string and a memo",
         [](auto& p) {
             // Slot 31 is the text index. It takes the memo field 4, which a primary or secondary
             // key must not contain.
             p.Indexes[31] = IndexDef("", {1, 4});
         },
         0},
        {"a text index over an integer",
         [](auto& p) {
             // Field 1 is a string and passes; field 2 is the integer Qty, which the text index
             // can't hold although an ordinary key can.
             p.Indexes[31] = IndexDef("", {1, 2});
         },
         kErrInvalidIndexField,
         "KORVEL Engine Error # 12292 Invalid field 'Qty' specified for the index 'Sys Text' in the table "
         "'Items'"},
        {"a text index with a gap",
         [](auto& p) {
             // Both numbers would be accepted without the 0 between them, so the gap alone causes
             // the refusal.
             p.Indexes[31] = IndexDef("", {1, 0, 4});
         },
         kErrInvalidIndexFieldNumber},
        {"a text index over RecordID", [](auto& p) { p.Indexes[31] = IndexDef("", {-1}); },
         kErrInvalidIndexFieldNumber,
         "KORVEL Engine Error # 10023 Invalid field number '-1' specified in the index 'Sys Text' for the "
         "table "
         "'Items'"},
    };
    // One cursor serves all rows, as a refused definition must not leave anything in it that
    // affects the next one. Its table name is the 'Items' in the messages.
    TDataCursor& cursor = MakeCursor("Items");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, because both the change and the validation write to it.
        TCreateTableParams params = ItemsDefinition();
        c.change(params);
        // A row with a message is checked by the whole text, which includes the error number; the
        // other rows are checked by the code alone.
        if (c.message != nullptr) {
            EXPECT_EQ(MessageOf([&] { Validate(cursor, params); }), c.message);
        } else {
            EXPECT_EQ(CodeOf([&] { Validate(cursor, params); }), c.code);
        }
    }
}

// Validation not only refuses but also corrects: it trims names, drops sizes and decimals a type
// doesn't use, fills in physical sizes, scales, offsets, key lengths and key field counts, and
// forces the fixed properties of the primary and text indexes. The definition here is deliberately
// untidy so that each correction shows.
TEST_F(DefinitionRulesTest, RulesCompleteTheDescriptorsInPlace) {
    TDataCursor& cursor = MakeCursor("Items");
    TCreateTableParams p = ItemsDefinition();
    p.Fields[0].SetName("  Name  ");
    // An integer has no declared size or decimals. Both are accepted and set back to 0 rather than
    // refused.
    p.Fields[1].SetSize(700);
    p.Fields[1].SetDecimals(3);
    // A name longer than the setter stores, as a descriptor read from a file
    // may carry it: its length byte and characters as they stand.
    TFieldDescriptorBlock longName = FieldDef(6, "", kFieldTypeString, 10);
    // A blank and 70 letters, 71 characters in all. The result must be 60 letters: the blank is
    // removed first and the rest cut to 60. Cutting first would keep the blank and 59 letters, and
    // only 59 would be left after trimming.
    const std::string rawName = " " + std::string(70, 'L');
    longName.bytes[2] = static_cast<uint8_t>(rawName.size());
    std::copy(rawName.begin(), rawName.end(), longName.bytes.begin() + 3);
    p.Fields.push_back(longName);
    // A name and a non-unique flag, neither of which a primary index may have; both are expected
    // to be replaced.
    p.Indexes[0] = IndexDef("Named", {1}, false);
    AddSecondary(p, IndexDef("  ByQty ", {2, -1}, false));
    AddSecondary(p, IndexDef("ByPrice", {3}));
    AddSecondary(p, IndexDef("ByHash", {-2}));
    // The text index is given no name here either; the rules supply 'Sys Text' together with its
    // key length, compression and no-counts flag.
    p.Indexes[31] = IndexDef("", {1, 4});
    Validate(cursor, p);

    // Record offsets from 25, each field taking its null byte and its size.
    struct TFieldWant {
        const char* name;
        uint16_t size, physicalSize, offset;
        uint8_t decimals, scale;
    };
    // Each offset is the one before plus the null byte and the physical size: Name at 25 takes 1 +
    // 41, so Qty starts at 67; Qty takes 1 + 4, so Price starts at 72; Price takes 1 + 34, so
    // Notes starts at 107; and so on to 121 for the long-named field checked below. A string's
    // physical size is its size plus the terminator.
    const TFieldWant fields[] = {
        {"Name", 40, 41, 25, 0, 0}, {"Qty", 0, 4, 67, 0, 0},    {"Price", 0, 34, 72, 2, 2},
        {"Notes", 0, 8, 107, 0, 0}, {"Added", 0, 4, 116, 0, 0},
    };
    for (size_t i = 0; i < std::size(fields); ++i) {
        SCOPED_TRACE(fields[i].name);
        const TFieldDescriptorBlock& field = p.Fields[i];
        EXPECT_EQ(field.Name(), fields[i].name);
        EXPECT_EQ(field.Size(), fields[i].size);
        EXPECT_EQ(field.PhysicalSize(), fields[i].physicalSize);
        EXPECT_EQ(field.Offset(), fields[i].offset);
        EXPECT_EQ(field.Decimals(), fields[i].decimals);
        EXPECT_EQ(field.Scale(), fields[i].scale);
    }
    EXPECT_EQ(p.Fields[5].RawName(), std::string(60, 'L'));
    EXPECT_EQ(p.Fields[5].Offset(), 121);

    // The primary index is nameless and unique whatever it was given.
    const TIndexDescriptor& primary = p.Indexes[0];
    EXPECT_EQ(primary.Name(), "");
    EXPECT_TRUE(primary.Unique());
    // Name's 41 bytes and the null byte. There is no 4-byte record number in it, although the
    // index was passed in as non-unique: a suffix would have made it 46.
    EXPECT_EQ(primary.KeyLength(), 42);
    EXPECT_EQ(primary.KeyFieldCount(), 1);
    // Non-unique: two key fields of 5 bytes and the 4-byte record number.
    EXPECT_EQ(p.Indexes[1].Name(), "ByQty");
    EXPECT_EQ(p.Indexes[1].KeyLength(), 14);
    EXPECT_EQ(p.Indexes[1].KeyFieldCount(), 2);
    // A BCD key value takes 8 bytes, not the 34 it takes in a record.
    EXPECT_EQ(p.Indexes[2].KeyLength(), 9);
    // RecordHash takes 16 bytes in a key, plus the null byte.
    EXPECT_EQ(p.Indexes[3].KeyLength(), 17);

    const TIndexDescriptor& text = p.Indexes[31];
    EXPECT_EQ(text.Name(), "Sys Text");
    EXPECT_EQ(text.KeyLength(), 68);
    EXPECT_EQ(text.Compression(), kKeyCompressionFull);
    EXPECT_TRUE(text.NoCounts());
    EXPECT_EQ(text.KeyFieldCount(), 2);

    // Without key fields the primary index becomes the built-in one, whatever
    // else it carried; without key fields the text index has none.
    TCreateTableParams plain = ItemsDefinition();
    plain.Indexes[0].SetName("Junk");
    plain.Indexes[0].SetCompression(2);
    // Position 1 stays 0, so this number at position 2 doesn't count as a key field and must not
    // survive either.
    plain.Indexes[0].SetFieldNumber(2, 3);
    Validate(cursor, plain);
    // The whole descriptor is compared, so a leftover of the name, the compression or the stray
    // field number would fail here.
    EXPECT_EQ(plain.Indexes[0], TIndexDescriptor::BuiltInPrimary());
    // The same 5 bytes a RecordID key field takes: its 4-byte value and the null byte.
    EXPECT_EQ(plain.Indexes[0].KeyLength(), 5);
    EXPECT_EQ(plain.Indexes[31], TIndexDescriptor::TextIndex());
}

// A calculated field is not part of the stored record, so the field after it continues where the
// one before it ended. A takes 5 bytes from 25, and B starts at 30 as if Twice were not there.
// Twice still gets its physical size, which SetCursorFields needs to find room for it in the
// record buffer.
TEST_F(DefinitionRulesTest, CalculatedFieldsTakeNoRecordOffset) {
    TDataCursor& cursor = MakeCursor("Items");
    std::vector<TFieldDescriptorBlock> fields = {FieldDef(1, "A", kFieldTypeInteger),
                                                 FieldDef(2, "Twice", kFieldTypeInteger),
                                                 FieldDef(3, "B", kFieldTypeInteger)};
    fields[1].SetCalculated(true);
    ValidateFieldDefinitions(cursor, true, fields, true);
    EXPECT_EQ(fields[0].Offset(), 25);
    EXPECT_EQ(fields[1].Offset(), 0);
    EXPECT_EQ(fields[2].Offset(), 30);
    EXPECT_EQ(fields[1].PhysicalSize(), 4);
    // The last argument decides whether calculated fields are allowed at all. The same list passes
    // with true and is refused with false, the way a table definition refuses it.
    EXPECT_EQ(CodeOf([&] { ValidateFieldDefinitions(cursor, true, fields, false); }),
              kErrInvalidFieldDefinition);
}

// The whole key counts, with its null byte and, if it is not unique, the 4-byte record number: up
// to 256 bytes gives a 4096-byte page, up to 512 gives 8192, and a longer one 16384. A unique
// string of 254 makes 256 and stays at 4096; a non-unique one reaches 256 at a size of 250
// already. The primary row would make 260 and need 8192 if its suffix were counted.
TEST(ComputeIndexPageSizeTest, ThePageFollowsTheWidestKey) {
    struct TCase {
        uint16_t stringSize;  // the key field takes size + 2 bytes
        bool unique;
        bool inPrimary;
        int32_t pageSize;
    };
    const TCase cases[] = {
        {254, true, false, 4096},
        {255, true, false, 8192},
        {510, true, false, 8192},
        {511, true, false, 16384},
        {250, false, false, 4096},
        {251, false, false, 8192},
        // The primary index is unique whatever it is given: no suffix.
        {254, false, true, 4096},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stringSize << (c.unique ? " unique" : " non-unique")
                                        << (c.inPrimary ? " primary" : ""));
        std::vector<TFieldDescriptorBlock> fields = {FieldDef(1, "Id", kFieldTypeInteger),
                                                     FieldDef(2, "Text", kFieldTypeString, c.stringSize)};
        // The empty braces clear all descriptors. In the rows for secondary indexes slot 0 thus
        // has no key fields, and the call is expected to turn it into the built-in primary index.
        std::array<TIndexDescriptor, kIndexDescriptorCount> indexes{};
        uint32_t secondaryCount = 0;
        if (c.inPrimary) {
            indexes[0] = IndexDef("", {2}, c.unique);
        } else {
            indexes[1] = IndexDef("ByText", {2}, c.unique);
            secondaryCount = 1;
        }
        EXPECT_EQ(IndexPageSizeForKeys(fields, indexes, secondaryCount), c.pageSize);
        // The function completes the descriptors it is given, as it needs physical sizes to work
        // out key lengths. The fields come in without them.
        EXPECT_EQ(fields[1].PhysicalSize(), c.stringSize + 1);
        if (c.inPrimary) {
            EXPECT_TRUE(indexes[0].Unique());
        } else {
            EXPECT_EQ(indexes[0], TIndexDescriptor::BuiltInPrimary());
        }
    }
}

TEST(FieldDefChangedTest, StoredFormAndRulesCountNamesDoNot) {
    // The sizes are computed first so that the row for the physical size differs from a real
    // value, 4. "abc" is no valid minimum for an integer, but the comparison only looks at the
    // texts and doesn't parse them, and letters are needed to test upper against lower case.
    TFieldDescriptorBlock base = FieldDef(2, "Qty", kFieldTypeInteger);
    base.RecomputeSizes();
    base.SetDefaultText("5");
    base.SetMinText("abc");
    using TChange = std::function<void(TFieldDescriptorBlock&)>;
    struct TCase {
        const char* what;
        TChange change;
        bool changed;
    };
    const TCase cases[] = {
        {"nothing", [](auto&) {}, false},
        {"the name", [](auto& f) { f.SetName("Quantity"); }, false},
        {"the description", [](auto& f) { f.SetDescription("How many"); }, false},
        {"the minimum in other letter case", [](auto& f) { f.SetMinText("ABC"); }, false},
        {"the number", [](auto& f) { f.SetNumber(3); }, true},
        {"the type", [](auto& f) { f.SetType(kFieldTypeSmallInt); }, true},
        {"the physical size", [](auto& f) { f.SetPhysicalSize(8); }, true},
        {"the scale", [](auto& f) { f.SetScale(1); }, true},
        {"required", [](auto& f) { f.SetRequired(true); }, true},
        {"the character case", [](auto& f) { f.SetCharCase(2); }, true},
        {"the compression level", [](auto& f) { f.SetCompressionLevel(1); }, true},
        {"the default", [](auto& f) { f.SetDefaultText("6"); }, true},
        {"the minimum", [](auto& f) { f.SetMinText("abd"); }, true},
        {"the maximum", [](auto& f) { f.SetMaxText("10"); }, true},
        {"becoming autoinc", [](auto& f) { f.SetSubtype(kSubtypeAutoInc); }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFieldDescriptorBlock changed = base;
        c.change(changed);
        EXPECT_EQ(FieldDefChanged(base, changed), c.changed);
    }
    // Only a plain integer becoming autoinc counts, not the way back.
    TFieldDescriptorBlock autoInc = base;
    autoInc.SetSubtype(kSubtypeAutoInc);
    // The first argument is the old definition and the second the new one. The order matters here:
    // with the two swapped, the row "becoming autoinc" above expects a change.
    EXPECT_FALSE(FieldDefChanged(autoInc, base));
}

// Adds an open table to the fixture, for the rules that compare with stored descriptors or rewrite
// them.
class TableDefinitionRulesTest : public DefinitionRulesTest {
protected:
    // Items with ByName (Name, Qty) and ByQty (Qty, RecordID, non-unique),
    // created and opened.
    TDataCursor& OpenItems() {
        params_ = ItemsDefinition();
        AddSecondary(params_, IndexDef("ByName", {1, 2}));
        AddSecondary(params_, IndexDef("ByQty", {2, -1}, false));
        TDataCursor& cursor = CreateTable("Items", params_);
        cursor.OpenCursor();
        return cursor;
    }

    // Kept after the table is created, so that tests can start from the field list it was made
    // with. IndexDefChanged must find this list equal to the table's own fields as long as a test
    // changes nothing.
    TCreateTableParams params_;
};

// The old key fields are looked up in the cursor's table and the new ones in the list passed in,
// so an index can count as changed although its own descriptor is the same, because a field in its
// key has changed.
TEST_F(TableDefinitionRulesTest, IndexDefChangedComparesKeysAndTheirFields) {
    TDataCursor& cursor = OpenItems();
    const TIndexDescriptor byName = cursor.Table()->IndexFile().GetIndexDescriptor(1);
    const TIndexDescriptor byQty = cursor.Table()->IndexFile().GetIndexDescriptor(2);
    const std::vector<TFieldDescriptorBlock> fields = params_.Fields;

    using TChange = std::function<void(TIndexDescriptor&, std::vector<TFieldDescriptorBlock>&)>;
    struct TCase {
        const char* what;
        TChange change;
        bool changed;
    };
    // The new key field number is 5, which the list has, so the row reports a difference and not a
    // missing field. Price, the third field, is not part of ByName, so its scale doesn't matter.
    const TCase cases[] = {
        {"nothing", [](auto&, auto&) {}, false},
        {"the index name", [](auto& i, auto&) { i.SetName("ByLabel"); }, false},
        {"a key field's name", [](auto&, auto& f) { f[0].SetName("Label"); }, false},
        {"the key length", [](auto& i, auto&) { i.SetKeyLength(50); }, true},
        {"the key field count", [](auto& i, auto&) { i.SetKeyFieldCount(1); }, true},
        {"case-insensitive", [](auto& i, auto&) { i.SetCaseInsensitive(true); }, true},
        {"unique", [](auto& i, auto&) { i.SetUnique(false); }, true},
        {"the compression", [](auto& i, auto&) { i.SetCompression(1); }, true},
        {"a key field number", [](auto& i, auto&) { i.SetFieldNumber(2, 5); }, true},
        {"a key field descending", [](auto& i, auto&) { i.SetFieldDescending(2, true); }, true},
        {"a key field's size", [](auto&, auto& f) { f[0].SetPhysicalSize(51); }, true},
        {"a key field's default", [](auto&, auto& f) { f[1].SetDefaultText("7"); }, true},
        {"a field outside the key", [](auto&, auto& f) { f[2].SetScale(4); }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TIndexDescriptor index = byName;
        std::vector<TFieldDescriptorBlock> newFields = fields;
        c.change(index, newFields);
        EXPECT_EQ(IndexDefChanged(cursor, byName, index, newFields), c.changed);
    }
    // RecordID is the same in every table: it needs no field of the list.
    EXPECT_FALSE(IndexDefChanged(cursor, byQty, byQty, {fields[1]}));
    // A key field the new list lacks is named by its number.
    EXPECT_EQ(MessageOf([&] { IndexDefChanged(cursor, byName, byName, {fields[0]}); }),
              "KORVEL Engine Error # 9985 Invalid field number or name '2' specified for the table 'Items'");
}

// Calculated fields exist only in the cursor, in room added behind the stored record. That room
// must follow the field list in both directions: grow when calculated fields come, go when they
// leave, and stay when a list is refused.
TEST_F(TableDefinitionRulesTest, SetCursorFieldsLaysCalculatedFieldsOutAfterTheRecord) {
    TDataCursor& cursor = OpenItems();
    const uint16_t tableLength = cursor.Table()->GetRecordLength();
    ASSERT_EQ(tableLength, 128);  // 121 rounded up to a multiple of 8

    std::vector<TFieldDescriptorBlock> fields = params_.Fields;
    TFieldDescriptorBlock total = FieldDef(6, "Total", kFieldTypeBcd);
    total.SetDecimals(2);
    total.SetCalculated(true);
    TFieldDescriptorBlock label = FieldDef(7, " Label ", kFieldTypeString, 20);
    label.SetCalculated(true);
    fields.push_back(total);
    fields.push_back(label);
    // Total takes 1 + 34 bytes and Label 1 + 21. They start at 128 and 163, and the buffer ends at
    // 185; unlike the stored record, it is not rounded up to a multiple of 8.
    cursor.SetCursorFields(fields);

    ASSERT_EQ(cursor.GetCursorFieldCount(), 7);
    EXPECT_TRUE(cursor.HasCalculatedFields());
    EXPECT_EQ(fields[5].Offset(), 0);  // the caller's descriptors get no offsets
    // Corrected names do reach the caller's list, unlike the offsets.
    EXPECT_EQ(fields[6].Name(), "Label");
    // Stored fields keep the offsets they were given.
    EXPECT_EQ(cursor.Fields().GetCursorField(1).Descriptor.Offset(), 25);
    EXPECT_EQ(cursor.Fields().GetCursorField(6).Descriptor.Offset(), tableLength);
    EXPECT_EQ(cursor.Fields().GetCursorField(7).Descriptor.Offset(), tableLength + 35);
    EXPECT_EQ(cursor.GetRecordBufferLength(), tableLength + 35 + 22);
    // The open cursor's buffers grew with it (a shorter one would be
    // overrun here).
    cursor.ClearRecordBuffer(cursor.CurrentRecord());
    cursor.ClearRecordBuffer(cursor.NewRecord());

    // A refused list leaves the cursor's list as it was.
    std::vector<TFieldDescriptorBlock> twins = {FieldDef(1, "A", kFieldTypeInteger),
                                                FieldDef(2, "a", kFieldTypeInteger)};
    // The names differ only in letter case and so count as duplicates. The count of 7 afterwards
    // shows that the list is checked before it replaces the old one.
    EXPECT_EQ(CodeOf([&] { cursor.SetCursorFields(twins); }), kErrDuplicateFieldName);
    EXPECT_EQ(cursor.GetCursorFieldCount(), 7);

    // A list without calculated fields gives their room back.
    std::vector<TFieldDescriptorBlock> stored = params_.Fields;
    cursor.SetCursorFields(stored);
    EXPECT_EQ(cursor.GetCursorFieldCount(), 5);
    EXPECT_FALSE(cursor.HasCalculatedFields());
    EXPECT_EQ(cursor.GetRecordBufferLength(), tableLength);
}

// Renumbering gives each field its position as its number and changes the indexes to match. Here 3
// becomes 1, 1 becomes 2 and 2 becomes 3, a cycle, so each new number is also an old one, and a
// key field mapped twice would end up at a wrong field.
TEST_F(TableDefinitionRulesTest, RenumberingMapsEveryKeyFieldOnce) {
    // Positions 1, 2, 3 hold fields numbered 3, 1, 2, as after a
    // restructuring copy; the indexes name the fields by those numbers.
    TCreateTableParams params;
    params.Fields = {FieldDef(3, "A", kFieldTypeString, 10), FieldDef(1, "B", kFieldTypeInteger),
                     FieldDef(2, "C", kFieldTypeDate)};
    params.Indexes[0] = IndexDef("", {3});
    AddSecondary(params, IndexDef("ByCA", {2, 3}, false));
    AddSecondary(params, IndexDef("ByBC", {1, 2, -1}));
    params.Indexes[31] = IndexDef("", {3});
    TDataCursor& cursor = CreateTable("Moved", params);
    // Has to be set before the cursor is opened, as the field numbers don't match their positions
    // yet. It is cleared again for the second opening below, once they do.
    cursor.Options().Restructured = true;
    cursor.OpenCursor();
    cursor.RenumberIndexFields();

    // Mapped position by position in place, ByCA would become 3, 3.
    const auto keyFields = [&cursor](int32_t index) {
        // The descriptor is fetched anew at each call and no reference to it is kept, so the
        // lambda can be used again after the table has been closed and reopened.
        const TIndexDescriptor& d = cursor.Table()->IndexFile().GetIndexDescriptor(index);
        std::vector<int16_t> numbers;
        for (uint32_t p = 1; p <= d.KeyFieldCount(); ++p) numbers.push_back(d.FieldNumber(p));
        return numbers;
    };
    // Traced for ByCA, numbers 2, 3: one pass per position would turn 3 into 1, then that 1 into
    // 2, and last both 2s into 3. Mapped once, 2 becomes 3 and 3 becomes 1. RecordID in ByBC stays
    // -1, as it has no position.
    EXPECT_EQ(keyFields(0), (std::vector<int16_t>{1}));
    EXPECT_EQ(keyFields(1), (std::vector<int16_t>{3, 1}));
    EXPECT_EQ(keyFields(2), (std::vector<int16_t>{2, 3, -1}));
    EXPECT_EQ(keyFields(31), (std::vector<int16_t>{1}));
    for (int16_t position = 1; position <= 3; ++position) {
        EXPECT_EQ(cursor.Table()->DataFile().GetFieldDescriptor(position)->Number(), position);
    }
    // The index file's lookups by number see the new numbers at once.
    ASSERT_NE(cursor.Table()->FindFieldDescriptor(1), nullptr);
    // Number 1 belonged to B before, so a lookup still using the old numbers would find B here.
    EXPECT_EQ(cursor.Table()->FindFieldDescriptor(1)->name, "A");

    // Written at close: the table now opens with every descriptor check.
    cursor.CloseCursor(false);
    cursor.Options().Restructured = false;
    cursor.OpenCursor();
    EXPECT_EQ(keyFields(1), (std::vector<int16_t>{3, 1}));
    // The date C takes 4 + 1 bytes, the string A 10 + 2, and the non-unique index adds the 4-byte
    // record number. The length is the same as before, as only the numbers changed and not the
    // fields they stand for.
    EXPECT_EQ(cursor.Table()->IndexFile().GetIndexDescriptor(1).KeyLength(), 5 + 12 + 4);
    EXPECT_EQ(cursor.Table()->DataFile().GetFieldDescriptor(3)->Name(), "C");
}

TEST_F(TableDefinitionRulesTest, RenumberingNeedsTheTableExclusively) {
    TDataCursor& cursor = OpenItems();
    cursor.CloseCursor(false);
    // The option takes effect when the cursor is opened, hence the closing before and the opening
    // after it. Renumbering rewrites the table's own descriptors, which other users of a shared
    // table would be working with.
    cursor.Options().Exclusive = false;
    cursor.OpenCursor();
    EXPECT_EQ(CodeOf([&] { cursor.RenumberIndexFields(); }), kErrNeedExclusive);
}

}  // namespace
}  // namespace korvel
