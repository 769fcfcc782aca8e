/*
 * Ties a dataset to a database through a mask of use flags. An open cursor or a guard sets a flag;
 * the first one opens the session and database by name and registers the dataset as a client, and
 * clearing the last one undoes that. The names are looked up only at that first flag, so a rename
 * takes effect at the next acquire. A disconnect notice changes the release, which then leaves the
 * departing database untouched.
 */
#include "engine/components/dataset/korvel_db_dataset.h"

#include <utility>

#include "engine/components/engine/korvel_engine.h"
#include "engine/components/session/korvel_database.h"
#include "engine/components/session/korvel_session.h"
#include "platform/base/exceptions.h"

namespace korvel::components {

namespace {

constexpr size_t kMaxNameLength = 255;

}  // namespace

// Close has to run here: once this destructor ends, virtual calls no longer reach this class's
// CloseCursor, which gives back flag 0.
TKORVELDBDataSet::~TKORVELDBDataSet() {
    Close();
    // Flags of maintenance calls are given back by their guards; anything left is let go here.
    if (useFlags_ != 0) {
        useFlags_ = 0;
        ReleaseDatabase();
    }
}

std::string_view TKORVELDBDataSet::EngineVersion() const { return kEngineVersion; }

void TKORVELDBDataSet::SetDatabaseName(const std::string& value) {
    // Cut before the comparison, so a 300-character name whose first 255 characters match the
    // stored one counts as unchanged.
    const std::string name = value.substr(0, kMaxNameLength);
    if (name == databaseName_) return;
    CheckInactive();
    // Refused before anything is let go: only a kept statement's flag gives way to a new name.
    if ((useFlags_ & ~(1u << kPreparedUseFlag)) != 0)
        platform::DatabaseError("Cannot perform this operation on an open database");
    ReleaseStatement();
    // Tested again because ReleaseStatement does nothing in this class, so flag 1 may still hold a
    // database opened under the old name.
    if (useFlags_ != 0) platform::DatabaseError("Cannot perform this operation on an open database");
    databaseName_ = name;
    DataEvent(platform::dePropertyChange);
}

void TKORVELDBDataSet::SetSessionName(const std::string& value) {
    if (value == sessionName_) return;
    CheckInactive();
    ReleaseStatement();
    sessionName_ = value;
    DataEvent(platform::dePropertyChange);
}

// Flags are not counted. Flag 3 makes the mask 8 and acquires; flag 0 makes it 9, and only
// clearing both releases. The returned state lets a nested guard leave the flag to its outer
// holder.
bool TKORVELDBDataSet::SetDatabaseUseFlag(int flag, bool value) {
    if (flag < 0 || flag > 15)
        platform::DatabaseError("Database use flag " + std::to_string(flag) + " out of range");
    const uint16_t bit = static_cast<uint16_t>(1u << flag);
    const bool previous = (useFlags_ & bit) != 0;
    if (previous == value) return previous;
    if (value) {
        if (useFlags_ == 0) AcquireDatabase();
        useFlags_ |= bit;
    } else {
        useFlags_ &= static_cast<uint16_t>(~bit);
        if (useFlags_ == 0) ReleaseDatabase();
    }
    return previous;
}

void TKORVELDBDataSet::AcquireDatabase() {
    TKORVELEngine* engine = EngineComponent();
    if (engine == nullptr) platform::DatabaseError("No engine component exists");
    ReattachStrayDatabase(*engine);
    TKORVELSession& session = engine->OpenSession(sessionName_);
    TKORVELDatabase& database = session.OpenDatabase(databaseName_);
    database_ = &database;
    databaseLeaving_ = false;
    database.RegisterClient(this, [this](platform::TCustomConnection&, bool connecting) {
        if (!connecting) databaseLeaving_ = true;
    });
}

void TKORVELDBDataSet::ReattachStrayDatabase(TKORVELEngine& engine) {
    if (sessionName_.empty() || databaseName_.empty()) return;
    TKORVELSession* named = engine.FindSession(sessionName_);
    TKORVELSession* fallback = engine.DefaultSession();
    if (named == nullptr || fallback == nullptr || named == fallback ||
        named->FindDatabase(databaseName_) != nullptr)
        return;
    TKORVELDatabase* stray = fallback->FindDatabase(databaseName_);
    if (stray != nullptr && !stray->Connected()) stray->RebindSession();
}

void TKORVELDBDataSet::ReleaseDatabase() {
    TKORVELDatabase* database = std::exchange(database_, nullptr);
    if (database == nullptr || std::exchange(databaseLeaving_, false)) return;
    database->UnRegisterClient(this);
    if (database->Session() != nullptr) database->Session()->CloseDatabase(*database);
}

void TKORVELDBDataSet::OpenCursor(bool infoQuery) {
    SetDatabaseUseFlag(0, true);
    TKORVELDataSet::OpenCursor(infoQuery);
}

void TKORVELDBDataSet::CloseCursor() {
    // The cursor goes first, since clearing flag 0 may close the database under it.
    TKORVELDataSet::CloseCursor();
    SetDatabaseUseFlag(0, false);
}

}  // namespace korvel::components
