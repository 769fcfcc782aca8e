// TKORVELDBDataSet: a dataset bound by name to a database of a session, the
// common parent of the table and query components. It holds its database
// only while one of its use flags is set: the first flag taken opens the
// database through its session and registers the dataset with it; the last
// one released unregisters it and hands the database back to the session,
// which closes it when nobody else uses it.
//
// Flags: 0 an open cursor (or a query's run), 3 table maintenance and
// tests, 4 reading field definitions, 5 reading index definitions; 1 a
// query's Prepare, given back with its statement. A database that disconnects
// closes the dataset first; the dataset then lets the database go without
// handing it back.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/components/dataset/korvel_dataset.h"

namespace korvel::components {

class TKORVELDatabase;
class TKORVELEngine;

class TKORVELDBDataSet : public TKORVELDataSet {
public:
    ~TKORVELDBDataSet() override;

    // The engine's version text; the same for every table and query.
    std::string_view EngineVersion() const;
    const std::string& DatabaseName() const { return databaseName_; }
    // At most 255 characters. An equal name does nothing; otherwise refused
    // while open (the platform's inactive error) and while any use flag is
    // held once a query gave up its statement ("Cannot perform this
    // operation on an open database").
    void SetDatabaseName(const std::string& value);
    // Empty means the default session. Refused while open.
    const std::string& SessionName() const { return sessionName_; }
    void SetSessionName(const std::string& value);

    // The database held; null while no flag is set.
    TKORVELDatabase* Database() const { return database_; }
    uint16_t UseFlags() const { return useFlags_; }
    // Sets or clears flag 0 to 15; returns its state before. Taking the first
    // flag raises what opening the session or database raises ("Session name
    // '%s' is not valid", ...), and the flag then stays clear.
    virtual bool SetDatabaseUseFlag(int flag, bool value);
    // Called by the database for each of its datasets when it disconnects.
    virtual void CloseDataSet() { Close(); }

    // Holds a use flag for its lifetime, also when an exception passes.
    class TUseFlag {
    public:
        TUseFlag(TKORVELDBDataSet& dataSet, int flag)
            : dataSet_(dataSet), flag_(flag), wasSet_(dataSet.SetDatabaseUseFlag(flag, true)) {}
        ~TUseFlag() {
            if (!wasSet_) dataSet_.SetDatabaseUseFlag(flag_, false);
        }
        TUseFlag(const TUseFlag&) = delete;
        TUseFlag& operator=(const TUseFlag&) = delete;

    private:
        TKORVELDBDataSet& dataSet_;
        int flag_;
        bool wasSet_;
    };

protected:
    // The use flag a prepared query holds while it keeps its statement.
    static constexpr int kPreparedUseFlag = 1;

    TKORVELDBDataSet() = default;

    // Takes flag 0, then opens; a failed open closes again, which gives it back.
    void OpenCursor(bool infoQuery) override;
    // Closes (dropping the cursor), then gives back flag 0: for a query the
    // last flag frees the statement that owns the result cursor.
    void CloseCursor() override;
    // Gives up what the dataset keeps on its database while closed (a
    // query's prepared statement and its flag) before a change of the
    // database or session name.
    virtual void ReleaseStatement() {}

private:
    void AcquireDatabase();
    // A database component of the dataset's name that the default session
    // kept because its own session did not exist yet joins that session.
    void ReattachStrayDatabase(TKORVELEngine& engine);
    void ReleaseDatabase();

    std::string databaseName_;
    std::string sessionName_;
    uint16_t useFlags_ = 0;
    TKORVELDatabase* database_ = nullptr;
    // The database announced its disconnect: it unregisters and resets its
    // users itself, and may be gone by the time the flags are released.
    bool databaseLeaving_ = false;
};

}  // namespace korvel::components
