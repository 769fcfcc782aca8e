/*
 * Edits list queries as lines of text, on the rule that the last line is the ORDER BY. A sort
 * swaps that line and a filter adds one line just before it, so neither disturbs the other.
 * FilterCondition turns one typed value into an SQL expression, and WithConditions joins such
 * expressions into the text.
 */
#include "app/catalogue/list_query.h"

#include <QString>
#include <QStringList>

#include "platform/base/exceptions.h"
#include "platform/data/number_text.h"

namespace marketly {

namespace {

// The loop also runs at start == sql.size(), so the result has at least one line and callers may
// use back() on it. A text ending in a line break gives an empty last line, and an empty text
// gives one empty line.
std::vector<std::string> Lines(std::string_view sql) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= sql.size()) {
        const size_t end = sql.find('\n', start);
        std::string line(
            sql.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

bool StartsWithWord(std::string_view line, std::string_view word) {
    return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()))
        .trimmed()
        .startsWith(QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size())),
                    Qt::CaseInsensitive);
}

std::string Quoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        // Doubling the quote keeps it inside the literal: O'Brien becomes 'O''Brien'.
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

std::string OneCondition(const std::string& column, bool numeric, std::string value, TFilterMatch match) {
    const QString trimmed = QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size())).trimmed();
    value = trimmed.toLatin1().toStdString();
    if (trimmed.compare(QStringLiteral("null"), Qt::CaseInsensitive) == 0) return column + " IS NULL";
    if (numeric) {
        std::string op = "=";
        // The two-character operators come first: with "<" ahead of them, "<=5" would leave "=5",
        // which does not read as a number.
        for (const char* candidate : {"<=", ">=", "<>", "<", ">", "="}) {
            if (value.rfind(candidate, 0) == 0) {
                op = candidate;
                value = QString::fromLatin1(value.substr(op.size())).trimmed().toLatin1().toStdString();
                break;
            }
        }
        const double number = platform::StrToFloat(value, platform::TFormatSettings());
        // The band of 0.0001 on each side stands in for exact equality. For 1.5 the limits are
        // 1.4999 and 1.5001: "=" takes the values from one to the other, "<" those below 1.4999
        // and "<=" those up to 1.5001.
        const std::string low = platform::FloatToStr(number - 0.0001, platform::TFormatSettings());
        const std::string high = platform::FloatToStr(number + 0.0001, platform::TFormatSettings());
        if (op == "=") return column + " >= " + low + " AND " + column + " <= " + high;
        if (op == "<>") return "(" + column + " < " + low + " OR " + column + " > " + high + ")";
        if (op == "<") return column + " < " + low;
        if (op == ">") return column + " > " + high;
        if (op == "<=") return column + " <= " + high;
        return column + " >= " + low;
    }
    // The column goes through UPPER in the SQL, so the value must be in capitals too. "tea"
    // becomes TEA% for Start, %TEA% for Anywhere and plain TEA for Exact.
    std::string pattern = Upper(value);
    // The pattern's own wildcards are taken as typed.
    if (match == TFilterMatch::Start) pattern += "%";
    if (match == TFilterMatch::Anywhere) pattern = "%" + pattern + "%";
    return "UPPER(" + column + ") LIKE " + Quoted(pattern);
}

}  // namespace

// The ORDER BY literals have no line break between them, as the sort must be one line for
// WithLastLine to replace it whole. The outer joins keep items that lack a lookup row.
std::string CatalogueSQL() {
    return "SELECT *\n"
           "FROM ITEMS LEFT OUTER JOIN STORE ON (ITEMS.StoreID = STORE.StoreID)\n"
           "LEFT OUTER JOIN AISLE ON (ITEMS.AisleID = AISLE.AisleID)\n"
           "LEFT OUTER JOIN PRODUCT ON (ITEMS.ProductID = PRODUCT.ProductID)\n"
           "LEFT OUTER JOIN CATEGORY ON (ITEMS.CategoryID = CATEGORY.CategoryID)\n"
           "LEFT OUTER JOIN BRAND ON (ITEMS.BrandID = BRAND.BrandID)\n"
           "LEFT OUTER JOIN SIZE ON (ITEMS.SizeID = SIZE.SizeID)\n"
           "LEFT OUTER JOIN UNIT ON (ITEMS.UnitID = UNIT.UnitID)\n"
           "ORDER BY Store ASC, Aisle ASC, Category ASC, Product ASC, Brand ASC, Size ASC, Unit ASC, Price "
           "ASC, "
           "Per ASC, Discount ASC";
}

std::string WithLastLine(std::string_view sql, std::string_view line) {
    std::vector<std::string> lines = Lines(sql);
    lines.back() = std::string(line);
    return Join(lines);
}

std::string LastLine(std::string_view sql) { return Lines(sql).back(); }

std::string WithConditions(std::string_view sql, const std::vector<std::string>& conditions) {
    if (conditions.empty()) return std::string(sql);
    std::vector<std::string> lines = Lines(sql);
    const std::string orderBy = lines.back();
    lines.pop_back();
    std::string all;
    for (const std::string& condition : conditions) {
        if (!all.empty()) all += " AND ";
        // The parentheses keep an OR inside one condition from reaching across the AND: "A OR B"
        // and "C" give (A OR B) AND (C).
        all += "(" + condition + ")";
    }
    bool hasWhere = false;
    // Only a WHERE at the start of a line is found, and it must be the clause right before ORDER
    // BY, as the added line continues it.
    for (const std::string& line : lines) hasWhere = hasWhere || StartsWithWord(line, "WHERE");
    lines.push_back((hasWhere ? "AND " : "WHERE ") + all);
    lines.push_back(orderBy);
    return Join(lines);
}

bool TitleSortable(std::string_view field) {
    for (const char* name : {"Store", "Aisle", "Category", "Product", "Brand", "Size", "Unit", "Price", "Per",
                             "Discount", "Quantity"}) {
        if (field == name) return true;
    }
    return false;
}

TTitleSort TitleSort(std::string_view lastLine, std::string_view field) {
    // The whole line is compared. "ORDER BY Price ASC" turns to DESC on a click on Price; a DESC
    // line or a sort by several fields differs from it and gives ascending.
    const std::string ascending = "ORDER BY " + std::string(field) + " ASC";
    if (lastLine != ascending) return {ascending, "\"" + std::string(field) + "= ASC\""};
    return {"ORDER BY " + std::string(field) + " DESC", "\"" + std::string(field) + "= DESC\""};
}

std::string FilterCondition(std::string_view column, bool numeric, std::string_view value,
                            TFilterMatch match) {
    // Split at the words "or" and "and"; "a or b and c" reads left to right.
    const QStringList words =
        QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size())).split(QLatin1Char(' '));
    std::string result;
    std::string part;
    std::string joiner;
    const std::string name(column);
    const auto flush = [&] {
        // Nothing between two joining words adds no condition, and the later word counts: "a or
        // and b" joins with AND.
        if (QString::fromLatin1(part).trimmed().isEmpty()) return;
        const std::string condition = OneCondition(name, numeric, part, match);
        // The parentheses fix the left to right reading: "a or b and c" gives ((A) OR (B)) AND
        // (C), where A stands for the condition made from a.
        result = result.empty() ? condition : "(" + result + ")" + joiner + "(" + condition + ")";
        part.clear();
    };
    for (const QString& word : words) {
        const bool isOr = word.compare(QStringLiteral("or"), Qt::CaseInsensitive) == 0;
        const bool isAnd = word.compare(QStringLiteral("and"), Qt::CaseInsensitive) == 0;
        if (isOr || isAnd) {
            flush();
            joiner = isOr ? " OR " : " AND ";
            continue;
        }
        if (!part.empty()) part += ' ';
        part += word.toLatin1().toStdString();
    }
    flush();
    return result;
}

}  // namespace marketly
