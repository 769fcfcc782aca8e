// The conditions of the list's filter as SQL text. Each field of the list
// may carry one condition: a value and how it matches. The value may join
// several terms with the words "or" and "and" (each between blanks, any
// case); the term "null" matches an empty field.
//   text fields    the term begins the field's text, occurs anywhere in it,
//                  or equals it; case is ignored; "%" in a term matches any
//                  run of characters
//   number fields  the term is a number, equal within 0.0001, or a number
//                  after one of <, <=, >, >=, <> ("." or the regional
//                  decimal separator)
// A field's terms are joined as written; the conditions of several fields
// must all hold.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace marketly {

enum class TFilterMatch { kStart, kAnywhere, kExact };

struct TFilterField {
    std::string name;    // the list's field name
    std::string column;  // the column as the list's SQL names it, "STORE.Store"
    bool number = false;
    std::string title;  // as the lists title it: "Per Unit", "Qty", "Tax Rate"
};

// The twelve fields the filter of a list offers, in the order of the list's
// fields (the filter dialog lists them so): the amounts and the quantity are
// the columns of the list's own table ("SHOP" for the main list, "ITEMS" for
// the catalogue), the names those of the lookup tables.
std::vector<TFilterField> FilterFields(std::string_view listTable);

struct TFieldCondition {
    std::string value;  // Windows-1252
    TFilterMatch match = TFilterMatch::kStart;
    bool operator==(const TFieldCondition&) const = default;
};

struct TListFilter {
    // By field name; a field without a condition has no entry.
    std::map<std::string, TFieldCondition> conditions;

    bool Empty() const { return conditions.empty(); }
    bool operator==(const TListFilter&) const = default;
};

// One field's condition as SQL, in parentheses. Raises EConvertError
// "'<term>' is not a valid number" for a number field's term that is none,
// and "Empty filter value for <field>" for a value without a term.
std::string FieldConditionSql(const TFilterField& field, const TFieldCondition& condition);

// Every condition of the filter joined by AND over the fields (empty for
// none); raises as FieldConditionSql, and EConvertError "Unknown filter
// field <name>" for a field the list lacks.
std::string FilterSql(const TListFilter& filter, const std::vector<TFilterField>& fields);

}  // namespace marketly
