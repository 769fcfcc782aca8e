// The answers of a cursor's data-lost handler over one restructuring run:
// the continue answer decides each loss, and once the handler has said
// stop asking, every later loss is accepted without asking.
//
// Without a handler a loss goes ahead only when the caller asked for it by
// the definition itself (a field the new structure drops, a string made
// shorter); a record or value lost for any other reason (a duplicate key, a
// failed conversion or constraint) stops the run, which undoes its work and
// raises. Nothing a user stored disappears because nobody was asked.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/cursor/handle/data_cursor.h"

namespace korvel {

class TDataLostAnswers {
public:
    explicit TDataLostAnswers(TDataCursor& cursor) : cursor_(cursor) {}

    // Whether the run goes on without what is lost.
    bool GoOn(TDataLostCause cause, std::string_view context, bool askedFor) {
        if (stopAsking_) return true;
        if (!cursor_.HasDataLostHandler()) return askedFor;
        bool continueOperation = true;
        cursor_.DoDataLost(cause, context, stopAsking_, continueOperation);
        return continueOperation;
    }

private:
    TDataCursor& cursor_;
    bool stopAsking_ = false;
};

}  // namespace korvel
