// The changes of one command as one transaction of a database component:
// started by the constructor, kept by Commit, and rolled back when the scope
// is left without Commit, also by an exception, so that a failure part-way
// changes no row.
//
// A rollback that fails while the scope is left never throws out of the
// destructor: its error goes to the program's exception handler, which shows
// it as it shows every other error, and an error that was leaving the scope
// goes on unchanged to whoever catches it. A table whose rollback failed is
// put back by its journal when it is next opened.
#pragma once

#include <string>
#include <vector>

#include "engine/components/session/korvel_database.h"

namespace marketly {

class TScopedTransaction {
public:
    // Starts the transaction over the named tables, every open table of the
    // database when none are named. Raises the engine's error when the
    // database already has a transaction or is not connected.
    explicit TScopedTransaction(korvel::components::TKORVELDatabase& database,
                                const std::vector<std::string>& tableNames = {});
    ~TScopedTransaction();
    TScopedTransaction(const TScopedTransaction&) = delete;
    TScopedTransaction& operator=(const TScopedTransaction&) = delete;

    // Commits; an error of the commit passes, and the destructor then rolls back.
    void Commit();

private:
    korvel::components::TKORVELDatabase& database_;
    bool committed_ = false;
};

}  // namespace marketly
