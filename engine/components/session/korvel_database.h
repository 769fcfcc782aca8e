// The database component: one database of a session, a data folder or the
// in-memory database "Memory". While connected it holds the core directory
// the session opened for it; it closes its datasets when it disconnects and
// runs transactions on the directory.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/session/component_owner.h"
#include "engine/storage/database/data_directory.h"
#include "platform/data/custom_connection.h"

namespace korvel::components {

class TKORVELParams;
class TKORVELQuery;
class TKORVELSession;

class TKORVELDatabase : public platform::TCustomConnection, public TSessionClient {
public:
    // Joins the given session, or the default session when none is given.
    explicit TKORVELDatabase(TKORVELSession* session = nullptr);
    // Joins the default session and the owner; an automatically named
    // session of the owner gives it its name.
    explicit TKORVELDatabase(TComponentOwner& owner);
    ~TKORVELDatabase() override;

    // The engine's version text; read only.
    std::string_view EngineVersion() const;

    const std::string& DatabaseName() const { return databaseName_; }
    // Refused while connected; a path is refused unless the database is a
    // temporary one; a name another database of the session holds is
    // refused, unless that one is temporary and unused (it is then freed).
    void SetDatabaseName(const std::string& value);
    const std::string& Directory() const { return directory_; }
    // Stored trimmed and without trailing '/'; refused while connected.
    void SetDirectory(const std::string& value);
    const std::string& SessionName() const override { return sessionName_; }
    // Refused while connected; binds the named session when it exists.
    void SetSessionName(const std::string& value) override;
    TKORVELSession* Session() const { return session_; }
    bool KeepConnection() const { return keepConnection_; }
    // False while nobody uses the database disconnects it.
    void SetKeepConnection(bool value);
    bool KeepTablesOpen() const { return keepTablesOpen_; }
    // Refused while connected, even for an equal value.
    void SetKeepTablesOpen(bool value);
    bool Temporary() const { return temporary_; }
    int UseCount() const { return useCount_; }
    // The core directory; null while disconnected.
    TDataDirectory* CoreDirectory() const { return coreDirectory_; }
    // Works with a core directory someone else opened (for event code): the
    // database is connected to it under its name and folder, set without the
    // setters. Disconnecting lets it go without closing it.
    void AttachDirectory(TDataDirectory& directory);
    bool Attached() const { return attached_; }

    // Connects and runs the SQL text (one or more statements) through a
    // query component bound to this database: the given one, closed first,
    // or a temporary one. The query gets a copy of the parameters' values
    // when given. Returns the rows affected summed over the statements; a
    // final SELECT's result is not kept open. What a statement raises passes
    // on; the database stays connected.
    int RunSQL(const std::string& sql, const TKORVELParams* params = nullptr, TKORVELQuery* query = nullptr);

    // Joins the session SessionName names when it exists by now: a database
    // made before its session is kept by the default session until then.
    void RebindSession() { BindSession(false); }

    void CheckOpen() const;
    void CheckClosed() const;
    bool InTransaction() const;
    // All open tables when tableNames is empty. Raises "Database '%s'
    // already has an active transaction".
    void StartTransaction(const std::vector<std::string>& tableNames = {});
    // Both raise "Database '%s' has no active transaction" without one.
    void Commit(bool forceFlush = true);
    void Rollback();

protected:
    bool GetConnected() const override { return coreDirectory_ != nullptr; }
    void DoConnect() override;
    void DoDisconnect() override;

private:
    friend class TKORVELSession;
    TKORVELDatabase(TKORVELSession* session, TComponentOwner* owner);
    // Finds (activate false) or opens (activate true) the named session and
    // joins its list.
    void BindSession(bool activate);
    void CheckDuplicateName(const std::string& name);
    void EndTransaction(bool commit, bool forceFlush);

    TKORVELSession* session_ = nullptr;
    TDataDirectory* coreDirectory_ = nullptr;
    std::string databaseName_;
    std::string directory_;
    std::string sessionName_;
    bool keepConnection_ = true;
    bool keepTablesOpen_ = false;
    bool temporary_ = false;
    bool destroying_ = false;
    bool attached_ = false;
    int useCount_ = 0;
};

// Keeps each table's read lock, once a reading operation of the database took it, until the hold ends,
// as a statement's execution does: the few operations of one short task on a table (its open, a locate,
// the read of a record) check it for other processes' changes once, and no other process writes it in
// between. Holds nest; the end of the outermost gives every kept lock back. A database not connected
// when the hold begins is not held.
class TKORVELReadHold {
public:
    explicit TKORVELReadHold(TKORVELDatabase& database);
    ~TKORVELReadHold() = default;
    TKORVELReadHold(const TKORVELReadHold&) = delete;
    TKORVELReadHold& operator=(const TKORVELReadHold&) = delete;
    // Ends the hold on the normal path; an unlock failure raises the engine's error here, where the
    // destructor, reached while another error passes, keeps it quiet.
    void Finish();

private:
    std::optional<TReadHold> hold_;
};

}  // namespace korvel::components
