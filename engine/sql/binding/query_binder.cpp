// Clause binding with the tables open: the select list, HAVING, the ORDER BY, GROUP BY and DISTINCT
// checks, and the targets and values of INSERT and UPDATE.
#include "engine/sql/binding/query_binder.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_utilities.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/binding/column_resolvers.h"
#include "engine/sql/binding/result_names.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"
#include "engine/storage/values/field_types.h"

namespace korvel {

namespace {

bool IsBlobType(uint8_t type) { return type == kFieldTypeBlob; }

// Result sizes are stored in 16 bits. A negative size becomes 0, and 70000 becomes 65535 where a
// plain cast would wrap it to 4464.
uint16_t ClampSize(int32_t size) { return static_cast<uint16_t>(std::clamp(size, 0, 65535)); }

// The result fields the caller sees: all but the hidden aggregates.
std::vector<TResultField*> VisibleFields(const TDataQuery& query) {
    // The pointers are borrowed from query.ResultFields, so the list holds good only until a field
    // is removed there.
    std::vector<TResultField*> fields;
    fields.reserve(query.ResultFields.size());
    for (const auto& field : query.ResultFields) {
        if (!field->Hidden) fields.push_back(field.get());
    }
    return fields;
}

// A column node that reads a result column of the query: by the column's name and position, with its
// result type, at the position of the node it stands for, whose text it keeps (an aggregate's whole
// text, so that the expression reads as written).
std::unique_ptr<TExpToken> ResultColumnNode(const TResultField& field, const TExpToken& at) {
    auto node = std::make_unique<TExpToken>();
    node->TokenClass = kTokenColumn;
    node->Text = at.TokenClass == kTokenFunction ? ExpressionToSQL(&at) : at.Text;
    node->ColumnName = field.ResultName;
    node->FieldNumber = field.Position;
    node->Type = field.ResultType;
    node->SubType = field.ResultSubType;
    node->SetValueSize(field.ResultSize);
    node->Scale = field.ResultScale;
    node->ResultField = const_cast<TResultField*>(&field);
    node->Query = at.Query;
    node->Parent = at.Parent;
    node->Line = at.Line;
    node->Column = at.Column;
    return node;
}

// Offers every child of the node to replace: a child it returns a node for is replaced by that node
// (the old child and its arguments are freed).
template <typename TReplace>
void ReplaceChildren(TExpToken& node, TReplace&& replace) {
    if (TExpToken* child = node.FirstOperand()) {
        // The replacement is built while the old child is still in its slot, so the callback may
        // copy text, position and parent from it. A null answer leaves the slot as it is.
        if (auto replacement = replace(*child)) node.SetFirstOperand(std::move(replacement));
    }
    if (TExpToken* child = node.SecondOperand()) {
        if (auto replacement = replace(*child)) node.SetSecondOperand(std::move(replacement));
    }
    for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
        if (TExpToken* child = node.GetArgument(i)) {
            if (auto replacement = replace(*child)) node.SetArgument(i, std::move(replacement));
        }
    }
}

// The aggregates of a computed item that were linked to hidden result fields become references to
// those fields.
void ReplaceLinkedAggregates(TExpToken& node) {
    // The node passed in is not replaced itself, only what lies below it: for SUM(A) * 2 the call
    // is made on the * node, whose SUM(A) operand becomes a column node while the 2 stays.
    ReplaceChildren(node, [](TExpToken& child) -> std::unique_ptr<TExpToken> {
        if (IsAggregateFunction(child) && child.ResultField != nullptr) {
            return ResultColumnNode(*child.ResultField, child);
        }
        // A replaced aggregate is not searched, because its arguments go with it. Any other child
        // is searched in turn, so an aggregate deep inside the expression is found too.
        ReplaceLinkedAggregates(child);
        return nullptr;
    });
}

// Has NULLs beside typed operands of arithmetic take those operands' types for its lifetime: the
// results of select items become columns, and a column needs a type.
class TTypedNullsScope {
public:
    explicit TTypedNullsScope(TExpressionVerifier& verifier)
        : verifier_(verifier), before_(verifier.NullsTakeOperandTypes()) {
        verifier_.SetNullsTakeOperandTypes(true);
    }
    // The setting found at the start is put back, not a fixed false, so a scope inside another one
    // leaves the outer one in force. It also happens when a check raises.
    ~TTypedNullsScope() { verifier_.SetNullsTakeOperandTypes(before_); }
    TTypedNullsScope(const TTypedNullsScope&) = delete;
    TTypedNullsScope& operator=(const TTypedNullsScope&) = delete;

private:
    TExpressionVerifier& verifier_;
    bool before_;
};

}  // namespace

TQueryBinder::TQueryBinder(TStatementContext& statement)
    : statement_(statement), verifier_(statement.Verifier()) {}

// Nested queries are bound before the query that holds them, because the outer step reads their
// finished result fields: an INSERT takes its values from its SELECT's fields, and a set operation
// compares its branches' columns with its own.
void TQueryBinder::BindStatement(TDataQuery& query) {
    for (const auto& subQuery : query.SubQueries) BindStatement(*subQuery);
    for (const auto& branch : query.SetQueries) BindStatement(*branch);
    switch (query.Kind) {
        case kStatementSelect:
            BindSelect(query);
            break;
        case kStatementInsert:
            BindInsert(query);
            break;
        case kStatementUpdate:
            BindUpdate(query);
            break;
        case kStatementDelete:
            OpenSourceTables(query);
            break;
        default:
            break;
    }
}

void TQueryBinder::BindSelect(TDataQuery& query) {
    // Such a query returns before any table is opened and gets no binding of its result fields,
    // which is why a set operation must allow for a branch without columns.
    if (query.SelectIdentity) return;
    // Grouping makes rows distinct by itself.
    if (query.GroupBy) query.Distinct = false;
    // The tables must be open first, since star expansion and the type check read field
    // descriptions from the cursors. The clauses follow the select list because they are matched
    // against its named, typed and numbered result columns.
    OpenSourceTables(query);
    VerifySelectColumns(query);
    if (!query.GroupBy && query.HavingClause) {
        verifier_.ErrorAtToken(*query.HavingCondition,
                               "A GROUP BY clause must exist in order to use the HAVING clause");
    }
    if (query.OrderBy) BindOrderBy(query);
    if (query.HavingClause) BindHaving(query);
    if (query.GroupBy) {
        BindGroupBy(query);
    } else if (query.Distinct) {
        BindDistinct(query);
    }
}

void TQueryBinder::BindInsert(TDataQuery& query) {
    OpenSourceTables(query);
    // This has to come before BindUpdateColumns, which compares the number of values with the
    // number of columns. For INSERT INTO T (A, B) SELECT X, Y the two values exist only after this
    // call.
    AddInsertSelectValues(query);
    BindUpdateColumns(query, true);
    // The values are checked against the column nodes, which have their types only once
    // BindUpdateColumns has run.
    VerifyUpdateValues(query, true);
}

void TQueryBinder::BindUpdate(TDataQuery& query) {
    OpenSourceTables(query);
    BindUpdateColumns(query, false);
    VerifyUpdateValues(query, true);
}

void TQueryBinder::OpenSourceTables(TDataQuery& query) {
    const bool changes =
        query.Kind == kStatementInsert || query.Kind == kStatementUpdate || query.Kind == kStatementDelete;
    // The join order counts from 1 in the order of the list. The argument of Open is false for a
    // statement that changes rows and for a select that asks for a live result, and true
    // otherwise.
    for (size_t i = 0; i < query.SourceTables.size(); ++i) {
        TSourceTable& table = *query.SourceTables[i];
        table.JoinOrder = static_cast<uint16_t>(i + 1);
        table.Open(!(changes || query.LiveRequested));
    }
    // A locale given in the statement wins; otherwise the first table's is taken, which needs its
    // cursor and so waits for the loop above. A query without tables keeps the locale it has.
    if (!query.LocaleGiven && !query.SourceTables.empty()) {
        query.LocaleId = query.SourceTables.front()->Cursor->GetTableLocale();
    }
}

// ---- The select list ----

void TQueryBinder::VerifySelectColumns(TDataQuery& query) {
    auto& fields = query.ResultFields;
    // Hidden fields go to the end, so the visible ones keep the positions 1 to n. BindResultItem
    // relies on this when it uses an ORDER BY number as a position.
    for (auto& hidden : query.HiddenFields) fields.push_back(std::move(hidden));
    // The moved-out pointers left in the list are null, so they are dropped.
    query.HiddenFields.clear();

    // Stars become the fields of their tables, in their place.
    for (size_t i = 0; i < fields.size();) {
        TResultField& field = *fields[i];
        // COUNT(*) has the column name * as well; its aggregate kind keeps it from being expanded
        // here.
        if (field.ColumnName != "*" || field.AggregateKind != kAggregateNone) {
            ++i;
            continue;
        }
        if (field.AsName)
            verifier_.ErrorAtToken(*field.AsName,
                                   "Invalid use of column correlation name " + field.AsName->ColumnName);
        std::vector<TSourceTable*> tables;
        if (!field.TableName.empty()) {
            int32_t unused = 0;
            TSourceTable* table = query.FindColumnTable(field.TableName, "*", unused, false);
            if (table == nullptr) verifier_.ErrorExpectedKind(*field.Expression, kKindColumnName);
            tables.push_back(table);
        } else {
            // Without a table name the star covers all source tables, ordered by TableNumber
            // whatever order the list is in. Tables with equal numbers keep their order in the
            // list.
            for (const auto& table : query.SourceTables) tables.push_back(table.get());
            std::stable_sort(tables.begin(), tables.end(), [](const TSourceTable* a, const TSourceTable* b) {
                return a->TableNumber < b->TableNumber;
            });
        }
        // The nodes made for the star carry its position, so an error in one of them points at the
        // star in the statement.
        const int32_t line = field.Expression->Line;
        const int32_t column = field.Expression->Column;
        const std::unique_ptr<TResultField> star = std::move(fields[i]);
        fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(i));
        // counter is the insertion index and moves on with each field added. For a star at index 1
        // over a table of three fields it goes from 1 to 4, and the scan resumes at index 4 with
        // the item that followed the star. Over a table without fields it stays at 1, where that
        // item now stands.
        size_t counter = i;
        for (TSourceTable* table : tables) ExpandStar(query, *table, counter, line, column);
        i = counter;
    }

    // Counted after the stars are expanded and with the hidden fields included. The index
    // kMaxResultColumns is that of the first field beyond the limit, so the error points there.
    if (fields.size() > kMaxResultColumns) {
        verifier_.ErrorAtToken(
            *fields[kMaxResultColumns]->Expression,
            "Maximum number of columns (" + std::to_string(kMaxResultColumns) + ") exceeded");
    }

    // Types and sizes.
    TSourceColumnResolver resolver(query);
    {
        // Both scopes undo their setting when the block is left, also by an error, so neither the
        // resolver, which is a local object, nor the NULL setting outlives this check.
        TResolverScope scope(verifier_, &resolver);
        const TTypedNullsScope typedNulls(verifier_);
        for (const auto& field : fields) {
            TExpToken& expression = *field->Expression;
            verifier_.VerifyExpression(expression, false, true);
            const TExpToken* source = &expression;
            // For an aggregate the source attributes describe its argument and the result
            // attributes the aggregate itself: COUNT(Name) has Name's type as its source type.
            // COUNT(*) may have no argument node, and then the whole expression serves as the
            // source.
            if (field->AggregateKind != kAggregateNone && IsAggregateFunction(expression) &&
                expression.GetArgument(0) != nullptr) {
                source = expression.GetArgument(0);
            }
            field->SourceType = source->Type;
            field->SourceSubType = source->SubType;
            field->SourceSize = ClampSize(source->Size);
            field->SourceScale = source->Scale;
            field->ResultType = expression.Type;
            field->ResultSubType = expression.SubType;
            // Only the result side is held to kMaxResultFieldSize; SourceSize above may be
            // anything up to 65535.
            field->ResultSize = std::min(ClampSize(expression.Size), kMaxResultFieldSize);
            field->ResultScale = expression.Scale;
            switch (field->ResultType) {
                case kFieldTypeBlob:
                    query.HasBlobColumns = true;
                    if (field->Computed) query.ComputedBlobColumns = true;
                    break;
                case kFieldTypeString:
                    if (field->ResultSize == 1) field->ResultSize = kMaxResultFieldSize;
                    break;
                case kFieldTypeBytes:
                case kFieldTypeVarBytes:
                    if (field->ResultSize > kMaxResultBytesSize) {
                        verifier_.ErrorAtToken(expression,
                                               "Maximum field size (" + std::to_string(kMaxResultBytesSize) +
                                                   ") exceeded for column expression " + field->SourceText);
                    }
                    // Size 0 would leave the column no room, so it takes the largest size that the
                    // check above still accepts.
                    if (field->ResultSize == 0) field->ResultSize = kMaxResultBytesSize;
                    break;
                default:
                    // A bare NULL is tested before the missing type, so that it gets the message
                    // of its own.
                    if (expression.TokenClass == kTokenConstant && expression.IsNull) {
                        verifier_.ErrorAtToken(expression, "Invalid column expression");
                    }
                    // An expression over NULLs alone (-NULL, UPPER(NULL), NULL + NULL) has no type a
                    // result column could take.
                    if (field->ResultType == 0) {
                        verifier_.ErrorAtToken(expression, "Cannot determine the type of column expression " +
                                                               field->SourceText);
                    }
                    break;
            }
        }
    }

    // Binding and names, in result order.
    TResultNames names(fields.size());
    // Kept only to give the missing GROUP BY error below a position in the statement.
    TResultField* firstAggregate = nullptr;
    query.HasAggregates = false;
    query.HasColumnsOutsideAggregates = false;
    for (size_t i = 0; i < fields.size(); ++i) {
        TResultField& field = *fields[i];
        // All fields are numbered afresh, hidden ones included, because an expanded star shifts
        // the items behind it: in SELECT *, A over a table of three fields, A gets position 4.
        field.Position = static_cast<uint16_t>(i + 1);
        int32_t fieldNumber = 0;
        const bool countStar = field.AggregateKind == kAggregateCount && field.ColumnName == "*";
        std::string_view base;
        if (countStar) {
            field.CountStar = true;
            TSourceTable* table = query.FindSourceTable(field.TableName);
            if (table == nullptr) verifier_.ErrorExpectedKind(*field.Expression, kKindColumnName);
            field.SourceTable = table;
            field.TableName = table->CorrelationName;
            // COUNT(*) names no field, so it is given the first one of its table. The CountStar
            // flag tells it from a COUNT of that field.
            field.FieldNumber = 1;
            base = "*";
        } else {
            // A bare column was bound by the type check just now, by the same lookup.
            const TExpToken& expression = *field.Expression;
            TSourceTable* table =
                expression.TokenClass == kTokenColumn ? AsSourceTable(expression.Source) : nullptr;
            if (table != nullptr) {
                fieldNumber = static_cast<int16_t>(expression.FieldNumber);
            } else {
                // Aggregates and computed items come here, as their expression is not a bare
                // column node. SUM(A) is looked up by its column name. A computed item has no
                // single column, so it passes an empty name and takes only the table from the
                // answer.
                table = query.FindColumnTable(field.TableName, field.Computed ? "" : field.ColumnName,
                                              fieldNumber, true);
            }
            if (table == nullptr) verifier_.ErrorExpectedKind(*field.Expression, kKindColumnName);
            field.SourceTable = table;
            field.TableName = table->CorrelationName;
            if (!field.Computed) {
                field.FieldNumber = static_cast<int16_t>(fieldNumber);
                base = field.ColumnName;
            }
        }
        if (field.ResultName.empty()) {
            // base is still empty for a computed item, which leaves only the aggregate kind to
            // build the name from. Generated names go through names.Add like written ones, so they
            // cannot repeat a name already taken.
            field.ResultName = names.Add(GenerateResultName(base, field.AggregateKind));
        } else {
            // Add copies the name before it answers: the answer is the field's name mostly.
            const std::string& unique = names.Add(field.ResultName);
            if (unique != field.ResultName) field.ResultName = unique;
        }

        const bool aggregate = field.AggregateKind != kAggregateNone || field.AggregateExpression;
        if (aggregate) {
            query.HasAggregates = true;
            if (firstAggregate == nullptr) firstAggregate = &field;
        } else if (!field.Computed || ReferencesColumnOutsideAggregate(field.Expression.get())) {
            // A computed item counts only if it reads a column outside an aggregate: beside
            // SUM(A), the item 1 + 2 needs no GROUP BY, while B + 1 does.
            query.HasColumnsOutsideAggregates = true;
        }
    }

    // This waits until the loop above has ended, because the new nodes copy the name and position
    // of the hidden fields, and those come last in the list. Run inside that loop, it would copy
    // them unset.
    for (const auto& field : fields) {
        if (field->AggregateExpression) ReplaceLinkedAggregates(*field->Expression);
    }

    // Tested after the loop, since the plain column may stand before or after the aggregate.
    if (query.HasAggregates && query.HasColumnsOutsideAggregates && !query.GroupBy) {
        verifier_.ErrorAtToken(
            *firstAggregate->Expression,
            "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    }

    const std::vector<TResultField*> visible = VisibleFields(query);
    // Hidden aggregates do not count towards the limit. The error points at the second visible
    // column, the first one too many.
    if (query.Role == kRoleInSubQuery && visible.size() > 1) {
        verifier_.ErrorAtToken(*visible[1]->Expression,
                               "The number of columns in an IN sub-query cannot be more than 1");
    }

    // BindStatement has bound the branches already, so their fields are expanded and typed by now.
    for (const auto& branch : query.SetQueries) {
        const std::vector<TResultField*> branchFields = VisibleFields(*branch);
        // With three columns in the query, a branch of five is reported at its fourth column, the
        // first without a partner, and a branch of two at its second, the last it has.
        if (branchFields.size() != visible.size()) {
            // A branch without columns (SELECT @@IDENTITY) is reported at the query's first column.
            TResultField* at = branchFields.size() > visible.size() ? branchFields[visible.size()]
                               : branchFields.empty()               ? visible.front()
                                                                    : branchFields.back();
            verifier_.ErrorAtToken(
                *at->Expression,
                "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT "
                "operation must match");
        }
        const bool all = branch->SetOperation == kSetUnionAll || branch->SetOperation == kSetIntersectAll ||
                         branch->SetOperation == kSetExceptAll;
        // Without ALL the operation has to compare rows with each other. HasBlobColumns may have
        // been set by a hidden field, so the loop looks for a visible BLOB column to report.
        if (query.HasBlobColumns && !all) {
            for (TResultField* field : visible) {
                if (IsBlobType(field->ResultType)) {
                    verifier_.ErrorAtToken(
                        *field->Expression,
                        "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL "
                        "clause on queries containing BLOB columns");
                }
            }
        }
        // Columns are paired by position alone and their names play no part. The branch's field
        // count was found equal above, so both lists can share the index.
        for (size_t i = 0; i < visible.size(); ++i) {
            TExpToken& first = *visible[i]->Expression;
            TExpToken& second = *branchFields[i]->Expression;
            verifier_.CheckCompareOperands(first, second, false);
            if (IsBlobType(first.Type) || IsBlobType(second.Type)) {
                verifier_.CheckBlobOperand(first, false);
                verifier_.CheckBlobOperand(second, false);
            }
        }
    }
}

// counter comes in as the number of fields before the star and goes out as the number before the
// next item. The caller hands the same variable to each table in turn, so their fields follow one
// another.
void TQueryBinder::ExpandStar(TDataQuery& query, TSourceTable& table, size_t& counter, int32_t line,
                              int32_t column) {
    TDataCursor& cursor = *table.Cursor;
    const int32_t count = cursor.GetFieldCount();
    for (int32_t number = 1; number <= count; ++number) {
        const TFieldDescriptorBlock& descriptor = cursor.Fields().GetTableFieldDef(number);
        // Raised before use, counter is both the new field's position from 1 and one more than its
        // index. For a star that stood at index 0, the first field gets position 1 and is inserted
        // at index 0.
        ++counter;
        auto field = std::make_unique<TResultField>(query);
        field->SourceTable = &table;
        field->TableName = table.CorrelationName;
        field->ColumnName.assign(descriptor.NameView());
        field->SourceText = field->ColumnName;
        field->FieldNumber = static_cast<int16_t>(number);
        field->Position = static_cast<uint16_t>(counter);
        field->SourceType = descriptor.Type();
        field->SourceSubType = descriptor.Subtype();
        field->SourceSize = descriptor.PhysicalSize();
        field->SourceScale = descriptor.Scale();
        // Two joined tables may both bring an ID here; VerifySelectColumns makes the names unique
        // afterwards.
        field->ResultName = field->ColumnName;
        auto node = std::make_unique<TExpToken>();
        node->TokenClass = kTokenColumn;
        node->Text = field->ColumnName;
        node->ColumnName = field->ColumnName;
        node->TableName = table.CorrelationName;
        node->FieldNumber = static_cast<uint16_t>(number);
        // With the source and the field number set, TSourceColumnResolver returns at once. The
        // node therefore keeps its own table even when a joined table has a field of the same
        // name, which a lookup by name could not tell apart.
        node->Source = &table;
        node->Query = &query;
        node->Type = descriptor.Type();
        node->SubType = descriptor.Subtype();
        node->SetValueSize(descriptor.PhysicalSize());
        node->Scale = descriptor.Scale();
        node->Line = line;
        node->Column = column;
        field->Expression = std::move(node);
        // The insertion can move the whole vector, which is the same one the caller is looping
        // over. The caller keeps only an index across the call, never an iterator.
        query.ResultFields.insert(query.ResultFields.begin() + static_cast<std::ptrdiff_t>(counter - 1),
                                  std::move(field));
    }
}

// ---- HAVING ----

void TQueryBinder::BindHaving(TDataQuery& query) {
    {
        THavingSourceColumnResolver resolver(query);
        TResolverScope scope(verifier_, &resolver);
        // This pass binds the columns inside the aggregates, so that each aggregate can then be
        // matched with the result field that computes it.
        verifier_.VerifyExpression(*query.HavingCondition, true, true);
    }
    // An aggregate standing alone is replaced in the query's own slot.
    TExpToken& root = *query.HavingCondition;
    if (IsAggregateFunction(root)) {
        const TResultField* field = query.FindResultFieldByExpression(root);
        if (field == nullptr)
            verifier_.ErrorAtToken(root, "Expression in HAVING clause not found in source columns");
        // The new node is complete before the assignment frees the old tree. root refers into that
        // tree and must not be used after this line.
        query.HavingCondition = ResultColumnNode(*field, root);
    } else {
        BindHavingClause(query, root);
    }
    // Against the result columns now. NULL stays untyped, as in WHERE: no parameter can stand in a
    // HAVING, so NULLs are its only untyped operands.
    TResultColumnResolver resolver(query);
    // The first scope had to end in its own block: its destructor sets the checker's resolver to
    // null, and if it ran later it would remove this one.
    TResolverScope scope(verifier_, &resolver);
    // Checked a second time because the aggregates are column nodes now and the remaining columns
    // were only accepted as they stood. Both are bound here by result name, and the types of the
    // operators above them are worked out again.
    verifier_.VerifyExpression(*query.HavingCondition, true, true);
}

void TQueryBinder::BindHavingClause(TDataQuery& query, TExpToken& having) {
    if (having.TokenClass != kTokenUnary && having.TokenClass != kTokenBinary) return;
    // In SUM(A) > 10 the first operand of the > node becomes a column node reading the field that
    // holds the sum, and the 10 is left alone. With AND or OR the recursion reaches the
    // comparisons on both sides.
    ReplaceChildren(having, [this, &query, &having](TExpToken& child) -> std::unique_ptr<TExpToken> {
        // ResultColumnNode copies the parent link into the replacement, so the link has to be
        // right before the call.
        child.Parent = &having;
        if (IsAggregateFunction(child)) {
            const TResultField* field = query.FindResultFieldByExpression(child);
            if (field == nullptr)
                verifier_.ErrorAtToken(child, "Expression in HAVING clause not found in source columns");
            return ResultColumnNode(*field, child);
        }
        BindHavingClause(query, child);
        return nullptr;
    });
}

// ---- ORDER BY, GROUP BY, DISTINCT ----

namespace {

// One ORDER BY or GROUP BY item against the result columns: its number or name must name a visible
// result column that is not a BLOB; the item then carries the column's number.
template <typename TItem>
void BindResultItem(TExpressionVerifier& verifier, TDataQuery& query, TItem& item,
                    const std::string& clause) {
    TExpToken& node = *item.Item;
    // An empty name means that the item was written as a number.
    if (item.ColumnName.empty()) {
        const std::vector<TResultField*> visible = VisibleFields(query);
        // Numbers count the visible columns from 1. With two visible columns and a hidden
        // aggregate at position 3, ORDER BY 3 is an error, although a field with that position
        // exists.
        if (item.ColumnNumber < 1 || static_cast<size_t>(item.ColumnNumber) > visible.size()) {
            verifier.ErrorExpected(node, "column number");
        }
        if (IsBlobType(visible[static_cast<size_t>(item.ColumnNumber - 1)]->ResultType)) {
            verifier.ErrorAtToken(node, "Invalid " + clause + " BLOB column number");
        }
        // Nothing is written back: hidden fields come last, so the number given is already the
        // column's position.
        return;
    }
    uint16_t position = 0;
    const TResultField* field = query.FindResultField(false, item.ColumnName, position, item.TableName);
    // A hidden aggregate found by its generated name is treated like an unknown name, since the
    // statement never listed it.
    if (field == nullptr || field->Hidden) verifier.ErrorExpectedKind(node, kKindColumnName);
    if (IsBlobType(field->ResultType)) verifier.ErrorAtToken(node, "Invalid " + clause + " BLOB column name");
    item.ColumnNumber = position;
}

template <typename TItem>
void BindResultItems(TExpressionVerifier& verifier, TDataQuery& query,
                     std::vector<std::unique_ptr<TItem>>& items, const std::string& clause) {
    if (items.size() > kMaxResultColumns) {
        verifier.ErrorAtToken(
            *items[kMaxResultColumns]->Item,
            "Maximum number of " + clause + " columns (" + std::to_string(kMaxResultColumns) + ") exceeded");
    }
    for (const auto& item : items) BindResultItem(verifier, query, *item, clause);
}

}  // namespace

void TQueryBinder::BindOrderBy(TDataQuery& query) {
    BindResultItems(verifier_, query, query.OrderByFields, "ORDER BY");
}

void TQueryBinder::BindGroupBy(TDataQuery& query) {
    BindResultItems(verifier_, query, query.GroupByFields, "GROUP BY");
}

void TQueryBinder::BindDistinct(TDataQuery& query) {
    const std::vector<TResultField*> visible = VisibleFields(query);
    if (visible.size() > kMaxResultColumns) {
        verifier_.ErrorAtToken(
            *visible[kMaxResultColumns]->Expression,
            "Maximum number of DISTINCT columns (" + std::to_string(kMaxResultColumns) + ") exceeded");
    }
    // DISTINCT compares whole rows, so a single BLOB among the visible columns is enough to refuse
    // it.
    for (TResultField* field : visible) {
        if (IsBlobType(field->ResultType))
            verifier_.ErrorAtToken(*field->Expression, "Invalid DISTINCT BLOB column");
    }
}

// ---- INSERT and UPDATE ----

void TQueryBinder::BindUpdateColumns(TDataQuery& query, bool starAllowed) {
    TSourceTable* target = query.DriverTable();
    auto& fields = query.UpdateFields;
    // Fills the same attributes of the node that TSourceColumnResolver does. Target columns are
    // looked up here directly and do not pass through the type checker's resolver.
    auto bindNode = [](TExpToken& node, const TSourceTable& table, int32_t number,
                       const TFieldDescriptorBlock& d) {
        node.Source = const_cast<TSourceTable*>(&table);
        node.TableName = table.CorrelationName;
        node.FieldNumber = static_cast<uint16_t>(number);
        node.Type = d.Type();
        node.SubType = d.Subtype();
        node.SetValueSize(d.PhysicalSize());
        node.Scale = d.Scale();
    };
    for (size_t i = 0; i < fields.size();) {
        TUpdateField& field = *fields[i];
        TExpToken& node = *field.Column;
        if (field.ColumnName == "*") {
            // BindInsert allows the star and BindUpdate does not, so in an UPDATE it is reported
            // as a missing column name.
            if (!starAllowed) verifier_.ErrorExpectedKind(node, kKindColumnName);
            int32_t unused = 0;
            TSourceTable* table = query.FindColumnTable(field.TableName, "*", unused, false);
            if (table == nullptr) verifier_.ErrorExpectedKind(node, kKindColumnName);
            if (table != target)
                verifier_.ErrorAtToken(node,
                                       "Only columns from the table being updated can be assigned a value");
            // The star gives way to one field per field of the target, in its place.
            const int32_t line = node.Line;
            const int32_t column = node.Column;
            // field and node refer into the star, which this pointer keeps alive until the end of
            // the pass although its slot is erased next.
            const std::unique_ptr<TUpdateField> star = std::move(fields[i]);
            fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(i));
            TDataCursor& cursor = *target->Cursor;
            const int32_t count = cursor.GetFieldCount();
            for (int32_t number = 1; number <= count; ++number) {
                const TFieldDescriptorBlock& d = cursor.Fields().GetTableFieldDef(number);
                auto expanded = std::make_unique<TUpdateField>(query);
                expanded->SourceTable = target;
                expanded->TableName = target->CorrelationName;
                expanded->ColumnName = d.Name();
                expanded->SourceText = expanded->ColumnName;
                expanded->FieldNumber = static_cast<int16_t>(number);
                expanded->Type = d.Type();
                expanded->SubType = d.Subtype();
                expanded->Size = d.PhysicalSize();
                expanded->Scale = d.Scale();
                expanded->Column = std::make_unique<TExpToken>();
                expanded->Column->TokenClass = kTokenColumn;
                expanded->Column->Text = expanded->ColumnName;
                expanded->Column->ColumnName = expanded->ColumnName;
                expanded->Column->Query = &query;
                expanded->Column->Line = line;
                expanded->Column->Column = column;
                bindNode(*expanded->Column, *target, number, d);
                fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(i), std::move(expanded));
                // Moving on after each insertion keeps the fields in table order. A lone star over
                // three fields takes i from 0 to 3, already past the new entries, so the continue
                // below must skip the increment at the end of the loop.
                ++i;
            }
            continue;
        }
        int32_t number = 0;
        TSourceTable* table = query.FindColumnTable(field.TableName, field.ColumnName, number, false);
        if (table == nullptr) verifier_.ErrorExpectedKind(node, kKindColumnName);
        // The lookup covers all tables of the statement, so a column of a joined table is found
        // but may not be assigned to.
        if (table != target)
            verifier_.ErrorAtToken(node, "Only columns from the table being updated can be assigned a value");
        const TFieldDescriptorBlock& d = table->Cursor->Fields().GetTableFieldDef(number);
        field.SourceTable = table;
        field.TableName = table->CorrelationName;
        // The name as the table spells it takes the place of the one written in the statement.
        field.ColumnName = d.Name();
        field.FieldNumber = static_cast<int16_t>(number);
        field.Type = d.Type();
        field.SubType = d.Subtype();
        field.Size = d.PhysicalSize();
        field.Scale = d.Scale();
        bindNode(node, *table, number, d);
        ++i;
    }

    const size_t values = query.UpdateValues.size();
    // Handled apart because the check below calls fields.back(), which needs at least one field.
    if (fields.empty() && values > 0) {
        // A target without fields: nothing can take the values.
        verifier_.ErrorAtToken(*query.UpdateValues.front()->Value,
                               "The number of columns must match match the number of values");
    }
    if (values != fields.size()) {
        // Three values for two columns are reported at the second column, the last there is. Two
        // values for three columns are reported at the third, the first one without a value.
        TExpToken& at = values > fields.size() ? *fields.back()->Column : *fields[values]->Column;
        verifier_.ErrorAtToken(at, "The number of columns must match match the number of values");
    }
    for (const auto& field : fields) {
        if (IsBlobType(field->Type)) query.HasBlobColumns = true;
    }
}

void TQueryBinder::AddInsertSelectValues(TDataQuery& query) {
    TDataQuery* select = nullptr;
    for (const auto& subQuery : query.SubQueries) {
        if (subQuery->Role == kRoleInsertSelect) select = subQuery.get();
    }
    // An INSERT without such a sub-query already has its values from the statement.
    if (select == nullptr) return;
    for (const auto& field : select->ResultFields) {
        // Hidden aggregates serve only the select itself. Counted as values they would upset the
        // match with the target columns.
        if (field->Hidden) continue;
        auto value = std::make_unique<TUpdateValue>(query);
        value->SourceText = field->SourceText;
        if (select->LiveResult) {
            // For a live result the value is the select's own expression, cloned because the
            // select keeps its tree.
            value->Value = CloneExpression(field->Expression.get());
        } else {
            auto node = std::make_unique<TExpToken>();
            node->TokenClass = kTokenColumn;
            // The node belongs to the select and not to the INSERT: together with the field number
            // below, which is the result position, it names the result column that the value is
            // read from.
            node->Query = select;
            node->TableName = field->TableName;
            node->ColumnName = field->ResultName;
            node->Text = field->ResultName;
            node->FieldNumber = field->Position;
            field->TypeColumn(*node);
            node->Line = field->Expression->Line;
            node->Column = field->Expression->Column;
            value->Value = std::move(node);
        }
        query.UpdateValues.push_back(std::move(value));
    }
}

void TQueryBinder::VerifyUpdateValues(TDataQuery& query, bool untypedAllowed) {
    const bool insertSelect =
        query.Kind == kStatementInsert &&
        std::any_of(query.SubQueries.begin(), query.SubQueries.end(),
                    [](const auto& subQuery) { return subQuery->Role == kRoleInsertSelect; });
    TSourceColumnResolver resolver(query);
    // BindUpdateColumns has made sure that both lists are equally long, so value i belongs to
    // column i.
    for (size_t i = 0; i < query.UpdateValues.size() && i < query.UpdateFields.size(); ++i) {
        TExpToken& value = *query.UpdateValues[i]->Value;
        // An UPDATE value may read source columns, as in SET A = A + 1, so it gets the resolver.
        // Listed INSERT values have no source row and are checked without one. The values of an
        // INSERT from a SELECT are not checked again, since they took their types from the
        // select's bound fields.
        if (query.Kind == kStatementUpdate) {
            TResolverScope scope(verifier_, &resolver);
            verifier_.VerifyExpression(value, false, untypedAllowed);
        } else if (!insertSelect) {
            TResolverScope scope(verifier_, nullptr);
            verifier_.VerifyExpression(value, false, untypedAllowed);
        }
        TExpToken& column = *query.UpdateFields[i]->Column;
        // The coercion comes before the compare check, so that the check sees the constant as the
        // coercion left it.
        verifier_.CoerceTextConstant(column, value);
        verifier_.CheckCompareOperands(column, value, untypedAllowed);
    }
}

}  // namespace korvel
