// The upgrade of a table written by an older engine: its files are read
// with their old layouts (older_table_reader.h) and converted into a new
// work table beside it, which a repair then completes (every index built
// from the records, every BLOB block stamped as its record says, the
// counters settled). Only then are the files switched: the old ones go to
// the upgrade extensions and the work table's take the table's names, all
// or none. A failure before the switch leaves the old files untouched and
// removes the work table. The table's use lock is held throughout, so that
// no other process opens it while its files change.

#include "engine/cursor/repair/table_upgrade.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/changes/new_records.h"
#include "engine/cursor/handle/data_cursor.h"
#include "engine/cursor/maintenance/older_table_header.h"
#include "engine/cursor/repair/maintenance_report.h"
#include "engine/cursor/repair/older_table_reader.h"
#include "engine/cursor/repair/table_file_snapshot.h"
#include "engine/cursor/repair/table_repair.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/database/table_journal.h"
#include "engine/storage/database/table_use_lock.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/display_format.h"
#include "engine/storage/values/name_helpers.h"
#include "engine/storage/values/number_routines.h"
#include "engine/storage/values/value_text.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/locale/format_settings.h"
#include "platform/text/ascii_text.h"

namespace korvel {

namespace {

// Used only in log lines; the decision whether to upgrade compares the version byte with
// kCurrentTableVersion, so the two have to be changed together.
constexpr const char* kCurrentVersionText = "4.00";
// A password handler that keeps answering yes without giving the password
// is asked this often before the upgrade gives up.
constexpr int kPasswordRequests = 16;

// The process-wide format settings of a locale, under the engine's lock,
// for the life of the scope.
class TLocaleFormatScope {
public:
    // The lock is taken before the settings are saved, because they belong to the whole process
    // and another thread's change in between would be saved or overwritten. The destructor goes
    // the other way round and restores before it unlocks. All code inside the scope runs with the
    // engine locked, so keep the scope short.
    TLocaleFormatScope(TDataEngine& engine, uint32_t localeId) : engine_(engine) {
        engine_.Lock();
        TDataEngine::SaveFormatSettings(saved_);
        platform::TFormatSettings settings;
        engine_.GetLocaleFormatSettings(localeId, settings);
        TDataEngine::RestoreFormatSettings(settings);
    }
    ~TLocaleFormatScope() {
        TDataEngine::RestoreFormatSettings(saved_);
        engine_.Unlock();
    }
    // A copy would restore the settings and release the lock a second time.
    TLocaleFormatScope(const TLocaleFormatScope&) = delete;
    TLocaleFormatScope& operator=(const TLocaleFormatScope&) = delete;

private:
    TDataEngine& engine_;
    platform::TFormatSettings saved_;
};

// A decimal text in the regional form (thousand separators, the local
// decimal separator) as the canonical reader takes it.
std::string PlainDecimalText(std::string_view text) {
    const platform::TFormatSettings& settings = platform::FormatSettings();
    std::string plain;
    for (char c : TrimText(text)) {
        // When a locale uses one character for both separators, it counts as the decimal one and
        // is kept. With '.' for thousands and ',' for decimals, "1.234,56" becomes "1234.56".
        if (c == settings.ThousandSeparator && c != settings.DecimalSeparator) continue;
        plain += c == settings.DecimalSeparator ? '.' : c;
    }
    return plain;
}

}  // namespace

// Rewrites a default, minimum or maximum text from its regional form to the SQL form. The result
// starts as the original text and is replaced only when a reading succeeds, so an empty or
// unreadable text and a type without a case pass through unchanged. The formats come from the
// process-wide settings, so call it inside a TLocaleFormatScope of the table's locale.
void ConvertOldValueText(std::string_view text, uint8_t type, std::string& out) {
    out = std::string(text);
    if (text.empty()) return;
    const platform::TFormatSettings& settings = platform::FormatSettings();
    const std::string upper = platform::AsciiUpperCase(TrimText(text));
    // The assignment happens only after the reader has returned, so a reader that throws leaves
    // the result as it was. Only conversion and engine errors count as "not readable"; other
    // exceptions go on to the caller. The returned flag lets the timestamp case try one format
    // after another.
    const auto tryRead = [&](auto read) {
        try {
            out = read();
            return true;
        } catch (const platform::EConvertError&) {
            return false;
        } catch (const EKORVELEngineError&) {
            return false;
        }
    };
    switch (type) {
        case kFieldTypeDate:
            if (upper == "DATE") {
                out = "CURRENT_DATE";
            } else {
                tryRead([&] { return DateToSQLText(ParseDateWithFormat(text, settings.ShortDateFormat)); });
            }
            return;
        case kFieldTypeTime:
            if (upper == "TIME") {
                out = "CURRENT_TIME";
            } else {
                tryRead([&] { return TimeToSQLText(1, ParseTimeWithFormat(text, settings.LongTimeFormat)); });
            }
            return;
        case kFieldTypeTimestamp:
            // A timestamp field may hold a word, a full timestamp, a date alone or a time alone.
            // The words are tested first, then the three formats from the fullest to the shortest,
            // and the first that reads decides the form of the result: a date alone becomes a date
            // text without a time.
            if (upper == "NOW") {
                out = "CURRENT_TIMESTAMP";
            } else if (upper == "DATE") {
                out = "CURRENT_DATE";
            } else if (upper == "TIME") {
                out = "CURRENT_TIME";
            } else if (!tryRead([&] {
                           return TimeStampToSQLText(1,
                                                     ParseTimeStampWithFormat(text, settings.ShortDateFormat,
                                                                              settings.LongTimeFormat));
                       }) &&
                       !tryRead([&] {
                           return DateToSQLText(ParseDateWithFormat(text, settings.ShortDateFormat));
                       })) {
                tryRead([&] { return TimeToSQLText(1, ParseTimeWithFormat(text, settings.LongTimeFormat)); });
            }
            return;
        case kFieldTypeFloat:
            tryRead([&] { return FloatToSQLText(SQLTextToFloat(PlainDecimalText(text))); });
            return;
        case kFieldTypeBcd:
            tryRead([&] { return CurrencyToSQLText(SQLTextToCurrency(PlainDecimalText(text))); });
            return;
        default:
            return;
    }
}

// The scope guards below unwind in reverse order of declaration, and the failure path depends on
// it. First the undo guard gives the files back their names, then the work table is closed and its
// files deleted by their work names, and only later does the use lock go. Moving a guard or the
// objects it captures changes what a failure leaves behind.
void UpgradeOlderTable(TDataCursor& cursor) {
    cursor.CommitBeforeChange();
    cursor.CheckNotInUse();
    cursor.CheckExclusive();
    cursor.CheckNotReadOnly();
    // The handlers go when the upgrade ends, whichever way.
    platform::TOnExit removeHandlers([&cursor] {
        cursor.SetLogHandler(nullptr, nullptr);
        cursor.SetSteppedProgressHandler(nullptr, nullptr);
    });

    const TEngineSettings& settings = cursor.Directory().Engine().Settings();
    const std::string folder = cursor.Directory().Folder();
    const bool inMemory = cursor.Directory().IsMemoryDatabase();
    const std::string name = cursor.GetMessageTableName();
    const auto fileOf = [&](const std::string& table, const std::string& extension) {
        return TableFilePath(settings, folder, table, extension);
    };
    const std::string dataName = fileOf(cursor.TableName(), settings.TableDataExtension);
    const std::string indexName = fileOf(cursor.TableName(), settings.TableIndexExtension);
    const std::string blobName = fileOf(cursor.TableName(), settings.TableBlobExtension);

    // No other process opens the table from here to the end of the switch, in which its files
    // change names; one that has it open now makes this a refusal (11013) that changes nothing.
    const TTableUseLock hold(cursor.Directory(), cursor.TableName(), !cursor.Options().TemporaryTable);
    // Held open for reading until the work table is complete.
    auto dataFile = std::make_unique<TOlderFile>(cursor.Directory().Engine(), dataName, inMemory);
    const std::vector<uint8_t> older = dataFile->Read(0, kOlderDataHeaderSize);
    const uint8_t version = older[8];
    // A table at the current or a higher version is not an error: the method logs a line and
    // returns normally, before anything has been created or renamed.
    if (version == kCurrentTableVersion) {
        cursor.DoLog(name + " is already at the highest table version of " + kCurrentVersionText +
                     ", upgrade aborted");
        return;
    }
    if (version > kCurrentTableVersion) {
        cursor.DoLog(
            name + " is already at a higher table version then the current engine version, upgrade aborted");
        return;
    }
    cursor.DoLog("Upgrade of table " + name + " to version " + kCurrentVersionText + " started at " +
                 CurrentDateTimeText());
    const std::string latest = std::string(" upgraded to latest table version ") + kCurrentVersionText;

    TDataHeaderImage header;
    std::string password;
    // Fills the new header image and the password from the raw old bytes. The locale, user
    // version, description and encryption of the new table are all taken from this image further
    // down.
    ConvertOlderDataHeader(cursor.Directory().Engine(), older.data(), header, password);
    const bool encrypted = header.Encrypted();
    if (encrypted) {
        TDataSession& session = cursor.Directory().Session();
        // The session is tested before each request, so a password it already has causes no
        // question. Up to sixteen requests are made, with a last test after the sixteenth; a
        // handler that declines ends the loop at once with the same error.
        for (int asked = 0; !session.HasPassword(password); ++asked) {
            if (asked == kPasswordRequests || !session.RequestPassword())
                cursor.RaiseEngineError(kErrPasswordRequired);
        }
    }
    const TOlderTableReader reader(version, encrypted);
    const uint16_t fieldCount = GetU16(older.data() + 23);
    const uint16_t oldRecordLength = GetU16(older.data() + 21);
    const uint16_t blobFieldCount = GetU16(older.data() + 25);
    // The number after the last record slot, not a count: the copy loop runs from 1 to nextRecord
    // - 1, so 1 stands for a table without records.
    const int32_t nextRecord = GetI32(older.data() + 13);
    const int32_t freeRecordHead = GetI32(older.data() + 9);
    const int32_t nextAutoInc = GetI32(older.data() + 17);
    const uint32_t oldBlockSize = GetU32(older.data() + 4);
    // These values size the reads and copies below, so they are tested before use. The record
    // length must cover at least the prefix, which is copied as a block from every record.
    if (fieldCount == 0 || fieldCount > kMaxFieldCount || nextRecord < 1 ||
        oldRecordLength < kOlderRecordPrefixSize) {
        cursor.RaiseEngineError(kErrHeaderCorrupt);
    }
    // Records follow the header and the field descriptors directly; record n starts at recordsAt +
    // (n - 1) * oldRecordLength. The sum is kept in 64 bits because large tables pass the 32-bit
    // range.
    const int64_t recordsAt =
        static_cast<int64_t>(kOlderDataHeaderSize) + int64_t{fieldCount} * reader.DescriptorSize();
    std::vector<uint8_t> descriptors =
        dataFile->Read(kOlderDataHeaderSize, fieldCount * reader.DescriptorSize());
    reader.UnscrambleDescriptors(descriptors);

    // ---- Field definitions, read under the table's regional formats
    TCreateTableParams params;
    std::vector<TOlderField> oldFields;
    {
        // The regional formats are needed only for the texts in the definitions. Ending the scope
        // with this block keeps the engine from staying locked while the records are copied.
        TLocaleFormatScope formats(cursor.Directory().Engine(), header.LocaleId());
        TStepMeter step(cursor, "Upgrading field definitions for " + name);
        for (uint16_t i = 0; i < fieldCount; ++i) {
            const TOlderField old = reader.ParseField(descriptors.data() + i * reader.DescriptorSize());
            // The record loop computes the room left for a field as the record length minus this
            // offset, which must not go below zero. Whether the whole value fits is tested there,
            // once its width is known.
            if (old.Offset < kOlderRecordPrefixSize || old.Offset >= oldRecordLength)
                cursor.RaiseEngineError(kErrHeaderCorrupt);
            // Both lists get one entry per pass, so oldFields[i] describes the same field as
            // definition i + 1 of the new table. The record loop pairs them that way; skipping a
            // field here would shift all the later ones.
            oldFields.push_back(old);
            TFieldDescriptorBlock field;
            field.SetNumber(old.Number);
            std::string fieldName = old.Name;
            // Renaming is harmless to the indexes, which refer to fields by number. "RecordID"
            // becomes "_RecordID"; a result that is too long loses characters at its end.
            if (platform::EqualsIgnoringAsciiCase(fieldName, "RecordID") ||
                platform::EqualsIgnoringAsciiCase(fieldName, "RecordHash")) {
                const std::string renamed = ("_" + fieldName).substr(0, kMaxFieldNameLength);
                cursor.DoLog("Field name '" + fieldName +
                             "' is a reserved field name and has been changed to '" + renamed + "'");
                fieldName = renamed;
            }
            field.SetName(fieldName);
            field.SetDescription(old.Description);
            field.SetType(old.Type);
            uint8_t subtype = old.Subtype;
            // Of the BLOB subtypes only none, memo and graphic are carried over, and others fall
            // back to none. Subtypes of other field types are kept as they are.
            if (old.Type == kFieldTypeBlob && subtype != kSubtypeNone && subtype != kSubtypeMemo &&
                subtype != kSubtypeGraphic) {
                subtype = kSubtypeNone;
            }
            field.SetSubtype(subtype);
            field.SetSize(old.Size);
            field.SetDecimals(old.Decimals);
            field.SetRequired(old.Required);
            field.SetCharCase(old.CharCase);
            std::string minText = old.MinText;
            std::string maxText = old.MaxText;
            std::string defaultText = old.DefaultText;
            // Up to version 4 these texts are in the table's regional form; later versions are
            // copied without conversion.
            if (version <= 4) {
                ConvertOldValueText(old.MinText, old.Type, minText);
                ConvertOldValueText(old.MaxText, old.Type, maxText);
                ConvertOldValueText(old.DefaultText, old.Type, defaultText);
            }
            field.SetMinText(minText);
            field.SetMaxText(maxText);
            field.SetDefaultText(defaultText);
            params.Fields.push_back(field);
            step.Report(i + 1, fieldCount);
        }
        step.Finish();
    }
    params.LocaleId = header.LocaleId();
    params.UserMajorVersion = header.UserMajorVersion();
    params.UserMinorVersion = header.UserMinorVersion();
    params.Description = header.Description();
    params.Encrypted = encrypted;
    params.Password = password;
    params.IndexPageSize = static_cast<int32_t>(kOlderIndexPageSize);
    // Rounds up to the next multiple of 8: 512 stays 512, while 500 becomes (500 + 7) / 8 * 8 =
    // 504. A size changed here is what later makes the BLOB values be repacked instead of moved
    // block by block.
    params.BlobBlockSize = static_cast<int32_t>((oldBlockSize + 7) / 8 * 8);
    params.LastAutoIncValue = nextAutoInc;

    // ---- Index definitions
    // A version-5 table's text index has its own stop words and character
    // sets on a chain of parameter pages; the new table takes them over
    // (the create gives it the defaults) unless the chain is damaged.
    TLocaleStringList oldStopWords;
    oldStopWords.SetLocaleId(header.LocaleId());
    TCharSet oldSpaceChars{};
    TCharSet oldIncludeChars{};
    bool oldTextParams = false;
    bool oldTextParamsDamaged = false;
    const bool hasIndexFile = cursor.Directory().Engine().FileExists(indexName, inMemory);
    if (hasIndexFile) {
        // Lives only inside this block, so the index file is no longer held when the switch
        // renames it.
        TOlderFile indexFile(cursor.Directory().Engine(), indexName, inMemory);
        std::vector<uint8_t> indexHeader = indexFile.Read(0, reader.IndexHeaderSize());
        reader.Unscramble(indexHeader);
        // The count comes from the file and is capped, so that a damaged byte cannot lead the loop
        // past the index slots.
        const uint8_t secondary = std::min<uint8_t>(indexHeader[13], kMaxSecondaryIndexes);
        TStepMeter step(cursor, "Upgrading index definitions for " + name);
        // Slot 0 is the primary index and slots 1 to secondary are the named ones, hence the
        // inclusive bound.
        for (uint32_t i = 0; i <= secondary; ++i) {
            const TOlderIndex old = reader.ParseIndex(indexHeader, i);
            TIndexDescriptor index;
            // A built-in primary index has no fields of its own to take over. It becomes a bare
            // unique descriptor, just as when there is no index file at all.
            if (i == 0 && reader.BuiltInPrimary(indexHeader)) {
                params.Indexes[0] = TIndexDescriptor();
                params.Indexes[0].SetUnique(true);
                continue;
            }
            // The primary index has no name and is unique whatever the old flag says.
            index.SetName(i == 0 ? std::string() : old.Name);
            index.SetUnique(i == 0 || old.Unique);
            index.SetCaseInsensitive(old.CaseInsensitive);
            index.SetCompression(old.Compression);
            // The old definition has one direction for the whole index, the new one a direction
            // per field, so the flag is repeated. A descending index on fields 3 and 5 becomes 3
            // descending, 5 descending. Field positions count from 1.
            for (size_t p = 0; p < old.Fields.size(); ++p) {
                index.SetFieldNumber(static_cast<uint32_t>(p + 1), old.Fields[p]);
                index.SetFieldDescending(static_cast<uint32_t>(p + 1), old.Descending);
            }
            params.Indexes[i] = index;
            step.Report(i + 1, secondary + 1);
        }
        params.SecondaryIndexCount = secondary;
        // The text index has a fixed slot of its own and is not part of the secondary count, so
        // the loop above does not reach it.
        const TOlderIndex text = reader.ParseTextIndex(indexHeader);
        for (size_t p = 0; p < text.Fields.size(); ++p) {
            params.Indexes[kTextIndexNumber].SetFieldNumber(static_cast<uint32_t>(p + 1), text.Fields[p]);
        }
        // Page 0 means that the table has no parameters of its own. When the chain cannot be read,
        // only the damage flag is set: the new table keeps its defaults and a log line reports it
        // after the index definitions.
        if (const int32_t first = reader.TextParamsPage(indexHeader); first != 0) {
            oldTextParams =
                reader.ReadTextParams(indexFile, first, oldStopWords, oldSpaceChars, oldIncludeChars);
            oldTextParamsDamaged = !oldTextParams;
        }
        step.Finish();
    } else {
        params.Indexes[0].SetUnique(true);
    }

    // ---- The work table
    std::string workName = cursor.Directory().MakeTempTableName();
    // The temporary name comes with the data extension. It is cut off because fileOf adds an
    // extension for each kind of file.
    workName = workName.substr(0, workName.size() - settings.TableDataExtension.size());
    const auto deleteWorkJournal = [&] {
        const std::string journal = fileOf(workName, std::string(kJournalExtension));
        if (cursor.Directory().Engine().FileExists(journal, inMemory))
            cursor.Directory().Engine().DeleteFile(journal, inMemory);
    };
    auto work = std::make_unique<TDataCursor>(cursor.Directory());
    work->SetTableName(workName);
    work->SetDisplayName(name);
    // The repair further down asks for an exclusive cursor.
    work->Options().Exclusive = true;
    // Until the switch the work table is thrown away on failure.
    platform::TOnExit dropWork([&] {
        // The cursor must let go of its files before they are deleted. Each file is tested first,
        // since a failure can come before all of them exist and a table without BLOB fields may
        // have no BLOB file.
        work->CloseAfterFailure();
        for (const std::string* extension :
             {&settings.TableDataExtension, &settings.TableIndexExtension, &settings.TableBlobExtension}) {
            const std::string file = fileOf(workName, *extension);
            if (cursor.Directory().Engine().FileExists(file, inMemory))
                cursor.Directory().Engine().DeleteFile(file, inMemory);
        }
        deleteWorkJournal();
    });
    work->CreateTable(params);
    cursor.DoLog("Field definitions of " + name + latest);

    work->OpenCursor();
    // Belongs to the open work cursor; it and the lambdas that use it are not to be used after
    // CloseCursor below.
    TDataTable& table = *work->Table();
    // Written over the defaults when the work cursor closes.
    if (oldTextParams) work->TextParams().SetTextIndexParams(&oldStopWords, oldSpaceChars, oldIncludeChars);

    // The old BLOB file. Its blocks move one for one into the new file when
    // the block size stays; a block size rounded up gives every block more
    // room, and every value is then written again into full blocks (a chain
    // keeps every block but its last full), its free blocks left behind.
    std::unique_ptr<TOlderFile> blobFile;
    // blobFile stays null when the table has no BLOB fields or its BLOB file is missing, and the
    // later steps test for that. In that case the block count is 0 and references are copied
    // without moving any value.
    std::vector<uint8_t> blobHeader;
    if (blobFieldCount > 0 && cursor.Directory().Engine().FileExists(blobName, inMemory)) {
        // The data part of a block is the block size minus its header. A size not larger than the
        // header would make this unsigned subtraction wrap round or leave no room for data.
        if (oldBlockSize <= kBlockHeaderSize || oldBlockSize > kMaxBlobBlockSize)
            cursor.RaiseEngineError(kErrHeaderCorrupt);
        blobFile = std::make_unique<TOlderFile>(cursor.Directory().Engine(), blobName, inMemory);
        blobHeader = blobFile->Read(0, kOlderBlobHeaderSize);
        reader.Unscramble(blobHeader);
    }
    const bool repack = blobFile != nullptr && table.GetBlobBlockSize() != oldBlockSize;
    // The header refers to the block after the last one, hence the minus 1: a reference to block
    // 11 means 10 blocks.
    const int32_t oldBlocks =
        blobFile != nullptr ? reader.BlockNumber(GetI32(blobHeader.data() + 13), oldBlockSize) - 1 : 0;
    int32_t blocks = 0;
    // An old block's 18-byte header and its data, both restored.
    const auto readOldBlock = [&](int32_t number, std::vector<uint8_t>& header, std::vector<uint8_t>& data) {
        // Blocks count from 1 and follow the header, so with 512-byte blocks number 3 starts 1024
        // bytes after it. The product is formed in 64 bits.
        const int64_t at = static_cast<int64_t>(kOlderBlobHeaderSize) + int64_t{number - 1} * oldBlockSize;
        header = blobFile->Read(at, kBlockHeaderSize);
        data = blobFile->Read(at + kBlockHeaderSize, oldBlockSize - kBlockHeaderSize);
        reader.Unscramble(header);
        reader.Unscramble(data);
    };
    // The stored bytes of an old chain, written again as a new chain.
    const auto moveValue = [&](int32_t first, int32_t stamp) {
        std::vector<uint8_t> value;
        std::vector<uint8_t> header;
        std::vector<uint8_t> data;
        std::vector<bool> visited(static_cast<size_t>(std::max(oldBlocks, 0)) + 1, false);
        int64_t size = -1;
        for (int32_t number = first; number != 0;) {
            if (number < 1 || number > oldBlocks || visited[static_cast<size_t>(number)]) {
                cursor.RaiseEngineError(kErrBlobBuffersCorrupt);
            }
            visited[static_cast<size_t>(number)] = true;
            readOldBlock(number, header, data);
            // A negative size in the first block ends the walk at the test below and is refused
            // after the loop.
            if (size < 0) size = GetI32(header.data() + 14);
            const size_t used = std::min<size_t>(GetU16(header.data() + 8), data.size());
            value.insert(value.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(used));
            if (static_cast<int64_t>(value.size()) >= size) break;
            number = reader.BlockNumber(GetI32(header.data() + 4), oldBlockSize);
        }
        // A chain that ends before its stated size is an error, while surplus bytes in the last
        // block are cut off.
        if (size < 0 || static_cast<int64_t>(value.size()) < size)
            cursor.RaiseEngineError(kErrBlobBuffersCorrupt);
        value.resize(static_cast<size_t>(size));
        int32_t moved = 0;
        table.BlobFile().WriteValue(moved, stamp, 0, value);
        return moved;
    };
    int32_t recordCount = 0;
    {
        TStepMeter step(cursor, "Upgrading records for " + name);
        const uint16_t newLength = table.GetRecordLength();
        std::vector<uint8_t> image(work->GetRecordBufferLength(), 0);
        // Every slot is copied in its old order, deleted ones included, so each record keeps its
        // number. The head of the free-record chain and, without repacking, the block references
        // can then be taken over unchanged.
        for (int32_t n = 1; n < nextRecord; ++n) {
            std::vector<uint8_t> old =
                dataFile->Read(recordsAt + int64_t{n - 1} * oldRecordLength, oldRecordLength);
            reader.Unscramble(old);
            // The buffer is shared by all records. Without the clearing, bytes that no field
            // writes would carry over from the record before and enter the hash and the file.
            std::fill(image.begin(), image.end(), 0);
            std::memcpy(image.data(), old.data(), kOlderRecordPrefixSize);
            int32_t blobPosition = 0;
            for (uint16_t i = 0; i < fieldCount; ++i) {
                const TOlderField& from = oldFields[i];
                const TFieldDescriptorBlock& to = work->Fields().GetTableFieldDef(i + 1);
                uint8_t* target = image.data() + to.Offset();
                const uint8_t* source = old.data() + from.Offset;
                const size_t available = oldRecordLength - from.Offset;
                // Called before each read from the old record, so that a field whose value would
                // run past the record's end is refused instead of read.
                const auto need = [&](size_t bytes) {
                    if (bytes > available) cursor.RaiseEngineError(kErrHeaderCorrupt);
                };
                // An old autoincrement value has no leading byte in front of it, unlike the other
                // types, whose first byte is copied as it stands. The new layout has one, so it is
                // set to 1 and the four value bytes move up by one.
                if (to.Type() == kFieldTypeInteger && to.Subtype() == kSubtypeAutoInc) {
                    need(4);
                    target[0] = 1;
                    std::memcpy(target + 1, source, 4);
                } else if (to.Type() == kFieldTypeBlob) {
                    ++blobPosition;
                    // From version 4 on a BLOB field holds the leading byte, a 4-byte reference
                    // and a 4-byte stamp; before that there is no stamp.
                    const size_t stored = version >= 4 ? 9 : 5;
                    need(stored);
                    target[0] = source[0];
                    int32_t reference = reader.BlockNumber(GetI32(source + 1), oldBlockSize);
                    // Older tables get a stamp made from the record number and the position among
                    // the BLOB fields. With two BLOB fields, record 3 gets (3 - 1) * 2 + 1 = 5 and
                    // then 6, so no two values share one.
                    const int32_t stamp =
                        version >= 4 ? GetI32(source + 5) : (n - 1) * blobFieldCount + blobPosition;
                    // A deleted record's value went to the free chain already.
                    if (repack)
                        reference =
                            reference != 0 && old[0] != kRecordDeleted ? moveValue(reference, stamp) : 0;
                    PutI32(target + 1, reference);
                    PutI32(target + 5, stamp);
                } else if (to.Type() == kFieldTypeBcd && version <= 4) {
                    need(9);
                    target[0] = source[0];
                    TBcd bcd;
                    // Up to version 4 the value is an 8-byte integer, which goes by way of
                    // currency into BCD with the field's old scale. The copy is limited to the
                    // field's new width.
                    CurrencyToBcd(from.Scale, bcd, LegacyDecimalToCurrency(GetI64(source + 1)));
                    std::memcpy(target + 1, bcd.bytes.data(),
                                std::min<size_t>(bcd.bytes.size(), to.PhysicalSize()));
                } else {
                    need(to.PhysicalSize() + 1u);
                    std::memcpy(target, source, to.PhysicalSize() + 1u);
                }
            }
            // The layout has changed, so the hash is computed anew, and only after all the fields
            // are in place.
            cursor.SetRecordBufferHash(image.data(), ComputeRecordHash(*work, image.data()));
            TRecord* record = nullptr;
            if (!table.DataFile().TakeRecordSlot(nullptr, record))
                cursor.RaiseEngineError(kErrDataBuffersCorrupt);
            std::memcpy(record->Data(), image.data(), newLength);
            record->SetModified(true);
            table.ReleaseRecordBuffer(record);
            ++recordCount;
            step.Report(n, nextRecord - 1);
        }
        step.Finish();
    }
    // Set only when all slots have been taken, so that no slot taken during the copy can come from
    // this chain.
    table.SetFreeRecordSlot(freeRecordHead);
    table.SetRecordIdCounter(nextAutoInc);
    table.SetAutoIncCounter(nextAutoInc);
    // The loop has counted deleted slots too, so its number serves only for the log. The repair
    // finds the count of live records.
    table.SetRecordCount(0);
    // For tables without stamps this is the highest one given out above: two BLOB fields and three
    // records (nextRecord 4) give 2 * 3 = 6.
    table.DataFile().SetBlobSequence(version <= 3 ? blobFieldCount * (nextRecord - 1)
                                                  : GetI32(older.data() + 112));
    cursor.DoLog(std::to_string(recordCount) + " records of " + name + latest);
    if (hasIndexFile) cursor.DoLog("Index definitions of " + name + latest);
    if (oldTextParamsDamaged)
        cursor.DoLog("Invalid or corrupt text indexing parameters in index, error fixed");

    // ---- BLOB blocks
    if (blobFile != nullptr) {
        cursor.DoLog("BLOB header of " + name + latest);
        TStepMeter step(cursor, "Upgrading BLOB blocks for " + name);
        if (repack) {
            // The values were already written during the record copy, so there is only the number
            // of blocks left to report.
            blocks = static_cast<int32_t>(table.GetAllocatedBlocks());
        } else {
            std::vector<uint8_t> header;
            std::vector<uint8_t> data;
            // Old block k has to become new block k, because the records and the chain links refer
            // to blocks by number. Free blocks are therefore copied as well.
            for (int32_t k = 1; k <= oldBlocks; ++k) {
                readOldBlock(k, header, data);
                TBlock* taken = table.BlobFile().TakeBlock();
                if (taken == nullptr) cursor.RaiseEngineError(kErrBlobBuffersCorrupt);
                // Gives the block back at the end of each pass, also when a step in between
                // throws.
                platform::TOnExit release([&] { table.ReleaseBlobBlock(taken); });
                // The stored count is capped at the data actually read, so a damaged count cannot
                // make the copy run past the buffer.
                const auto used =
                    static_cast<uint16_t>(std::min<size_t>(GetU16(header.data() + 8), data.size()));
                taken->WriteData(0, used, data.data());
                taken->SetPriorBlock(reader.BlockNumber(GetI32(header.data() + 0), oldBlockSize));
                taken->SetNextBlock(reader.BlockNumber(GetI32(header.data() + 4), oldBlockSize));
                taken->SetBlobStamp(GetI32(header.data() + 10));
                taken->SetBlobSize(GetI32(header.data() + 14));
                taken->SetModified(true);
                ++blocks;
                step.Report(k, oldBlocks);
            }
            table.BlobFile().SetFreeBlockHead(
                reader.BlockNumber(GetI32(blobHeader.data() + 9), oldBlockSize));
        }
        step.Finish();
        cursor.DoLog(std::to_string(blocks) + " BLOB blocks of " + name + latest);
    }
    // All three are let go here: the repair opens and closes the work table itself, and the switch
    // renames the old files.
    blobFile.reset();
    work->CloseCursor(false);
    dataFile.reset();

    // ---- The repair completes the work table: indexes built, BLOB blocks
    // stamped as their records say, the counters and the record count set.
    const TCursorHandlers& handlers = cursor.Handlers();
    // The caller's handlers are lent to the work cursor, so that the findings and progress of the
    // repair reach the same receiver as those of the upgrade.
    work->SetLogHandler(handlers.LogData, handlers.Log);
    work->SetSteppedProgressHandler(handlers.SteppedProgressData, handlers.SteppedProgress);
    // The copy has put no entries into the indexes, so their rebuild is forced. Restamping brings
    // the blocks in line with the records, whose stamps were newly made up for tables before
    // version 4.
    VerifyAndRepairTable(*work, {.RestampBlobs = true, .ForceIndexRebuild = true});

    // ---- The switch: every old file to its upgrade extension, every work
    // file to the table's name; undone as a whole when one step fails.
    struct TRename {
        std::string From;
        std::string To;
    };
    std::vector<TRename> done;
    // Renames are taken back from last to first: if the fourth fails, the third, second and first
    // are reversed in that order, which frees each name before it is needed again.
    platform::TOnExit undo([&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            cursor.Directory().Engine().RenameFile(it->To, inMemory, it->From);
    });
    // A negative result is the error code with its sign turned. Only a rename that succeeded is
    // noted in done, so the undo touches nothing else.
    const auto rename = [&](const std::string& from, const std::string& to) {
        const int32_t result = cursor.Directory().Engine().RenameFile(from, inMemory, to);
        if (result < 0) cursor.RaiseEngineError(static_cast<uint16_t>(-result));
        done.push_back({from, to});
    };
    const struct {
        const std::string& Current;
        const std::string& Upgrade;
    } kinds[] = {{settings.TableDataExtension, settings.TableDataUpgradeExtension},
                 {settings.TableIndexExtension, settings.TableIndexUpgradeExtension},
                 {settings.TableBlobExtension, settings.TableBlobUpgradeExtension}};
    // All the old files move out before any work file moves in, since the table's names must be
    // free first.
    for (const auto& kind : kinds) {
        const std::string current = fileOf(cursor.TableName(), kind.Current);
        if (!cursor.Directory().Engine().FileExists(current, inMemory)) continue;
        const std::string kept = fileOf(cursor.TableName(), kind.Upgrade);
        // A file kept by an earlier upgrade would be in the way of the rename.
        if (cursor.Directory().Engine().FileExists(kept, inMemory)) {
            const int32_t result = cursor.Directory().Engine().DeleteFile(kept, inMemory);
            if (result < 0) cursor.RaiseEngineError(static_cast<uint16_t>(-result));
        }
        rename(current, kept);
    }
    for (const auto& kind : kinds) {
        const std::string made = fileOf(workName, kind.Current);
        if (cursor.Directory().Engine().FileExists(made, inMemory))
            rename(made, fileOf(cursor.TableName(), kind.Current));
    }
    // Both guards stay armed until the last rename has succeeded. From here on the new files carry
    // the table's names, so neither may run any more, and the journal that dropWork would have
    // removed is deleted separately.
    undo.Dismiss();
    dropWork.Dismiss();
    // The work table's rollback journal (cleared: its files were written
    // out whole) has nothing left to guard.
    deleteWorkJournal();

    cursor.DoLog("Upgrade of table " + name + " to version " + kCurrentVersionText + " completed at " +
                 CurrentDateTimeText());
}

}  // namespace korvel
