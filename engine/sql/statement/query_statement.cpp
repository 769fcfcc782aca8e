// TQueryStatement: registration, Prepare, parameter binding and execution, and what its queries ask
// of it: parsing a nested SELECT and handing a result to the session.
#include "engine/sql/statement/query_statement.h"

#include <cstring>
#include <optional>
#include <stdexcept>

#include "engine/sql/binding/query_binder.h"
#include "engine/sql/execution/result_table.h"
#include "engine/sql/execution/select_execution.h"
#include "engine/sql/execution/select_preparation.h"
#include "engine/sql/parser/query_parser.h"
#include "engine/sql/query/data_query.h"
#include "engine/storage/core/data_engine.h"
#include "engine/storage/core/engine_error.h"
#include "engine/storage/database/data_session.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "engine/storage/values/name_helpers.h"
#include "platform/locale/windows_locale.h"

namespace korvel {

namespace {

constexpr std::string_view kStatementContext = "SQL statement";

}  // namespace

TQueryStatement::TQueryStatement(TDataDirectory& directory) : TStatementContext(directory) {
    directory_.AddQuery(this);
    query_ = std::make_unique<TDataQuery>(*this);
}

TQueryStatement::~TQueryStatement() {
    // Closing the statement's tables compares their names and paths: the default locale is asked once for
    // them all.
    const platform::TUserLocaleHold locale;
    directory_.RemoveQuery(this);
    query_.reset();
    params_.clear();
}

void TQueryStatement::SetMaxRowCount(int32_t count) {
    if (count == maxRowCount_) return;
    maxRowCount_ = count;
    query_->MaxRowCount = count;
}

void TQueryStatement::Prepare(std::string_view text, int32_t startLine, int32_t startColumn) {
    Parse(text, startLine, startColumn);
    Bind();
}

void TQueryStatement::Parse(std::string_view text, int32_t startLine, int32_t startColumn) {
    // The parse adds to the query; a second one would mix two statements in it.
    if (parsed_) throw std::logic_error("TQueryStatement: a statement handle is prepared once");
    parsed_ = true;
    // Each step of a statement reads the user's locale once for all its name comparisons.
    const platform::TUserLocaleHold locale;

    const std::string databaseName = GetDatabaseDisplayName();
    parser_.SetErrorCode(kErrSqlParse);
    parser_.SetDatabaseName(databaseName);
    parser_.SetTableName({});
    parser_.SetContext(kStatementContext);
    parser_.SetCurrentQuery(query_.get());
    parser_.SetExpressionText(text, startLine, startColumn);
    parser_.NextToken();
    verifier_.SetErrorCode(kErrSqlParse);
    verifier_.SetDatabaseName(databaseName);
    verifier_.SetTableName({});
    verifier_.SetContext(kStatementContext);
    params_.clear();

    TQueryParser(*this, parser_, verifier_).ParseStatement(*query_, nullptr);
    statementKind_ = query_->Kind;
    if (statementKind_ == kStatementSelect) {
        query_->LiveRequested = requestLive_;
        query_->MaxRowCount = maxRowCount_;
    } else {
        query_->LiveRequested = true;
        query_->MaxRowCount = -1;
    }
    selectAll_ = query_->SelectAll;
    paramCount_ = static_cast<int32_t>(params_.size());
    if (statementKind_ >= kStatementInsert && statementKind_ <= kStatementDelete) {
        targetTableName_ = query_->SourceTables.front()->Name;
    } else if (statementKind_ >= kStatementCreateTable && statementKind_ <= kStatementDropIndex) {
        // The name a cursor on the target table keeps: the file-name part without the data extension.
        targetTableName_ = TableNameFromFile(ForcePathDelimiters(query_->TargetTableName),
                                             Engine().Settings().TableDataExtension)
                               .substr(0, kMaxTableNameLength);
    } else {
        targetTableName_.clear();
    }
}

bool TQueryStatement::HoldsReadsWhileBinding() const {
    return (statementKind_ == kStatementSelect && query_->TargetTableName.empty()) ||
           statementKind_ == kStatementInsert || statementKind_ == kStatementUpdate ||
           statementKind_ == kStatementDelete;
}

void TQueryStatement::Bind() {
    if (!parsed_ || bound_) throw std::logic_error("TQueryStatement: Bind follows one Parse");
    bound_ = true;
    const platform::TUserLocaleHold locale;
    // A statement's binding opens its tables and reads their first pages: each table's read lock, taken
    // as it opens, is kept until the binding ends, so the table is checked for other processes' changes
    // once there too. A statement that makes a table (INTO, or the definition statements) takes no hold.
    std::optional<TReadHold> hold;
    if (HoldsReadsWhileBinding()) hold.emplace(directory_.Locks());
    TQueryBinder(*this).BindStatement(*query_);
    TStatementPreparer(verifier_).PrepareStatement(*query_);
    if (hold) hold->Finish();
    liveResult_ = query_->LiveResult;
}

TDataCursor* TQueryStatement::Execute(uint16_t count, const TFieldDescriptorBlock* descriptors,
                                      const uint8_t* buffer, bool generatePlan, std::string* planText) {
    if (!bound_) throw std::logic_error("TQueryStatement: Execute follows Prepare");
    generatePlan_ = generatePlan;
    const platform::TUserLocaleHold locale;
    if (count != 0) BindParams(count, descriptors, buffer);
    {
        // The statement's reads keep each table's read lock once taken: the
        // table is checked for other processes' changes once, not before
        // every read from its files.
        TReadHold hold(directory_.Locks());
        aborted_ = !TSelectExecutor(*this).ExecuteStatement(*query_);
        hold.Finish();
    }
    executionTime_ = query_->ExecutionTime;
    rowsAffected_ = query_->RowsAffected;
    if (planText != nullptr) {
        planText->clear();
        if (generatePlan_) {
            for (size_t i = 0; i < planLines_.size(); ++i) {
                if (i > 0) planText->append("\r\n");
                planText->append(planLines_[i]);
            }
        }
    }
    return query_->Kind == kStatementSelect ? query_->ResultOutput : nullptr;
}

TDataCursor* TQueryStatement::PrepareAndExecute(std::string_view text, bool generatePlan,
                                                std::string* planText) {
    const platform::TUserLocaleHold locale;
    Parse(text);
    // The same statements whose binding holds the read locks (Bind). A change statement's target keeps
    // its read lock into the change, where the write lock takes it in: the table is checked once.
    std::optional<TReadHold> hold;
    if (HoldsReadsWhileBinding()) hold.emplace(directory_.Locks());
    Bind();
    TDataCursor* result = Execute(0, nullptr, nullptr, generatePlan, planText);
    if (hold) hold->Finish();
    return result;
}

void TQueryStatement::BindParams(uint16_t count, const TFieldDescriptorBlock* descriptors,
                                 const uint8_t* buffer) {
    for (size_t i = 0; i < count && i < params_.size(); ++i) {
        const TFieldDescriptorBlock& descriptor = descriptors[i];
        TExpToken& parameter = *params_[i];
        const uint8_t* at = buffer + descriptor.Offset();
        parameter.Type = descriptor.Type();
        parameter.SubType = descriptor.Subtype();
        parameter.IsNull = at[0] == 0;
        if (descriptor.Type() != kFieldTypeBlob) {
            parameter.SetValueSize(descriptor.PhysicalSize());
            parameter.Scale = descriptor.Scale();
            if (descriptor.PhysicalSize() > 0)
                std::memcpy(parameter.Value(), at + 1, descriptor.PhysicalSize());
            continue;
        }
        const uint32_t length = GetU32(at + 1);
        const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(GetU64(at + 5)));
        const bool memo = descriptor.Subtype() == kSubtypeMemo;
        parameter.SetValueSize(static_cast<int32_t>(memo ? length + 1 : length));
        parameter.Scale = 0;
        if (length > 0) std::memcpy(parameter.Value(), bytes, length);
        if (memo) parameter.Value()[length] = 0;
    }
}

// ---- TStatementContext ----

void TQueryStatement::ParseQuery(TDataQuery& query, TExpressionParser& parser) {
    TQueryParser(*this, parser, verifier_).ParseStatement(query, query.Parent);
}

bool TQueryStatement::KeepSpareResult(TDataQuery& query) { return korvel::KeepSpareResult(query); }

}  // namespace korvel
