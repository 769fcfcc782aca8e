// Execution of INSERT, UPDATE and DELETE.
#pragma once

namespace korvel {

class TDataQuery;
class TQueryStatement;

class TChangeExecutor {
public:
    explicit TChangeExecutor(TQueryStatement& statement) : statement_(statement) {}

    // Runs a prepared INSERT, UPDATE or DELETE; sets the query's rows affected. False when a progress
    // handler aborted it.
    bool Execute(TDataQuery& query);

private:
    TQueryStatement& statement_;
};

}  // namespace korvel
