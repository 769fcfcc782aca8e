/*
 * Joins a database component to a session, connects it to a core directory and lets that directory
 * go again. DoConnect binds and activates the session named in sessionName_, then has its core
 * session open the directory; DoDisconnect closes the datasets before it gives the directory back.
 * The other methods go by coreDirectory_: null means closed, which changing the name or folder
 * requires and the transaction calls refuse. The session lists its databases by bare pointer, so
 * the constructor enters this one and the destructor has to take it out.
 */
#include "engine/components/session/korvel_database.h"

#include <memory>
#include <utility>

#include "engine/components/dataset/korvel_db_dataset.h"
#include "engine/components/engine/korvel_engine.h"
#include "engine/components/query/korvel_query.h"
#include "engine/components/session/component_paths.h"
#include "engine/components/session/korvel_session.h"
#include "platform/base/exceptions.h"
#include "platform/base/scope_exit.h"
#include "platform/data/dataset.h"

namespace korvel::components {

using platform::DatabaseError;

namespace {

constexpr size_t kMaxDatabaseCoreName = 255;

// Drops blanks and tabs at both ends first and the slashes there afterwards, so " /data/sales/ "
// gives "data/sales". A name of only blanks or only slashes gives an empty string.
std::string CoreDatabaseName(const std::string& name) {
    size_t first = name.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    size_t last = name.find_last_not_of(" \t");
    std::string trimmed = name.substr(first, last - first + 1);
    while (!trimmed.empty() && trimmed.front() == '/') trimmed.erase(trimmed.begin());
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    return trimmed;
}

}  // namespace

TKORVELDatabase::TKORVELDatabase(TKORVELSession* session) : TKORVELDatabase(session, nullptr) {}

TKORVELDatabase::TKORVELDatabase(TComponentOwner& owner) : TKORVELDatabase(nullptr, &owner) {}

TKORVELDatabase::TKORVELDatabase(TKORVELSession* session, TComponentOwner* owner) : TSessionClient(owner) {
    if (session == nullptr) {
        // With no session given, the engine's default one is taken; without an engine or a default
        // session the database starts unbound, with session_ null.
        TKORVELEngine* engine = EngineComponent();
        if (engine != nullptr) session = engine->DefaultSession();
    }
    session_ = session;
    if (session_ != nullptr) {
        sessionName_ = session_->SessionName();
        session_->AddDatabase(*this);
    }
    try {
        JoinOwner();
    } catch (...) {
        // No destructor runs for a constructor that fails.
        if (session_ != nullptr) session_->RemoveDatabase(*this);
        throw;
    }
}

std::string_view TKORVELDatabase::EngineVersion() const { return kEngineVersion; }

TKORVELDatabase::~TKORVELDatabase() {
    LeaveOwner();
    // Set before Close, because CloseDatabase reads this flag and does not free a temporary
    // database whose destructor is already running.
    destroying_ = true;
    Close();
    if (session_ != nullptr) session_->RemoveDatabase(*this);
}

void TKORVELDatabase::CheckOpen() const {
    if (coreDirectory_ == nullptr) DatabaseError("Cannot perform this operation on a closed database");
}

void TKORVELDatabase::CheckClosed() const {
    if (coreDirectory_ != nullptr) DatabaseError("Cannot perform this operation on an open database");
}

void TKORVELDatabase::SetDatabaseName(const std::string& value) {
    if (value == databaseName_) return;
    CheckClosed();
    if (!value.empty() && !temporary_ && IsPathName(value))
        DatabaseError("Database name '" + value + "' is not valid");
    CheckDuplicateName(value);
    databaseName_ = value;
}

void TKORVELDatabase::SetDirectory(const std::string& value) {
    if (value == directory_) return;
    CheckClosed();
    directory_ = NormalizeFolder(value);
}

void TKORVELDatabase::SetSessionName(const std::string& value) {
    if (value == sessionName_) return;
    CheckClosed();
    sessionName_ = value;
    // When no session of that name exists yet, the database stays in its current session's list
    // until a later BindSession finds the new one.
    BindSession(false);
}

void TKORVELDatabase::SetKeepConnection(bool value) {
    if (value == keepConnection_) return;
    keepConnection_ = value;
    if (!value && useCount_ == 0) Close();
}

void TKORVELDatabase::SetKeepTablesOpen(bool value) {
    CheckClosed();
    keepTablesOpen_ = value;
}

// Leaves the old session's list before it joins the new one, so the old session keeps no pointer
// to this database. CheckDuplicateName runs after the move because it searches session_; if it
// raises, the database stays in the new session without a name.
void TKORVELDatabase::BindSession(bool activate) {
    TKORVELEngine* engine = EngineComponent();
    if (engine == nullptr) DatabaseError("No engine component exists");
    TKORVELSession* found = activate ? &engine->OpenSession(sessionName_) : engine->FindSession(sessionName_);
    if (found != nullptr && found != session_) {
        if (session_ != nullptr) session_->RemoveDatabase(*this);
        session_ = found;
        session_->AddDatabase(*this);
    }
    {
        // A name the new session already holds cannot come along.
        platform::TOnExit clearName([&] { databaseName_.clear(); });
        CheckDuplicateName(databaseName_);
        clearName.Dismiss();
    }
    if (activate) session_->SetActive(true);
}

void TKORVELDatabase::CheckDuplicateName(const std::string& name) {
    if (name.empty() || session_ == nullptr) return;
    // The search ignores case, so "sales" collides with "Sales". The match can be this database
    // itself, as when only the case of its name changes.
    TKORVELDatabase* other = session_->FindDatabase(name);
    if (other == nullptr || other == this) return;
    if (!other->temporary_ || other->useCount_ > 0)
        DatabaseError("Database name '" + name + "' already exists");
    // A temporary database nobody uses gives its name up.
    session_->FreeTemporary(*other);
}

void TKORVELDatabase::DoConnect() {
    if (coreDirectory_ != nullptr) return;
    if (databaseName_.empty() && !temporary_) DatabaseError("Database name is missing");
    // Has to come first: it can change session_, and activating the session is what gives it the
    // core session used below.
    BindSession(true);
    std::string coreName = CoreDatabaseName(databaseName_);
    std::string folder =
        IsMemoryDatabaseName(coreName) ? std::string() : directory_.substr(0, kMaxDatabaseCoreName);
    coreDirectory_ = &session_->CoreSession()->OpenDatabase(coreName, folder, keepTablesOpen_);
    attached_ = false;
}

void TKORVELDatabase::AttachDirectory(TDataDirectory& directory) {
    CheckClosed();
    coreDirectory_ = &directory;
    attached_ = true;
    databaseName_ = directory.DatabaseName();
    directory_ = directory.Folder();
}

int TKORVELDatabase::RunSQL(const std::string& sql, const TKORVELParams* params, TKORVELQuery* query) {
    Open();
    // Keeps a query made here alive until its row count has been read for the return value; a
    // query passed in stays the caller's.
    std::unique_ptr<TKORVELQuery> temporary;
    if (query == nullptr) {
        temporary = std::make_unique<TKORVELQuery>();
        query = temporary.get();
    }
    query->CloseDataSet();
    // The two names tie the query to this database, so a query passed in loses its own names and
    // SQL text.
    query->SetSessionName(SessionName());
    query->SetDatabaseName(DatabaseName());
    query->SetSQL(sql);
    if (params != nullptr) query->SetParams(*params);
    // A final SELECT opens the query on its result; the statement and its
    // result go when it closes again, before anything could disconnect.
    query->ExecuteSQL();
    query->Close();
    return query->AffectedRows();
}

void TKORVELDatabase::DoDisconnect() {
    if (coreDirectory_ == nullptr) return;
    // The last opened dataset closes first.
    while (DataSetCount() > 0) {
        platform::TDataSet* dataSet = DataSets(DataSetCount() - 1);
        // A dataset bound to this database closes through CloseDataSet, which
        // also frees what it holds of the directory (a query's prepared
        // statement) while the directory still stands.
        if (auto* bound = dynamic_cast<TKORVELDBDataSet*>(dataSet))
            bound->CloseDataSet();
        else
            dataSet->Close();
        // The loop ends only at a count of 0, so the closed dataset is taken off the list here.
        UnRegisterClient(dataSet);
    }
    // Cleared before the directory is given back, so the component already counts as disconnected
    // if CloseDatabase raises.
    TDataDirectory* directory = std::exchange(coreDirectory_, nullptr);
    if (std::exchange(attached_, false)) {
        // Someone else's: it stays open for its owner.
    } else if (session_ != nullptr && session_->CoreSession() != nullptr) {
        session_->CoreSession()->CloseDatabase(*directory);
    }
    useCount_ = 0;
}

bool TKORVELDatabase::InTransaction() const {
    return coreDirectory_ != nullptr && coreDirectory_->InTransaction();
}

void TKORVELDatabase::StartTransaction(const std::vector<std::string>& tableNames) {
    CheckOpen();
    if (coreDirectory_->InTransaction())
        DatabaseError("Database '" + databaseName_ + "' already has an active transaction");
    coreDirectory_->StartTransaction(tableNames);
}

void TKORVELDatabase::Commit(bool forceFlush) {
    // A closed database raises the closed-database error here, before EndTransaction can raise the
    // one about a missing transaction.
    CheckOpen();
    EndTransaction(true, forceFlush);
}

void TKORVELDatabase::Rollback() {
    CheckOpen();
    EndTransaction(false, false);
}

void TKORVELDatabase::EndTransaction(bool commit, bool forceFlush) {
    if (coreDirectory_ == nullptr || !coreDirectory_->InTransaction())
        DatabaseError("Database '" + databaseName_ + "' has no active transaction");
    if (commit) {
        coreDirectory_->Commit(forceFlush, true);
    } else {
        coreDirectory_->Rollback();
    }
}

// ---- Read holds

TKORVELReadHold::TKORVELReadHold(TKORVELDatabase& database) {
    if (database.CoreDirectory() != nullptr) hold_.emplace(database.CoreDirectory()->Locks());
}

void TKORVELReadHold::Finish() {
    // hold_ is empty when the database was closed at construction, even if it has connected since.
    if (hold_) hold_->Finish();
}

}  // namespace korvel::components
