/*
 * Runs the engine object that the rest of the storage code shares: it is configured while
 * inactive, started, used through sessions and shared file registries, then stopped and freed. The
 * public setters funnel into one checked assignment, and Start turns the resulting settings into
 * the size limits and lock ranges used until the next Start. File calls are routed to a disk or a
 * memory registry, and sessions are owned in a locked list. Errors pass through one record under
 * its own lock, which also picks up the last captured system error. Cipher calls go to an
 * installed hook, else to Blowfish, with the chain reset after each buffer.
 */
#include "engine/storage/core/data_engine.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "engine/storage/core/locale_routines.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/name_helpers.h"
#include "platform/base/exceptions.h"
#include "platform/locale/windows_locale.h"
#include "platform/system/os_error.h"
#include "platform/system/random.h"
#include "platform/system/system_info.h"

namespace korvel {

namespace {

constexpr uint64_t kRegionLength = 65535;
constexpr uint64_t kMaxSlots = 4096;

// Cuts by bytes, and a shorter name comes back whole. Besides error context it bounds the stored
// lock file name, signature and extensions.
std::string CutName(std::string_view name) {
    return std::string(name.substr(0, std::min(name.size(), kMaxErrorNameLength)));
}

// Does not own the engine. It is atomic because different threads may install and fetch the
// pointer.
std::atomic<TDataEngine*> gEngine{nullptr};

const std::array<std::string, 12> kEnglishShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<std::string, 12> kEnglishLongMonths = {"January",   "February", "March",    "April",
                                                        "May",       "June",     "July",     "August",
                                                        "September", "October",  "November", "December"};
const std::array<std::string, 7> kEnglishShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::array<std::string, 7> kEnglishLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                     "Thursday", "Friday", "Saturday"};

// The locale's names when it gives all of them, else the English ones.
template <size_t N>
std::array<std::string, N> NamesOr(const std::vector<std::string>& given,
                                   const std::array<std::string, N>& fallback) {
    // A list of the wrong length is dropped whole, since its entries could not be matched to
    // months or days by position. With the right length, only the empty entries fall back: a blank
    // third month becomes "Mar" and the other eleven stay.
    if (given.size() != N) return fallback;
    std::array<std::string, N> names;
    for (size_t i = 0; i < N; ++i) names[i] = given[i].empty() ? fallback[i] : given[i];
    return names;
}

// Separators are single characters in the format settings, so a longer locale string such as ". "
// is reduced to its first character.
char FirstCharOr(const std::string& text, char fallback) { return text.empty() ? fallback : text[0]; }

std::string TextOr(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

}  // namespace

// Pure calculation with no engine state, so equal input gives equal maps. Without large file
// support the top is 4,294,967,295: the lock file region starts at 4,294,901,760, the slot bases
// at 4,294,897,664 and the record locks at 4,094,967,295. The last lies above the 4,000,000,000
// byte file limit, so record lock ranges do not overlap file data.
TStartValues ComputeStartValues(bool largeFileSupport) {
    TStartValues v;
    v.MaxFileSize = largeFileSupport ? 128'000'000'000ull : 4'000'000'000ull;
    v.MaxRecordCount = largeFileSupport ? 1'000'000'000 : 200'000'000;
    v.LockRegionTop = largeFileSupport ? 0x7FFF'FFFF'FFFF'FFFFull : 0xFFFF'FFFFull;
    v.RecordLockTop = v.LockRegionTop;
    v.LockFileRegionLength = kRegionLength;
    v.MaxTableSlots = kMaxSlots;
    v.SlotRegionLength = kRegionLength;
    v.SecondRegionLength = kRegionLength;
    // 4096 x 65535 = 268,431,360; both constants are 64-bit, so the product is too.
    v.AllSlotRegionsLength = kMaxSlots * kRegionLength;
    v.RecordLockLength = static_cast<uint64_t>(v.MaxRecordCount);
    v.LockFileRegionBase = v.LockRegionTop - kRegionLength;
    // Read, write and transaction slots share this one base, 4096 below the lock file region.
    // Change the three together with the region length or the slot count.
    v.SlotReadBase = v.LockRegionTop - kRegionLength - kMaxSlots;
    v.SlotWriteBase = v.SlotReadBase;
    v.SlotTransBase = v.SlotReadBase;
    // Depends on MaxRecordCount: raising the record limit moves this base down, towards the
    // largest file offset, and the two must not meet.
    v.RecordLockBase = v.RecordLockTop - v.RecordLockLength;
    return v;
}

// ---- Life --------------------------------------------------------------

TDataEngine::TDataEngine()
    : diskFiles_(std::make_unique<TFileRegistry>(*this, false)),
      memoryFiles_(std::make_unique<TFileRegistry>(*this, true)) {
    // The digest has to match the default signature from the start, because SetSignature returns
    // early when it is given that same text.
    signatureDigest_ = Md5DigestString(settings_.EngineSignature);
}

TDataEngine::~TDataEngine() {
    // Sessions go first: their tables still write through the open files
    // that stopping the engine frees.
    {
        // The lock is held while the sessions are destroyed, newest first. The section is
        // re-entrant, so a session that calls back into the session list on this thread does not
        // block itself.
        platform::TSectionGuard guard(sessionLock_);
        while (!sessions_.empty()) sessions_.pop_back();
    }
    Stop();
    // Another engine may have been installed since; its pointer must survive this one's end.
    if (gEngine.load() == this) gEngine.store(nullptr);
}

void TDataEngine::Start(std::string_view lockFileName) {
    platform::Randomize();
    settings_.LockFileName = CutName(lockFileName);
    // Must follow any change of LargeFileSupport. Settings are frozen while the engine is active,
    // so the map and the setting stay in step until Stop.
    startValues_ = ComputeStartValues(settings_.LargeFileSupport);
    LoadCustomFunctions();
    // Set last: when loading the functions throws, this line is not reached and the engine remains
    // inactive, although the lock file name and the start values are already replaced.
    active_ = true;
}

// Also runs from the destructor, on an engine that may never have started; clearing empty tables
// and registries is then all it does.
void TDataEngine::Stop() {
    ClearCustomFunctions();
    diskFiles_->Clear();
    memoryFiles_->Clear();
    active_ = false;
}

// ---- Settings ----------------------------------------------------------

void TDataEngine::CheckInactive() const {
    if (active_) platform::DatabaseError("Cannot perform this operation when the engine is active");
}

// The member pointer names the field to change, so a single body holds the rule for every plain
// setting. It can be defined here because its callers are all in this file.
template <typename T>
void TDataEngine::Assign(T TEngineSettings::*field, T value) {
    // Comes before the activity check on purpose of order: writing the present value again is
    // accepted even while the engine runs, and only a real change raises.
    if (settings_.*field == value) return;
    CheckInactive();
    settings_.*field = std::move(value);
}

void TDataEngine::AssignExtension(std::string TEngineSettings::*field, std::string_view value) {
    std::string extension(value);
    // The dot is added before Assign compares, so "dat" counts as equal to a stored ".dat" and
    // changes nothing. An empty value becomes ".". The dot counts towards the length limit, as the
    // cut comes after it.
    if (!extension.starts_with('.')) extension.insert(extension.begin(), '.');
    Assign(field, CutName(extension));
}

void TDataEngine::SetSignature(std::string_view signature) {
    if (settings_.EngineSignature == signature) return;
    CheckInactive();
    settings_.EngineSignature = CutName(signature);
    // The digest is taken from the stored, possibly cut, text. Both fields must change together,
    // which is why this setter does not simply use Assign.
    signatureDigest_ = Md5DigestString(settings_.EngineSignature);
}

void TDataEngine::SetLargeFileSupport(bool value) { Assign(&TEngineSettings::LargeFileSupport, value); }
void TDataEngine::SetTableDataExtension(std::string_view v) {
    AssignExtension(&TEngineSettings::TableDataExtension, v);
}
void TDataEngine::SetTableIndexExtension(std::string_view v) {
    AssignExtension(&TEngineSettings::TableIndexExtension, v);
}
void TDataEngine::SetTableBlobExtension(std::string_view v) {
    AssignExtension(&TEngineSettings::TableBlobExtension, v);
}
void TDataEngine::SetTableDataBackupExtension(std::string_view v) {
    AssignExtension(&TEngineSettings::TableDataBackupExtension, v);
}
void TDataEngine::SetTableIndexBackupExtension(std::string_view v) {
    AssignExtension(&TEngineSettings::TableIndexBackupExtension, v);
}
void TDataEngine::SetTableBlobBackupExtension(std::string_view v) {
    AssignExtension(&TEngineSettings::TableBlobBackupExtension, v);
}
void TDataEngine::SetTableDataUpgradeExtension(std::string_view v) {
    AssignExtension(&TEngineSettings::TableDataUpgradeExtension, v);
}
void TDataEngine::SetTableIndexUpgradeExtension(std::string_view v) {
    AssignExtension(&TEngineSettings::TableIndexUpgradeExtension, v);
}
void TDataEngine::SetTableBlobUpgradeExtension(std::string_view v) {
    AssignExtension(&TEngineSettings::TableBlobUpgradeExtension, v);
}
void TDataEngine::SetTableDataTempExtension(std::string_view v) {
    AssignExtension(&TEngineSettings::TableDataTempExtension, v);
}
void TDataEngine::SetTableIndexTempExtension(std::string_view v) {
    AssignExtension(&TEngineSettings::TableIndexTempExtension, v);
}
void TDataEngine::SetTableBlobTempExtension(std::string_view v) {
    AssignExtension(&TEngineSettings::TableBlobTempExtension, v);
}
void TDataEngine::SetCreateTempTablesInDatabase(bool value) {
    Assign(&TEngineSettings::CreateTempTablesInDatabase, value);
}
void TDataEngine::SetMaxTableDataBufferSize(uint32_t value) {
    // The minimum is applied before the comparison: a request for 100 becomes 8192, and is then a
    // silent no-op if 8192 is already stored, even on an active engine. The other buffer setters
    // work the same way.
    Assign(&TEngineSettings::MaxTableDataBufferSize, std::max(value, kMinTableDataBufferSize));
}
void TDataEngine::SetMaxTableDataBufferCount(uint32_t value) {
    Assign(&TEngineSettings::MaxTableDataBufferCount, std::max(value, kMinTableDataBufferCount));
}
void TDataEngine::SetMaxTableIndexBufferSize(uint32_t value) {
    Assign(&TEngineSettings::MaxTableIndexBufferSize, std::max(value, kMinTableIndexBufferSize));
}
void TDataEngine::SetMaxTableIndexBufferCount(uint32_t value) {
    Assign(&TEngineSettings::MaxTableIndexBufferCount, std::max(value, kMinTableIndexBufferCount));
}
void TDataEngine::SetMaxTableBlobBufferSize(uint32_t value) {
    Assign(&TEngineSettings::MaxTableBlobBufferSize, std::max(value, kMinTableBlobBufferSize));
}
void TDataEngine::SetMaxTableBlobBufferCount(uint32_t value) {
    Assign(&TEngineSettings::MaxTableBlobBufferCount, std::max(value, kMinTableBlobBufferCount));
}
void TDataEngine::SetTableFilterIndexThreshhold(uint8_t value) {
    // The value is a percentage. An out-of-range one is ignored before the activity check, so it
    // raises nothing even while the engine is active.
    if (value > 100) return;
    Assign(&TEngineSettings::TableFilterIndexThreshhold, value);
}
void TDataEngine::SetTableReadLockWaitTime(uint16_t v) { Assign(&TEngineSettings::TableReadLockWaitTime, v); }
void TDataEngine::SetTableReadLockRetryCount(uint16_t v) {
    Assign(&TEngineSettings::TableReadLockRetryCount, v);
}
void TDataEngine::SetTableWriteLockWaitTime(uint16_t v) {
    Assign(&TEngineSettings::TableWriteLockWaitTime, v);
}
void TDataEngine::SetTableWriteLockRetryCount(uint16_t v) {
    Assign(&TEngineSettings::TableWriteLockRetryCount, v);
}
void TDataEngine::SetTableTransLockWaitTime(uint16_t v) {
    Assign(&TEngineSettings::TableTransLockWaitTime, v);
}
void TDataEngine::SetTableTransLockRetryCount(uint16_t v) {
    Assign(&TEngineSettings::TableTransLockRetryCount, v);
}
void TDataEngine::SetTableMaxReadLockCount(uint16_t value) {
    // Like the out-of-range percentage above, zero is ignored without an error in either state.
    if (value == 0) return;
    Assign(&TEngineSettings::TableMaxReadLockCount, value);
}

// ---- Locales -----------------------------------------------------------

void TDataEngine::BuildLocaleList() {
    // Destroys the old entries, so references obtained earlier from the list or from
    // GetLocaleSortTable must not be used after a rebuild.
    locales_.clear();
    for (const platform::LCID lcid : platform::EnumerateLocales()) {
        // The list keys on the language id: the sort id of the system's
        // enumeration is not part of it.
        const uint32_t localeId = lcid & 0xFFFF;
        std::string abbreviation = platform::LocaleAbbreviatedLanguageName(localeId);
        // A locale without an abbreviation gets no entry, so it cannot be found by name.
        if (abbreviation.empty()) continue;
        locales_.push_back(std::make_unique<TDataLocale>(localeId, platform::LocaleLanguageName(localeId),
                                                         std::move(abbreviation)));
        // Primary language 7 with sublanguage 1 is German (Germany), 0x0407. It gets a second
        // entry for phone book order, which differs only in its sort id: 0x00010407 in the Windows
        // id layout. Masking removed the sort ids above, so this entry has to be added by hand.
        if (PrimaryLanguage(localeId) == 7 && SubLanguage(localeId) == 1) {
            locales_.push_back(std::make_unique<TDataLocale>(MakeLocaleId(MakeLanguageId(7, 1), 1),
                                                             "German (German Phone Book)", "DEP"));
        }
    }
    // Read once, so that every comparison of the sort uses the same ordering even if the user's
    // default changes meanwhile.
    const platform::LCID userLocale = platform::UserDefaultLocale();
    std::stable_sort(locales_.begin(), locales_.end(), [userLocale](const auto& a, const auto& b) {
        return platform::CompareStringOnLocale(userLocale, a->Name(), b->Name(), false, false) < 0;
    });
    // Inserted after sorting so that it stays first whatever its name compares to.
    // GetLocaleSortTable relies on this position for its fallback.
    locales_.insert(locales_.begin(), std::make_unique<TDataLocale>(0, "ANSI Standard", "ANSI"));
}

bool TDataEngine::IsLocaleAvailable(uint32_t localeId) const {
    // Asks about the id itself rather than searching the list, so the answer does not depend on
    // BuildLocaleList having run.
    return localeId == 0 || IsValidLocaleId(localeId);
}

bool TDataEngine::LocaleNameExists(std::string_view name) const {
    return std::any_of(locales_.begin(), locales_.end(),
                       [name](const auto& locale) { return SameNameIgnoringCase(locale->Name(), name); });
}

// A result of 0 is ambiguous: it is the id of "ANSI Standard" as well as the answer for an unknown
// name. LocaleNameExists tells the two apart.
uint32_t TDataEngine::FindLocaleID(std::string_view name) const {
    for (const auto& locale : locales_) {
        if (SameNameIgnoringCase(locale->Name(), name)) return locale->LocaleID();
    }
    return 0;
}

const TSortTable& TDataEngine::GetLocaleSortTable(uint32_t localeId) const {
    for (const auto& locale : locales_) {
        if (locale->LocaleID() == localeId) return locale->GetSortTable();
    }
    // The front entry is "ANSI Standard", so an unknown id sorts by the identity table instead of
    // failing.
    if (!locales_.empty()) return locales_.front()->GetSortTable();
    // Covers calls made before the list is built. The static is constructed once, even with
    // several threads arriving, and lives until the process ends, so the returned reference stays
    // valid.
    static const TDataLocale kAnsiStandard(0, "ANSI Standard", "ANSI");
    return kAnsiStandard.GetSortTable();
}

void TDataEngine::GetLocaleFormatSettings(uint32_t localeId, platform::TFormatSettings& s) const {
    if (localeId == 0) {
        // For id 0 nothing is read from the system, so the result is the same on every machine.
        // The whole record is reset first, including the century window that the branch below
        // keeps.
        s = platform::TFormatSettings{};
        s.CurrencyString.clear();
        s.CurrencyFormat = 0;
        s.NegCurrFormat = 0;
        s.ThousandSeparator = ',';
        s.DecimalSeparator = '.';
        s.CurrencyDecimals = 2;
        s.DateSeparator = '-';
        s.ShortDateFormat = "yyyy-mm-dd";
        s.LongDateFormat = "dddd, mmmm dd, yyyy";
        s.TimeSeparator = ':';
        s.TimeAMString = "AM";
        s.TimePMString = "PM";
        s.ShortTimeFormat = "hh:mm";
        s.LongTimeFormat = "hh:mm:ss";
        s.ShortMonthNames = kEnglishShortMonths;
        s.LongMonthNames = kEnglishLongMonths;
        s.ShortDayNames = kEnglishShortDays;
        s.LongDayNames = kEnglishLongDays;
        return;
    }
    const platform::TLocaleRegionalData d = platform::GetLocaleRegionalData(localeId);
    // The reset on the next line would lose the caller's century window, and the regional data
    // assigned below does not supply one, so it is carried across.
    const uint16_t window = s.TwoDigitYearCenturyWindow;
    s = platform::TFormatSettings{};
    s.TwoDigitYearCenturyWindow = window;
    s.CurrencyString = TextOr(d.CurrencyString, "$");
    // A negative number means the locale gave none. The test is >= 0 because zero is a real value:
    // zero currency decimals stay zero, while a negative count becomes 2.
    s.CurrencyFormat = static_cast<uint8_t>(d.CurrencyFormat >= 0 ? d.CurrencyFormat : 0);
    s.NegCurrFormat = static_cast<uint8_t>(d.NegCurrFormat >= 0 ? d.NegCurrFormat : 0);
    s.ThousandSeparator = FirstCharOr(d.ThousandSeparator, ',');
    s.DecimalSeparator = FirstCharOr(d.DecimalSeparator, '.');
    s.CurrencyDecimals = static_cast<uint8_t>(d.CurrencyDecimals >= 0 ? d.CurrencyDecimals : 2);
    s.DateSeparator = FirstCharOr(d.DateSeparator, '/');
    s.ShortDateFormat = TextOr(d.ShortDateFormat, "M/d/yyyy");
    s.LongDateFormat = TextOr(d.LongDateFormat, "dddd, MMMM dd, yyyy");
    s.TimeSeparator = FirstCharOr(d.TimeSeparator, ':');
    s.TimeAMString = TextOr(d.TimeAMString, "AM");
    s.TimePMString = TextOr(d.TimePMString, "PM");
    // Time patterns are composed from two flags. A leading zero with a 24-hour clock gives "hh:mm"
    // and "hh:mm:ss"; neither flag gives "h:mm AMPM" and "h:mm:ss AMPM". The separator written
    // here is always ':', and the locale's own one is kept in TimeSeparator.
    const std::string hour = d.HourLeadingZero ? "hh" : "h";
    const std::string suffix = d.Hour24 ? "" : " AMPM";
    s.ShortTimeFormat = hour + ":mm" + suffix;
    s.LongTimeFormat = hour + ":mm:ss" + suffix;
    // Each of the four name lists falls back on its own, so a locale with full month names but no
    // day names gets a mixture.
    s.ShortMonthNames = NamesOr(d.ShortMonthNames, kEnglishShortMonths);
    s.LongMonthNames = NamesOr(d.LongMonthNames, kEnglishLongMonths);
    s.ShortDayNames = NamesOr(d.ShortDayNames, kEnglishShortDays);
    s.LongDayNames = NamesOr(d.LongDayNames, kEnglishLongDays);
}

void TDataEngine::SaveFormatSettings(platform::TFormatSettings& settings) {
    settings = platform::FormatSettings();
}

void TDataEngine::RestoreFormatSettings(const platform::TFormatSettings& settings) {
    // Overwrites the whole process-wide record, so changes made by others since the matching save
    // are lost; this is why the switch needs the general lock.
    platform::FormatSettings() = settings;
}

// ---- Open files ----------------------------------------------------------

int32_t TDataEngine::CreateFile(std::string_view name, bool inMemory, bool hidden, bool temporary,
                                TBaseFile*& file, bool createNew) {
    // The flag picks the registry, and the two are separate: the same name may stand for one file
    // on disk and another in memory.
    return Files(inMemory).CreateFile(name, hidden, temporary, file, createNew);
}

int32_t TDataEngine::OpenFile(std::string_view name, bool inMemory, bool hidden, bool temporary,
                              bool exclusive, bool& readOnly, bool& readOnlyAttribute, TBaseFile*& file) {
    return Files(inMemory).OpenFile(name, hidden, temporary, exclusive, readOnly, readOnlyAttribute, file);
}

// Pass the same inMemory value the file was opened with, since the handle is known to the registry
// that issued it.
int32_t TDataEngine::CloseFile(TBaseFile* file, bool inMemory, int32_t handle) {
    return Files(inMemory).CloseFile(file, handle);
}

int32_t TDataEngine::RenameFile(std::string_view oldName, bool inMemory, std::string_view newName) {
    return Files(inMemory).RenameFile(oldName, newName);
}

int32_t TDataEngine::DeleteFile(std::string_view name, bool inMemory) {
    return Files(inMemory).DeleteFile(name);
}

bool TDataEngine::FileExists(std::string_view name, bool inMemory) {
    return Files(inMemory).FileExists(name);
}

std::vector<std::string> TDataEngine::ListFiles(bool inMemory, std::string_view mask, bool withExtension) {
    return Files(inMemory).ListFiles(mask, withExtension);
}

std::string TDataEngine::MakeUniqueFileName(std::string_view folder, std::string_view suffix, bool inMemory) {
    // Thread id 1234567 gives the prefix "12345"; a shorter id is used whole. Threads can share a
    // prefix, so the existence test below decides and not the prefix.
    const std::string prefix = std::to_string(platform::CurrentThreadId()).substr(0, 5);
    const std::string base = AddTrailingBackslash(folder) + prefix;
    // With suffix ".dat" the candidates run 123450.dat, 123451.dat and so on until one is free.
    // Nothing is created here; creating the file is left to the caller.
    for (uint64_t n = 0;; ++n) {
        std::string candidate = base + std::to_string(n) + std::string(suffix);
        if (!FileExists(candidate, inMemory)) return candidate;
    }
}

// ---- Sessions ----------------------------------------------------------

TDataSession& TDataEngine::CreateSession() {
    platform::TSectionGuard guard(sessionLock_);
    sessions_.push_back(std::make_unique<TDataSession>(*this));
    // The reference survives growth of the list, because the vector moves the owning pointers and
    // not the sessions themselves.
    return *sessions_.back();
}

void TDataEngine::FreeSession(TDataSession* session) {
    // Declared outside the locked block so that the session is destroyed after the lock is
    // released. Closing its databases can take long, and other threads can use the session list
    // meanwhile.
    std::unique_ptr<TDataSession> freed;
    {
        platform::TSectionGuard guard(sessionLock_);
        const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                                     [session](const auto& s) { return s.get() == session; });
        // The search compares addresses and does not follow the pointer, so null or an already
        // freed session simply finds nothing.
        if (it == sessions_.end()) return;
        freed = std::move(*it);
        sessions_.erase(it);
    }
}

size_t TDataEngine::SessionCount() const {
    platform::TSectionGuard guard(sessionLock_);
    return sessions_.size();
}

// ---- Table versions ----------------------------------------------------

bool TDataEngine::IsKnownTableVersion(uint8_t version) { return version < 7; }

std::string TDataEngine::GetTableVersionText(uint8_t version) {
    // Indexed by the version byte: 3 gives "1.08" and 6 gives "4.00". The number of texts must
    // match the limit in IsKnownTableVersion, so a new version needs both changed.
    static constexpr const char* kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    return version < std::size(kTexts) ? kTexts[version] : "";
}

// ---- Errors ------------------------------------------------------------

void TDataEngine::RaiseError(uint16_t code, std::string_view databaseName, std::string_view tableName,
                             std::string_view fieldName, std::string_view indexName,
                             std::string_view messageText, int32_t line, int32_t column) {
    platform::TSectionGuard guard(errorLock_);
    // Start from an empty record, or names left from an earlier error would appear beside the new
    // code.
    lastError_ = TLastErrorRecord{};
    lastError_.Code = code;
    lastError_.OSError = pendingOSError_;
    lastError_.DatabaseName = CutName(databaseName);
    lastError_.TableName = CutName(tableName);
    lastError_.FieldName = CutName(fieldName);
    lastError_.IndexName = CutName(indexName);
    lastError_.MessageText = CutName(messageText);
    lastError_.Line = line;
    lastError_.Column = column;
    // The system error is used up by this raise; otherwise a later error unrelated to the system
    // would report it again.
    pendingOSError_ = 0;
    // The exception copies the record while the lock is held, so it reports
    // its own raise even when other threads raise at the same time.
    throw EKORVELEngineError(lastError_);
}

uint16_t TDataEngine::CaptureOSError() {
    // Read before the lock is taken, because entering the section or any other system call may
    // overwrite the thread's last error.
    const uint32_t osError = platform::GetLastOSError();
    {
        platform::TSectionGuard guard(errorLock_);
        pendingOSError_ = osError;
    }
    return MapOSError(osError);
}

uint32_t TDataEngine::PendingOSError() const {
    platform::TSectionGuard guard(errorLock_);
    return pendingOSError_;
}

TLastErrorRecord TDataEngine::LastError() const {
    platform::TSectionGuard guard(errorLock_);
    return lastError_;
}

// ---- Cipher ------------------------------------------------------------

TBlowfishKey& TCipherKey::Blowfish() {
    // A hook's block has its own layout and size; reading it as a Blowfish
    // key block would run past it.
    if (!builtIn_) platform::DatabaseError("The cipher key was not prepared by the built-in cipher");
    return blowfish_;
}

std::unique_ptr<TCipherKey> TDataEngine::InitCipherKey(const TMd5Digest& digest) const {
    if (hooks_.CryptoInit) {
        std::vector<uint8_t> block;
        hooks_.CryptoInit(digest, block);
        // Marks the key as not built in. Such a key needs the matching block hooks as well:
        // without them EncryptBlock and DecryptBlock ask for its Blowfish block and raise.
        return std::make_unique<TCipherKey>(std::move(block));
    }
    auto key = std::make_unique<TCipherKey>();
    BlowfishInit(key->Blowfish(), digest.data(), digest.size(), nullptr);
    return key;
}

// The block must point to 8 writable bytes. Each hook is chosen separately, so a block hook
// installed without a key-preparation hook receives a built-in key, whose Block() is empty.
void TDataEngine::EncryptBlock(TCipherKey& key, uint8_t* block) const {
    if (hooks_.EncryptBlock) {
        hooks_.EncryptBlock(key, std::span<uint8_t, 8>(block, 8));
    } else {
        // Input and output are the same memory, and the chain state inside the key moves on, so
        // the order of calls matters.
        BlowfishCbcEncryptBlock(key.Blowfish(), block, block);
    }
}

void TDataEngine::DecryptBlock(TCipherKey& key, uint8_t* block) const {
    if (hooks_.DecryptBlock) {
        hooks_.DecryptBlock(key, std::span<uint8_t, 8>(block, 8));
    } else {
        BlowfishCbcDecryptBlock(key.Blowfish(), block, block);
    }
}

void TDataEngine::ResetCipher(TCipherKey& key) const {
    // The built-in test matters in the second branch: asking a hook's key for its Blowfish block
    // would raise, so a hook's key without a reset hook is left untouched.
    if (hooks_.CryptoReset) {
        hooks_.CryptoReset(key);
    } else if (key.IsBuiltIn()) {
        BlowfishCbcReset(key.Blowfish());
    }
}

namespace {

// Resets a key's chain when the buffer operation ends, however it ends. A
// reset hook may raise: after a normal end its error passes on; while a
// block's error is already passing, the reset still runs but its own error
// is dropped, as a second exception in flight would end the process.
class TChainReset {
public:
    // Counts the exceptions already in flight at the start. A plain yes-or-no test would mistake a
    // buffer handled during someone else's unwinding for a failed one: the count is then 1 at both
    // ends, which means a normal finish.
    TChainReset(const TDataEngine& engine, TCipherKey& key)
        : engine_(engine), key_(key), pending_(std::uncaught_exceptions()) {}
    // Destructors are noexcept by default, and a reset hook's error leaving one would end the
    // process.
    ~TChainReset() noexcept(false) {
        if (std::uncaught_exceptions() == pending_) {
            engine_.ResetCipher(key_);
            return;
        }
        try {
            engine_.ResetCipher(key_);
        } catch (...) {
        }
    }
    TChainReset(const TChainReset&) = delete;
    TChainReset& operator=(const TChainReset&) = delete;

private:
    const TDataEngine& engine_;
    TCipherKey& key_;
    const int pending_;
};

}  // namespace

void TDataEngine::EncryptBuffer(TCipherKey& key, std::span<uint8_t> buffer) const {
    TChainReset reset(*this, key);
    // A 20-byte buffer has blocks at 0 and 8, and bytes 16 to 19 are not touched. With fewer than
    // 8 bytes only the reset runs.
    for (size_t i = 0; i + 8 <= buffer.size(); i += 8) EncryptBlock(key, buffer.data() + i);
}

void TDataEngine::DecryptBuffer(TCipherKey& key, std::span<uint8_t> buffer) const {
    TChainReset reset(*this, key);
    // Splits the buffer exactly as EncryptBuffer does, so the same tail is skipped and a round
    // trip restores the input.
    for (size_t i = 0; i + 8 <= buffer.size(); i += 8) DecryptBlock(key, buffer.data() + i);
}

TMd5Digest MakePasswordCheckValue(const TDataEngine& engine, const TMd5Digest& passwordDigest) {
    const auto key = engine.InitCipherKey(passwordDigest);
    // Works on a copy, because the cipher writes in place. The 16 bytes are two whole blocks, so
    // no part of the digest is left plain.
    TMd5Digest check = passwordDigest;
    engine.EncryptBuffer(*key, check);
    return check;
}

bool PasswordMatchesCheckValue(const TDataEngine& engine, const TMd5Digest& checkValue,
                               const TMd5Digest& passwordDigest) {
    // The key is built the same way as when the value was made, so the cipher hooks must be the
    // same at both times for a right password to match.
    const auto key = engine.InitCipherKey(passwordDigest);
    TMd5Digest plain = checkValue;
    engine.DecryptBuffer(*key, plain);
    return Md5DigestsEqual(plain, passwordDigest);
}

// ---- The process's engine ----------------------------------------------

TDataEngine* InstalledEngine() { return gEngine.load(); }

// Replaces any earlier engine without freeing it, and null uninstalls. The installer keeps
// ownership.
void InstallEngine(TDataEngine* engine) { gEngine.store(engine); }

TDataEngine& GetEngine() {
    // Loaded once, so the pointer that is tested is the one returned even if another thread
    // installs an engine in between.
    TDataEngine* engine = gEngine.load();
    if (engine == nullptr) platform::DatabaseError("No engine component exists");
    return *engine;
}

}  // namespace korvel
