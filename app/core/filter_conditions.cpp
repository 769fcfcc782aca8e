/*
 * Turns a list filter into the text of one SQL condition. FilterSql goes through the filter's
 * entries, finds each field by name and passes both to FieldConditionSql, which splits the value
 * into terms and writes each one as a null test, a number comparison or a text match. Nothing is
 * kept between calls, and a value that cannot be converted raises EConvertError instead of giving
 * a partial condition.
 */
#include "app/core/filter_conditions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/core/string_helpers.h"
#include "platform/base/exceptions.h"
#include "platform/locale/format_settings.h"

namespace marketly {

namespace {

// The terms of a value and the words joining them: terms[0] joins[0] terms[1] ...
void SplitTerms(std::string_view value, std::vector<std::string>& terms, std::vector<std::string>& joins) {
    // Joins are found in the upper-case copy but terms are cut from the value itself, so both must
    // have the same length and positions.
    std::string upper = AsciiUpper(value);
    size_t start = 0;
    size_t at = 0;
    while (at < value.size()) {
        size_t length = 0;
        std::string join;
        if (upper.compare(at, 4, " OR ") == 0) {
            length = 4;
            join = "OR";
        } else if (upper.compare(at, 5, " AND ") == 0) {
            length = 5;
            join = "AND";
        }
        if (length == 0) {
            ++at;
            continue;
        }
        // In "1 or 2" the join is found at position 1 and the scan goes on at 4, the blank before
        // the 2, which trimming then removes. With the last term added after the loop, there is
        // one more term than joins.
        terms.push_back(TrimText(value.substr(start, at - start)));
        joins.push_back(join);
        // The blank after the word may begin the next one: " or  and " is two joins.
        at += length - 1;
        start = at;
    }
    terms.push_back(TrimText(value.substr(start)));
}

std::string NumberText(double value) {
    char text[64];
    // Ten significant digits hide binary rounding: 2.5 - 0.0001 is written as 2.4999.
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// A number term: an optional comparison, then a number.
std::string NumberCondition(const std::string& column, const std::string& term) {
    // The two-character operators come first: with "<" ahead of "<=", the term "<=5" would leave
    // "=5" as its number.
    static const char* const kOperators[] = {"<=", ">=", "<>", "<", ">", "="};
    std::string op = "=";
    std::string number = term;
    for (const char* candidate : kOperators) {
        const std::string text(candidate);
        if (term.compare(0, text.size(), text) == 0) {
            op = text;
            number = TrimText(term.substr(text.size()));
            break;
        }
    }
    std::string normal = number;
    const char separator = platform::FormatSettings().DecimalSeparator;
    std::replace(normal.begin(), normal.end(), separator, '.');
    double value = 0;
    size_t used = 0;
    // The character test keeps out forms that std::stod would accept, such as "inf", "0x10" or
    // "1e5".
    bool valid = !normal.empty() && normal.find_first_not_of("0123456789.-+") == std::string::npos;
    if (valid) {
        try {
            value = std::stod(normal, &used);
        } catch (const std::exception&) {
            valid = false;
        }
    }
    // std::stod stops at the first character it cannot use: "1-2" gives 1 with one character used
    // out of three, and is refused.
    if (!valid || used != normal.size() || !std::isfinite(value)) {
        throw platform::EConvertError("'" + number + "' is not a valid number");
    }
    // Equality becomes a narrow band so that rounded stored values still match: 2.5 gives BETWEEN
    // 2.4999 AND 2.5001.
    if (op == "=") {
        return column + " BETWEEN " + NumberText(value - 0.0001) + " AND " + NumberText(value + 0.0001);
    }
    return column + " " + op + " " + NumberText(value);
}

std::string TextCondition(const std::string& column, const std::string& term, TFilterMatch match) {
    const std::string upper = AsciiUpper(term);
    switch (match) {
        case TFilterMatch::kStart:
            return "UPPER(" + column + ") LIKE " + QuotedSql(upper + "%");
        case TFilterMatch::kAnywhere:
            return "UPPER(" + column + ") LIKE " + QuotedSql("%" + upper + "%");
        case TFilterMatch::kExact:
            break;
    }
    // An exact match uses "=" and not LIKE, so here a "%" stands for itself.
    return "UPPER(" + column + ") = " + QuotedSql(upper);
}

}  // namespace

std::vector<TFilterField> FilterFields(std::string_view listTable) {
    // The list's columns in the order the lists show them; a field of the
    // list's own table (nullptr) takes that table's name.
    struct TFieldSource {
        const char* name;
        const char* table;
        bool number;
        const char* title;
    };
    static const TFieldSource kFields[] = {
        {"Store", "STORE", false, "Store"},
        {"Aisle", "AISLE", false, "Aisle"},
        {"Category", "CATEGORY", false, "Category"},
        {"Product", "PRODUCT", false, "Product"},
        {"Brand", "BRAND", false, "Brand"},
        {"Size", "SIZE", true, "Size"},
        {"Unit", "UNIT", false, "Unit"},
        {"Price", nullptr, true, "Price"},
        {"Per", nullptr, true, "Per Unit"},
        {"Discount", nullptr, true, "Discount"},
        {"Quantity", nullptr, true, "Qty"},
        {"TaxRate", "STORE", true, "Tax Rate"},
    };
    std::vector<TFilterField> fields;
    for (const TFieldSource& field : kFields) {
        // FilterFields("SHOP") gives SHOP.Price but STORE.TaxRate.
        const std::string table = field.table != nullptr ? field.table : std::string(listTable);
        fields.push_back({field.name, table + "." + field.name, field.number, field.title});
    }
    return fields;
}

std::string FieldConditionSql(const TFilterField& field, const TFieldCondition& condition) {
    std::vector<std::string> terms;
    std::vector<std::string> joins;
    SplitTerms(condition.value, terms, joins);
    std::string sql = "(";
    for (size_t i = 0; i < terms.size(); ++i) {
        const std::string& term = terms[i];
        // An empty value gives one empty term, and "milk or " ends in one; both stop here.
        if (term.empty()) throw platform::EConvertError("Empty filter value for " + field.name);
        if (i > 0) sql += " " + joins[i - 1] + " ";
        // Tested before the field's kind, so that number fields accept the word too.
        if (AsciiUpper(term) == "NULL") {
            sql += field.column + " IS NULL";
        } else if (field.number) {
            sql += NumberCondition(field.column, term);
        } else {
            sql += TextCondition(field.column, term, condition.match);
        }
    }
    // The parentheses keep an OR within one field apart from the AND that FilterSql puts between
    // fields.
    return sql + ")";
}

std::string FilterSql(const TListFilter& filter, const std::vector<TFilterField>& fields) {
    std::string sql;
    for (const auto& [name, condition] : filter.conditions) {
        const auto field =
            std::find_if(fields.begin(), fields.end(), [&](const TFilterField& f) { return f.name == name; });
        if (field == fields.end()) throw platform::EConvertError("Unknown filter field " + name);
        if (!sql.empty()) sql += " AND ";
        sql += FieldConditionSql(*field, condition);
    }
    return sql;
}

}  // namespace marketly
