#include "app/data/scoped_transaction.h"

#include <exception>

#include "platform/base/exception_handler.h"

namespace marketly {

TScopedTransaction::TScopedTransaction(korvel::components::TKORVELDatabase& database,
                                       const std::vector<std::string>& tableNames)
    : database_(database) {
    database_.StartTransaction(tableNames);
}

TScopedTransaction::~TScopedTransaction() {
    if (committed_) return;
    try {
        database_.Rollback();
    } catch (...) {
        // Reported on its own: throwing here would end the program while
        // another error unwinds, or replace the error that left the scope.
        platform::HandleException(std::current_exception());
    }
}

void TScopedTransaction::Commit() {
    database_.Commit();
    committed_ = true;
}

}  // namespace marketly
