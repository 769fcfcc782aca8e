// Aggregation and grouping of a canned SELECT. Every candidate row is built with its aggregate
// columns prepared (BuildResultRow): SUM, RUNSUM and AVG widened, COUNT as 1, STDDEV as the square
// with its float sum and count in hidden columns, AVG with its count. Candidates then merge into their
// group's row: one aggregate row, or one row per group found through the result's "GroupBy" index.
// The finished rows get AVG and STDDEV computed from their hidden columns, running sums across
// groups, the expressions over aggregates, HAVING and TOP.
//
// A NULL value is stored as zero bytes with its null byte clear, so an accumulator that is still
// NULL reads as zero.
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/sql/execution/select_execution.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/row_stepping.h"
#include "engine/storage/core/locale_routines.h"
#include "engine/storage/values/bcd.h"
#include "engine/storage/values/byte_codec.h"
#include "engine/storage/values/field_types.h"
#include "platform/base/scope_exit.h"

namespace korvel {

namespace {

// The preparation kind that converts a number to float (the sum behind STDDEV).
constexpr uint8_t kAggregateToFloat = 7;

TCurrency ReadCurrency(const uint8_t* value) {
    TBcd bcd;
    std::memcpy(bcd.bytes.data(), value, kBcdSize);
    return BcdToCurrency(bcd);
}

void WriteCurrency(uint8_t* value, uint8_t scale, TCurrency currency) {
    TBcd bcd;
    CurrencyToBcd(scale, bcd, currency);
    std::memcpy(value, bcd.bytes.data(), kBcdSize);
}

// A count plus one, wrapping as the stored width does, without undefined overflow.
int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Currency divided by n, rounded to the nearest unit (halves away from zero).
TCurrency DivideCurrency(TCurrency value, int64_t n) {
    const TCurrency quotient = value / n;
    const TCurrency remainder = value % n;
    const bool half = 2 * (remainder < 0 ? -remainder : remainder) >= n;
    if (!half) return quotient;
    return value < 0 ? quotient - 1 : quotient + 1;
}

// -1, 0 or 1 for two values of the type; 0 for a type MIN and MAX do not compare.
int CompareValues(uint8_t type, const uint8_t* a, const uint8_t* b, size_t size, uint32_t locale) {
    auto order = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    switch (type) {
        case kFieldTypeString:
            return CompareTextOnLocale(locale,
                                       std::string_view(reinterpret_cast<const char*>(a),
                                                        strnlen(reinterpret_cast<const char*>(a), size)),
                                       std::string_view(reinterpret_cast<const char*>(b),
                                                        strnlen(reinterpret_cast<const char*>(b), size)),
                                       false);
        case kFieldTypeDate:
        case kFieldTypeInteger:
        case kFieldTypeTime:
            return order(GetI32(a), GetI32(b));
        case kFieldTypeSmallInt:
            return order(GetI16(a), GetI16(b));
        case kFieldTypeWord:
            return order(GetU16(a), GetU16(b));
        case kFieldTypeFloat:
        case kFieldTypeTimestamp:
            return order(GetF64(a), GetF64(b));
        case kFieldTypeBcd:
            return order(ReadCurrency(a), ReadCurrency(b));
        case kFieldTypeLargeInt:
            return order(GetI64(a), GetI64(b));
        default:
            return 0;
    }
}

bool IsOrderedType(uint8_t type) {
    switch (type) {
        case kFieldTypeString:
        case kFieldTypeDate:
        case kFieldTypeInteger:
        case kFieldTypeTime:
        case kFieldTypeSmallInt:
        case kFieldTypeWord:
        case kFieldTypeFloat:
        case kFieldTypeTimestamp:
        case kFieldTypeBcd:
        case kFieldTypeLargeInt:
            return true;
        default:
            return false;
    }
}

// The merging and finishing of result rows of one query, over the raw bytes of the result table's
// record buffers.
class TAggregation {
public:
    explicit TAggregation(TDataQuery& query) : query_(query), result_(*query.ResultCursor) {
        for (const auto& field : query.ResultFields) {
            if (field->AggregateKind != kAggregateNone) aggregates_.push_back(field.get());
        }
    }

    // Merges the candidate's aggregate columns into its group's row.
    void MergeAggregates(const uint8_t* newRow, uint8_t* groupRow) const {
        for (const TResultField* field : aggregates_) {
            const TFieldDescriptorBlock& def = Def(field->Position);
            const uint8_t kind = field->AggregateKind;
            if (!IsNull(newRow, def)) {
                if (AccumulateAggregate(*field, def.Type(), IsNull(groupRow, def), Value(groupRow, def),
                                        Value(newRow, def), def.PhysicalSize(), def.Scale())) {
                    SetPresent(groupRow, def);
                }
            } else if (kind == kAggregateCount) {
                // A COUNT that counted nothing holds 0.
                SetPresent(groupRow, def);
            }
            bool counted = !IsNull(newRow, def);
            if (kind == kAggregateStdDev) {
                const TFieldDescriptorBlock& sum = Def(field->StdDevSumField);
                counted = !IsNull(newRow, sum);
                if (counted) {
                    PutF64(Value(groupRow, sum), GetF64(Value(groupRow, sum)) + GetF64(Value(newRow, sum)));
                    SetPresent(groupRow, sum);
                }
            }
            if (counted && (kind == kAggregateAvg || kind == kAggregateStdDev)) {
                const TFieldDescriptorBlock& count =
                    Def(kind == kAggregateAvg ? field->AvgCountField : field->StdDevCountField);
                PutI32(Value(groupRow, count), Add32(GetI32(Value(groupRow, count)), 1));
                SetPresent(groupRow, count);
            }
        }
    }

    // A row that starts a group (or is the one aggregate row) counts 0 where it counted no value, so
    // that no finished row holds a NULL COUNT, also a group of one row.
    void ZeroNullCounts(uint8_t* row) const {
        for (const TResultField* field : aggregates_) {
            if (field->AggregateKind == kAggregateCount) SetPresent(row, Def(field->Position));
        }
    }

    // AVG from its sum and count, STDDEV from its sum of squares, sum and count.
    void FinishAggregates(uint8_t* row) const {
        for (const TResultField* field : aggregates_) {
            const TFieldDescriptorBlock& def = Def(field->Position);
            uint8_t* value = Value(row, def);
            if (field->AggregateKind == kAggregateAvg && !IsNull(row, def)) {
                const int32_t n = GetI32(Value(row, Def(field->AvgCountField)));
                switch (def.Type()) {
                    case kFieldTypeDate:
                    case kFieldTypeInteger:
                    case kFieldTypeTime:
                        PutI32(value, n == 0 ? 0 : GetI32(value) / n);
                        break;
                    case kFieldTypeFloat:
                    case kFieldTypeTimestamp:
                        PutF64(value, n == 0 ? 0.0 : GetF64(value) / n);
                        break;
                    case kFieldTypeBcd:
                        WriteCurrency(value, def.Scale(),
                                      n == 0 ? 0 : DivideCurrency(ReadCurrency(value), n));
                        break;
                    case kFieldTypeLargeInt:
                        PutI64(value, n == 0 ? 0 : GetI64(value) / n);
                        break;
                    default:
                        break;
                }
            } else if (field->AggregateKind == kAggregateStdDev) {
                const TFieldDescriptorBlock& sumDef = Def(field->StdDevSumField);
                if (IsNull(row, sumDef)) continue;
                const double s = GetF64(Value(row, sumDef));
                const double q = GetF64(value);
                const int32_t n = GetI32(Value(row, Def(field->StdDevCountField)));
                double x = n == 0 ? q : q - s * s / n;
                // Equal values can leave a rounding error below zero, whose root would be NaN.
                if (x < 0) x = 0;
                PutF64(value, n <= 1 ? 0.0 : std::sqrt(x / (n - 1)));
                SetPresent(row, def);
            }
        }
    }

    // Each expression over aggregates, computed from the finished row.
    void EvaluateAggregateExpressions(uint8_t* row) {
        for (const auto& field : query_.ResultFields) {
            if (!field->AggregateExpression) continue;
            TExpToken& expression = *field->Expression;
            EvaluateToken(expression, row, &result_.Filters(), &TCursorFilters::FetchColumnValue,
                          query_.LocaleId);
            const TFieldDescriptorBlock& to = Def(field->Position);
            if (expression.IsNull) {
                result_.Fields().WriteFieldValue(to, row, false, false, nullptr);
                continue;
            }
            value_.assign(std::max<size_t>(to.PhysicalSize(), 8) + 2u, 0);
            std::memcpy(value_.data(), expression.Value(),
                        std::min<size_t>(value_.size() - 2, static_cast<size_t>(expression.BufferSize())));
            if (to.Type() == kFieldTypeString) value_[to.PhysicalSize() - 1u] = 0;
            result_.Fields().WriteFieldValue(to, row, false, false, value_.data());
        }
    }

    // The running total starts with the first group's values.
    void StartRunningSums(const uint8_t* row, uint8_t* total) const {
        for (const TResultField* field : aggregates_) {
            if (field->AggregateKind != kAggregateRunSum) continue;
            const TFieldDescriptorBlock& def = Def(field->Position);
            if (IsNull(row, def)) continue;
            std::memcpy(Value(total, def), Value(row, def), def.PhysicalSize());
            SetPresent(total, def);
        }
    }

    // A later group adds its values into the total and shows the total so far.
    void AddRunningSums(uint8_t* row, uint8_t* total) const {
        for (const TResultField* field : aggregates_) {
            if (field->AggregateKind != kAggregateRunSum) continue;
            const TFieldDescriptorBlock& def = Def(field->Position);
            const bool held = !IsNull(total, def);
            uint8_t* sum = Value(total, def);
            if (!IsNull(row, def)) {
                const uint8_t* value = Value(row, def);
                bool added = true;
                switch (def.Type()) {
                    case kFieldTypeInteger:
                        PutI32(sum, Sum(GetI32(sum), GetI32(value), *field));
                        break;
                    case kFieldTypeFloat:
                        PutF64(sum, GetF64(sum) + GetF64(value));
                        break;
                    case kFieldTypeBcd:
                        WriteCurrency(sum, def.Scale(), Sum(ReadCurrency(sum), ReadCurrency(value), *field));
                        break;
                    case kFieldTypeLargeInt:
                        PutI64(sum, Sum(GetI64(sum), GetI64(value), *field));
                        break;
                    default:
                        added = false;
                        break;
                }
                if (added) SetPresent(total, def);
            }
            if (held) {
                std::memcpy(Value(row, def), sum, def.PhysicalSize());
                SetPresent(row, def);
            }
        }
    }

    // Whether the HAVING condition holds for the finished row.
    bool EvaluateHaving(uint8_t* row) {
        TExpToken& having = *query_.HavingCondition;
        EvaluateToken(having, row, &result_.Filters(), &TCursorFilters::FetchColumnValue, query_.LocaleId);
        return !having.IsNull && GetU16(having.Value()) != 0;
    }

private:
    // a + b; a sum beyond the range of the column's type raises 11950 instead of wrapping.
    template <typename TNumber>
    TNumber Sum(TNumber a, TNumber b, const TResultField& field) const {
        TNumber total{};
        if (__builtin_add_overflow(a, b, &total)) {
            query_.RaiseExecutionError("Numeric overflow in the aggregate column " + field.ResultName);
        }
        return total;
    }

    // Adds the value into the accumulator by the aggregate's kind and the column's type; whether the
    // accumulator holds a value afterwards. Combinations not listed leave it as it is.
    bool AccumulateAggregate(const TResultField& field, uint8_t type, bool accumulatorIsNull,
                             uint8_t* accumulator, const uint8_t* value, size_t size, uint8_t scale) const {
        const uint8_t kind = field.AggregateKind;
        switch (kind) {
            case kAggregateSum:
            case kAggregateRunSum:
            case kAggregateAvg:
                switch (type) {
                    case kFieldTypeDate:
                    case kFieldTypeInteger:
                    case kFieldTypeTime:
                        PutI32(accumulator, Sum(GetI32(accumulator), GetI32(value), field));
                        return true;
                    case kFieldTypeFloat:
                    case kFieldTypeTimestamp:
                        PutF64(accumulator, GetF64(accumulator) + GetF64(value));
                        return true;
                    case kFieldTypeBcd:
                        WriteCurrency(accumulator, scale,
                                      Sum(ReadCurrency(accumulator), ReadCurrency(value), field));
                        return true;
                    case kFieldTypeLargeInt:
                        PutI64(accumulator, Sum(GetI64(accumulator), GetI64(value), field));
                        return true;
                    default:
                        return !accumulatorIsNull;
                }
            case kAggregateMin:
            case kAggregateMax: {
                if (!IsOrderedType(type)) return !accumulatorIsNull;
                const int order = CompareValues(type, value, accumulator, size, query_.LocaleId);
                if (accumulatorIsNull || (kind == kAggregateMin ? order < 0 : order > 0)) {
                    std::memcpy(accumulator, value, size);
                }
                return true;
            }
            case kAggregateStdDev:
                if (type != kFieldTypeFloat) return !accumulatorIsNull;
                PutF64(accumulator, GetF64(accumulator) + GetF64(value));
                return true;
            case kAggregateCount:
                PutI32(accumulator, Add32(GetI32(accumulator), 1));
                return true;
            default:
                return !accumulatorIsNull;
        }
    }

    const TFieldDescriptorBlock& Def(int32_t number) const {
        return result_.Fields().GetTableFieldDef(number);
    }
    static bool IsNull(const uint8_t* row, const TFieldDescriptorBlock& def) {
        return row[def.Offset()] == 0;
    }
    static uint8_t* Value(uint8_t* row, const TFieldDescriptorBlock& def) { return row + def.Offset() + 1; }
    static const uint8_t* Value(const uint8_t* row, const TFieldDescriptorBlock& def) {
        return row + def.Offset() + 1;
    }
    static void SetPresent(uint8_t* row, const TFieldDescriptorBlock& def) { row[def.Offset()] = 1; }

    TDataQuery& query_;
    TDataCursor& result_;
    std::vector<const TResultField*> aggregates_;
    std::vector<uint8_t> value_;
};

// Calls visit with each row of the result in the active index's order, the row loaded for an edit.
// The rows are listed first, so that a change of a row's key does not move the walk. visit answers
// whether the row stays; a row that does not is deleted.
template <typename TVisit>
void ForEachResultRow(TDataCursor& result, TVisit visit) {
    std::vector<uint8_t> row = result.CreateRecordBuffer();
    std::vector<int32_t> records;
    result.Navigation().GotoFirst();
    while (result.Navigation().GetNextRecord(row.data()) == 0)
        records.push_back(result.GetCurrentPhysicalRecord());
    for (const int32_t record : records) {
        result.Navigation().LoadRecordByNumber(record);
        if (result.Navigation().GetCurrentRecord(row.data(), true) != 0) continue;
        if (!visit(row.data())) {
            result.CancelRecord();
            result.DeleteRecord(row.data(), false);
        }
    }
}

}  // namespace

void TSelectExecutor::PrepareAggregateValue(uint8_t kind, uint8_t sourceType, uint8_t* value) {
    switch (kind) {
        case kAggregateSum:
        case kAggregateRunSum:
        case kAggregateAvg:
            if (sourceType == kFieldTypeSmallInt) {
                PutI32(value, GetI16(value));
            } else if (sourceType == kFieldTypeWord) {
                PutI32(value, GetU16(value));
            } else if (sourceType == kFieldTypeInteger) {
                PutI64(value, GetI32(value));
            }
            return;
        case kAggregateToFloat:
            switch (sourceType) {
                case kFieldTypeSmallInt:
                    PutF64(value, GetI16(value));
                    break;
                case kFieldTypeInteger:
                    PutF64(value, GetI32(value));
                    break;
                case kFieldTypeWord:
                    PutF64(value, GetU16(value));
                    break;
                case kFieldTypeLargeInt:
                    PutF64(value, static_cast<double>(GetI64(value)));
                    break;
                case kFieldTypeBcd:
                    PutF64(value,
                           static_cast<double>(ReadCurrency(value)) / static_cast<double>(kCurrencyUnit));
                    break;
                default:
                    break;
            }
            return;
        case kAggregateStdDev: {
            PrepareAggregateValue(kAggregateToFloat, sourceType, value);
            const double number = GetF64(value);
            PutF64(value, number * number);
            return;
        }
        case kAggregateCount:
            PutI32(value, 1);
            return;
        default:
            return;
    }
}

void TSelectExecutor::WriteColumnValue(TDataQuery& query, const TResultField& field, uint8_t* row,
                                       const uint8_t* value, uint8_t sourceType) {
    TDataCursor& result = *query.ResultCursor;
    const TFieldDescriptorBlock& to = result.Fields().GetCursorFieldDef(field.Position);
    // A NULL leaves the hidden columns of AVG and STDDEV NULL as well: the value is not counted.
    if (value == nullptr || field.AggregateKind == kAggregateNone || field.AggregateKind == kAggregateMin ||
        field.AggregateKind == kAggregateMax) {
        result.Fields().WriteFieldValue(to, row, false, false, value);
        return;
    }
    uint8_t prepared[kAggregateValueSize];
    std::memcpy(prepared, value, sizeof prepared);
    uint8_t one[4];
    PutI32(one, 1);
    if (field.AggregateKind == kAggregateStdDev) {
        PrepareAggregateValue(kAggregateToFloat, sourceType, prepared);
        result.Fields().WriteFieldValue(result.Fields().GetCursorFieldDef(field.StdDevSumField), row, false,
                                        false, prepared);
        result.Fields().WriteFieldValue(result.Fields().GetCursorFieldDef(field.StdDevCountField), row, false,
                                        false, one);
        PrepareAggregateValue(kAggregateStdDev, kFieldTypeFloat, prepared);
    } else {
        PrepareAggregateValue(field.AggregateKind, sourceType, prepared);
        if (field.AggregateKind == kAggregateAvg)
            result.Fields().WriteFieldValue(result.Fields().GetCursorFieldDef(field.AvgCountField), row,
                                            false, false, one);
    }
    result.Fields().WriteFieldValue(to, row, false, false, prepared);
}

bool TSelectExecutor::ExecuteAggregateRow(TDataQuery& query) {
    TDataCursor& result = *query.ResultCursor;
    TAggregation aggregation(query);
    std::vector<uint8_t> aggregate = result.CreateRecordBuffer();
    result.InitNewRecord(aggregate.data());
    if (query.AggregateShortcut) {
        ReadAggregateShortcut(query, aggregate.data());
    } else {
        bool first = true;
        const bool completed = GenerateCandidateRows(query, [&](uint8_t* row) {
            if (first) {
                std::memcpy(aggregate.data(), row, aggregate.size());
                first = false;
            } else {
                aggregation.MergeAggregates(row, aggregate.data());
            }
        });
        if (!completed) return false;
    }
    aggregation.ZeroNullCounts(aggregate.data());
    if (query.HasAvg || query.HasStdDev) aggregation.FinishAggregates(aggregate.data());
    if (query.AggregateExpressions) aggregation.EvaluateAggregateExpressions(aggregate.data());
    result.InsertRecord(aggregate.data(), {.Reposition = true, .KeepAutoInc = true, .SkipUniqueCheck = true});
    if (!query.AggregateShortcut) return true;
    // The loop reports its own end; the shortcut reads no rows to report on.
    bool abort = false;
    TRowProgress(statement_, 0).Finish(abort);
    return !abort;
}

void TSelectExecutor::ReadAggregateShortcut(TDataQuery& query, uint8_t* row) {
    TSourceTable& driver = *query.DriverTable();
    TDataCursor& source = *driver.Cursor;
    TDataCursor& result = *query.ResultCursor;
    const TResultField& field = *query.ResultFields.front();
    if (field.CountStar) {
        uint8_t count[4];
        PutI32(count, source.Navigation().GetRecordCount());
        result.Fields().WriteFieldValue(result.Fields().GetCursorFieldDef(field.Position), row, false, false,
                                        count);
        return;
    }
    // MIN reads from the low end of the index, MAX from the high end; a descending first field turns
    // both round. Rows without a value are stepped over.
    source.Navigation().SwitchIndex(query.AggregateShortcutIndex);
    platform::TOnExit restore([&source] { source.Navigation().SwitchIndex(kRecordOrder); });
    const bool forward =
        (field.AggregateKind == kAggregateMin) !=
        source.Table()->IndexFile().GetIndexDescriptor(query.AggregateShortcutIndex).FieldDescending(1);
    const TFieldDescriptorBlock& column = source.Fields().GetTableFieldDef(field.FieldNumber);
    uint8_t* record = SourceRecord(query, driver);
    if (forward) {
        source.Navigation().GotoFirst();
    } else {
        source.Navigation().GotoLast();
    }
    while ((forward ? source.Navigation().GetNextRecord(record)
                    : source.Navigation().GetPriorRecord(record)) == 0) {
        bool isNull = false;
        source.Fields().ReadFieldValue(column, record, isNull, nullptr);
        if (isNull) continue;
        BuildResultRow(query, row);
        return;
    }
}

bool TSelectExecutor::ExecuteGroupBy(TDataQuery& query) {
    TDataCursor& result = *query.ResultCursor;
    TAggregation aggregation(query);
    std::vector<uint8_t> group = result.CreateRecordBuffer();
    const bool completed = GenerateCandidateRows(query, [&](uint8_t* row) {
        if (result.Navigation().FindRecordByKey(row, group.data()) &&
            result.Navigation().GetCurrentRecord(group.data(), true) == 0) {
            aggregation.MergeAggregates(row, group.data());
            result.ModifyRecord(group.data(), false, true, false);
        } else {
            aggregation.ZeroNullCounts(row);
            result.InsertRecord(row, {.Reposition = true, .KeepAutoInc = true, .SkipUniqueCheck = true});
        }
    });
    // An aborted grouping keeps its groups as they stand.
    if (!completed) return false;

    if (query.HasRunSum) {
        // Running sums go down the result's order.
        result.Navigation().SwitchIndex(0);
        std::vector<uint8_t> total = result.CreateRecordBuffer();
        bool first = true;
        ForEachResultRow(result, [&](uint8_t* row) {
            if (first) {
                aggregation.StartRunningSums(row, total.data());
                first = false;
            } else {
                aggregation.AddRunningSums(row, total.data());
            }
            result.ModifyRecord(row, false, true, false);
            return true;
        });
    }
    if (query.AggregateExpressions || query.HasAvg || query.HasStdDev) {
        result.Navigation().SwitchIndex(1);
        ForEachResultRow(result, [&](uint8_t* row) {
            aggregation.FinishAggregates(row);
            aggregation.EvaluateAggregateExpressions(row);
            result.ModifyRecord(row, false, true, false);
            return true;
        });
    }
    if (query.HavingClause) {
        ForEachResultRow(result, [&](uint8_t* row) {
            const bool keep = aggregation.EvaluateHaving(row);
            if (keep) result.CancelRecord();
            return keep;
        });
    }

    result.Navigation().SwitchIndex(0);
    if (query.Top >= 0 && query.SetQueries.empty()) {
        std::vector<uint8_t> row = result.CreateRecordBuffer();
        while (result.Navigation().GetRecordCount() > query.Top && result.Navigation().SeekLastKey()) {
            if (result.Navigation().GetCurrentRecord(row.data(), false) != 0) break;
            result.DeleteRecord(row.data(), true);
        }
    }
    return true;
}

}  // namespace korvel
