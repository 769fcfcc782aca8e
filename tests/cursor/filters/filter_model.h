// A table of goods for the filter tests and a model of it: random rows with
// NULLs and duplicates, random filter texts over every operator a filter
// knows, each with the answer a plain reading of the operators gives for a
// row. The model is written from the operators' rules (two-valued: a NULL
// equals only NULL, differs from every value, orders nowhere among numbers
// and as the empty text among texts), not from the engine's evaluator.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/handle/data_cursor.h"
#include "engine/storage/core/locale_routines.h"
#include "tests/tools/cursor_fixture.h"

namespace testing_support {

// ID (integer, primary index), Name (string: a case-insensitive index and a
// case-sensitive one), Store and Qty (a compound index), Qty (integer,
// ascending), Price (float, descending), Note (string, in no index).
inline korvel::TCreateTableParams ModelGoodsTable(uint32_t localeId) {
    using namespace korvel;
    // Field numbers given here (ID 1 to Note 6) are the ones the index definitions, WriteGoodsRow
    // and GoodsId use, so renumbering a field means changing all of them together.
    TCreateTableParams params;
    params.LocaleId = localeId;
    params.IndexPageSize = 1024;
    params.Fields = {FieldDef(1, "ID", kFieldTypeInteger),      FieldDef(2, "Name", kFieldTypeString, 8),
                     FieldDef(3, "Store", kFieldTypeString, 8), FieldDef(4, "Qty", kFieldTypeInteger),
                     FieldDef(5, "Price", kFieldTypeFloat),     FieldDef(6, "Note", kFieldTypeString, 8)};
    params.Indexes[0] = IndexDef("", {1});
    params.Indexes[1] = IndexDef("ByNameCi", {2}, false);
    params.Indexes[1].SetCaseInsensitive(true);
    params.Indexes[2] = IndexDef("ByName", {2}, false);
    params.Indexes[3] = IndexDef("ByQty", {4}, false);
    params.Indexes[4] = IndexDef("ByPriceDown", {5}, false);
    // The 1 is the position within the index's own field list, where Price stands alone; its table
    // field number is 5.
    params.Indexes[4].SetFieldDescending(1, true);
    params.Indexes[5] = IndexDef("ByStoreQty", {3, 4}, false);
    // Counts slots 1 to 5 only; the primary index in slot 0 is left out. An index added in slot 6
    // needs this raised to 6.
    params.SecondaryIndexCount = 5;
    return params;
}

// An empty optional stands for NULL. Id has no such state, so a model row always carries an ID,
// which tests can use to match walked records to rows.
struct TModelRow {
    int32_t Id = 0;
    std::optional<std::string> Name{};
    std::optional<std::string> Store{};
    std::optional<int32_t> Qty{};
    std::optional<double> Price{};
    std::optional<std::string> Note{};
};

// Each field is passed as an untyped pointer, so the C++ type behind it must fit the field's
// declared type: int32_t for integers, double for the float, a terminated string for text. A null
// pointer stands for NULL, which keeps a missing Name distinct from an empty one.
inline void WriteGoodsRow(korvel::TDataCursor& cursor, const TModelRow& row, uint8_t* record) {
    cursor.Fields().PutTableField(1, record, false, &row.Id);
    cursor.Fields().PutTableField(2, record, false, row.Name ? row.Name->c_str() : nullptr);
    cursor.Fields().PutTableField(3, record, false, row.Store ? row.Store->c_str() : nullptr);
    cursor.Fields().PutTableField(4, record, false, row.Qty ? &*row.Qty : nullptr);
    cursor.Fields().PutTableField(5, record, false, row.Price ? &*row.Price : nullptr);
    cursor.Fields().PutTableField(6, record, false, row.Note ? row.Note->c_str() : nullptr);
}

inline int32_t GoodsId(const korvel::TDataCursor& cursor, const uint8_t* record) {
    // The null flag is read but not used, because WriteGoodsRow always hands over a value for ID.
    bool isNull = false;
    int32_t id = 0;
    cursor.Fields().GetTableField(1, record, isNull, &id);
    return id;
}

// The IDs met by first-then-next in the active order, or by last-then-prior when backward (in the
// order met).
inline std::vector<int32_t> WalkGoodsIds(korvel::TDataCursor& cursor, bool backward = false) {
    std::vector<int32_t> ids;
    // One buffer serves the whole walk. The ID is copied out before the next read overwrites it.
    std::vector<uint8_t> record = cursor.CreateRecordBuffer();
    if (backward) {
        cursor.Navigation().GotoLast();
        // Any nonzero result ends the loop, whatever its cause, so the list holds just the records
        // read until then. The walk also moves the cursor and does not restore its position.
        while (cursor.Navigation().GetPriorRecord(record.data()) == 0)
            ids.push_back(GoodsId(cursor, record.data()));
    } else {
        cursor.Navigation().GotoFirst();
        while (cursor.Navigation().GetNextRecord(record.data()) == 0)
            ids.push_back(GoodsId(cursor, record.data()));
    }
    return ids;
}

// A filter text with its answer for a row.
struct TModelFilter {
    // Text goes to the engine and Holds gives the expected answer; both are built from the same
    // drawn values. Some Holds functions keep a pointer to the TGoodsModel that made them, so that
    // model must stay alive, at the same address, for as long as the filter is used.
    std::string Text;
    std::function<bool(const TModelRow&)> Holds;
};

// All randomness comes from one seeded generator, so the same seed and the same order of calls
// reproduce the same rows and filters. Adding, removing or reordering a draw changes everything
// drawn after it.
class TGoodsModel {
public:
    TGoodsModel(uint32_t localeId, uint32_t seed) : locale_(localeId), random_(seed) {}

    // Hands out the model's own generator, not a copy: numbers a caller draws here shift the rows
    // and filters that follow.
    std::mt19937& Random() { return random_; }

    // Short names over few letters in both cases: many duplicates, shared
    // prefixes, and names equal but for case.
    TModelRow RandomRow(int32_t id) {
        TModelRow row;
        row.Id = id;
        if (Chance(10)) row.Name = RandomName();
        if (Chance(10)) row.Store = kStores[Pick(3)];
        // Qty runs from -5 to 20.
        if (Chance(12)) row.Qty = Pick(26) - 5;
        // Price runs from -5 to 15 in steps of 0.5. Halves are exact in binary, so the model may
        // compare prices with plain equality.
        if (Chance(12)) row.Price = (Pick(41) - 10) * 0.5;
        if (Chance(8)) row.Note = RandomName();
        return row;
    }

    // A random condition tree of at most the depth.
    TModelFilter RandomFilter(int depth) {
        // Each level passes depth - 1 down, so the recursion ends: at depth 0 the result is a
        // single condition.
        if (depth > 0 && Chance(55)) {
            TModelFilter a = RandomFilter(depth - 1);
            switch (Pick(3)) {
                case 0: {
                    TModelFilter b = RandomFilter(depth - 1);
                    // Each operand gets its own parentheses, so the text groups exactly as the
                    // tree does and the answer does not hang on operator precedence. The operands
                    // are captured by value, since a and b are gone once this call returns.
                    return {"(" + a.Text + ") AND (" + b.Text + ")",
                            [a, b](const TModelRow& r) { return a.Holds(r) && b.Holds(r); }};
                }
                case 1: {
                    TModelFilter b = RandomFilter(depth - 1);
                    return {"(" + a.Text + ") OR (" + b.Text + ")",
                            [a, b](const TModelRow& r) { return a.Holds(r) || b.Holds(r); }};
                }
                default:
                    // Plain negation is right because conditions are two-valued. For a NULL Qty,
                    // Qty > 3 is false, so NOT (Qty > 3) is true, where standard SQL would give
                    // unknown.
                    return {"NOT (" + a.Text + ")", [a](const TModelRow& r) { return !a.Holds(r); }};
            }
        }
        return RandomCondition();
    }

    TModelFilter RandomCondition() {
        // Pick(16) gives 0 to 15. Both 0 and 1 choose a Qty comparison, and 15 reaches the
        // default, which always compares Qty with NULL.
        switch (Pick(16)) {
            case 0:
            case 1:
                return NumberCompare(
                    "Qty", [](const TModelRow& r) { return Num(r.Qty); }, RandomQty());
            case 2:
                return NumberCompare(
                    "Price", [](const TModelRow& r) { return Num(r.Price); }, RandomPrice());
            case 3:
                return TextCompare("Name", &TModelRow::Name, false);
            case 4:
                return TextCompare("Name", &TModelRow::Name, true);
            case 5:
                return TextCompare("Store", &TModelRow::Store, false);
            case 6:
                return PrefixLike(false);
            case 7:
                return PrefixLike(true);
            case 8:
                return PartialEquals();
            case 9:
                return NumberList();
            case 10:
                return NameList();
            case 11:
                return NumberBetween();
            case 12:
                return NullTest();
            case 13:
                return NoteLike();
            case 14:
                return TextBetween();
            default:
                return NumberCompare(
                    "Qty", [](const TModelRow& r) { return Num(r.Qty); }, std::nullopt);
        }
    }

private:
    using TNum = std::optional<double>;
    // Rows and Store filters draw from this same list, so equality on Store often finds rows.
    static constexpr const char* kStores[] = {"Corner", "Deli", "Market"};
    // The position is the operator code used throughout the class: 0 is =, 1 is <>, 2 is <, 3 is
    // <=, 4 is > and 5 is >=. NumberHolds, TextHolds and kMirror depend on this order, and the
    // list and BETWEEN builders pass 0, 3 and 5 directly.
    static constexpr const char* kOps[] = {"=", "<>", "<", "<=", ">", ">="};

    bool Chance(int tenths) { return Pick(14) < tenths; }
    // Gives 0 to n - 1, both ends included; n must be at least 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    std::string RandomName() {
        static const char kLetters[] = "abcABC";
        std::string name;
        const int length = 1 + Pick(3);
        // Pick(6) reaches the six letters but not the terminating zero. Names have 1 to 3
        // characters, so they are never empty and fit the string fields of size 8.
        for (int i = 0; i < length; ++i) name += kLetters[Pick(6)];
        return name;
    }
    // Now and then with a fraction, which no integer key holds.
    TNum RandomQty() {
        if (Chance(1)) return {};
        // The whole part runs from -7 to 22, past the row range of -5 to 20 at both ends, so some
        // comparisons match no value or every value.
        return Pick(30) - 7 + (Chance(2) ? 0.5 : 0.0);
    }
    // Runs from -6 to 16 in halves, again a little wider than the prices in the rows.
    TNum RandomPrice() { return Chance(1) ? TNum{} : TNum((Pick(45) - 12) * 0.5); }
    static TNum Num(const std::optional<int32_t>& v) { return v ? TNum(*v) : TNum{}; }
    static TNum Num(const std::optional<double>& v) { return v; }
    static std::string NumText(TNum v) {
        if (!v) return "NULL";
        char text[32];
        // %g keeps six significant digits, enough to print the constants drawn here exactly: 22.5
        // stays 22.5 and 7.0 becomes 7. Constants with more digits would make the text and the
        // model disagree.
        std::snprintf(text, sizeof text, "%g", *v);
        return text;
    }
    // NULL is written without quotes, as the keyword and not as a text of four letters. Quotes
    // inside a value are not doubled, so values must not contain one; the names and stores used
    // here do not.
    static std::string Quote(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "NULL"; }
    static std::string Upper(std::string s) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a signed char can hold.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

    // Numbers: a NULL equals only NULL; ordered only when both are values,
    // except that two NULLs satisfy >= and <=.
    static bool NumberHolds(int op, TNum a, TNum b) {
        if (op == 0 || op == 1) {
            const bool equal = (!a && !b) || (a && b && *a == *b);
            return op == 0 ? equal : !equal;
        }
        // Reached with at least one NULL. NULL <= NULL holds, while NULL < 5 and NULL >= 5 are
        // both false, so the two comparisons do not complement each other for a NULL.
        if (!a || !b) return !a && !b && (op == 3 || op == 5);
        switch (op) {
            case 2:
                return *a < *b;
            case 3:
                return *a <= *b;
            case 4:
                return *a > *b;
            default:
                return *a >= *b;
        }
    }
    // Texts: equality knows NULL; ordering reads NULL as the empty text.
    bool TextHolds(int op, const std::optional<std::string>& a, const std::optional<std::string>& b,
                   bool caseInsensitive) const {
        if (op == 0 || op == 1) {
            const bool equal = (!a && !b) || (a && b && Order(*a, *b, caseInsensitive) == 0);
            return op == 0 ? equal : !equal;
        }
        // A NULL and an empty text differ under = yet tie here: NULL = '' is false, but NULL <= ''
        // and NULL >= '' both hold.
        const int order = Order(a.value_or(""), b.value_or(""), caseInsensitive);
        switch (op) {
            case 2:
                return order < 0;
            case 3:
                return order <= 0;
            case 4:
                return order > 0;
            default:
                return order >= 0;
        }
    }
    int Order(const std::string& a, const std::string& b, bool caseInsensitive) const {
        if (caseInsensitive) return korvel::CompareTextOnLocale(locale_, Upper(a), Upper(b), false);
        return korvel::CompareTextOnLocale(locale_, a, b, false);
    }

    TModelFilter NumberCompare(const std::string& name, std::function<TNum(const TModelRow&)> read,
                               TNum value) {
        const int op = Pick(6);
        // A NULL constant is never put on the left; in that case the second draw is skipped as
        // well.
        const bool swapped = value && Chance(3);
        // Only the text is turned round; the answer keeps the original operator. With op 4 and
        // value 3, the text may be 3 < Qty while the model still tests Qty > 3.
        const std::string text = swapped ? NumText(value) + " " + kOps[kMirror[op]] + " " + name
                                         : name + " " + kOps[op] + " " + NumText(value);
        return {text, [op, read, value](const TModelRow& r) { return NumberHolds(op, read(r), value); }};
    }
    // Maps an operator to the one that means the same with its operands exchanged: < pairs with >
    // and <= with >=, while = and <> stay. This is not negation, which would pair < with >=.
    static constexpr int kMirror[] = {0, 1, 4, 5, 2, 3};

    TModelFilter TextCompare(const std::string& name, std::optional<std::string> TModelRow::*field,
                             bool upper) {
        const int op = Pick(6);
        std::optional<std::string> value;
        // Store is compared with one of the known stores, any other column with a random name.
        if (!Chance(1)) value = name == "Store" ? std::string(kStores[Pick(3)]) : RandomName();
        const std::string column = upper ? "UPPER(" + name + ")" : name;
        const std::string constant = upper ? "UPPER(" + Quote(value) + ")" : Quote(value);
        const TGoodsModel* self = this;
        return {column + " " + kOps[op] + " " + constant,
                [self, op, field, value, upper](const TModelRow& r) {
                    if (!upper) return self->TextHolds(op, r.*field, value, false);
                    // UPPER of NULL is NULL.
                    const auto up = [](const std::optional<std::string>& v) {
                        return v ? std::optional<std::string>(Upper(*v)) : std::nullopt;
                    };
                    // Both sides are already in upper case, so a case-sensitive comparison
                    // suffices: aB and Ab both become AB and are equal.
                    return self->TextHolds(op, up(r.*field), up(value), false);
                }};
    }

    bool StartsWith(const std::optional<std::string>& value, const std::string& prefix,
                    bool caseInsensitive) const {
        if (!value) return false;
        // The prefix length is passed as the limit, so only that many leading characters should
        // count: abC starts with ab.
        return korvel::CompareTextOnLocale(locale_, *value, prefix, caseInsensitive, prefix.size()) == 0;
    }

    TModelFilter PrefixLike(bool upper) {
        // Takes one or two letters. substr stops at the end of a one-letter name, so the prefix is
        // shorter then but never empty.
        const std::string prefix = RandomName().substr(0, 1 + Pick(2));
        const bool negated = Chance(4);
        const TGoodsModel* self = this;
        const std::string text =
            upper ? "UPPER(Name) " + std::string(negated ? "NOT " : "") + "LIKE UPPER('" + prefix + "%')"
                  : "Name " + std::string(negated ? "NOT " : "") + "LIKE '" + prefix + "%'";
        return {text, [self, prefix, upper, negated](const TModelRow& r) {
                    const std::optional<std::string> value =
                        upper && r.Name ? std::optional<std::string>(Upper(*r.Name)) : r.Name;
                    // A NULL starts with nothing: NOT LIKE holds for it.
                    const bool starts = self->StartsWith(value, upper ? Upper(prefix) : prefix, false);
                    return negated ? !starts : starts;
                }};
    }

    TModelFilter PartialEquals() {
        const std::string prefix = RandomName().substr(0, 1 + Pick(2));
        const bool negated = Chance(4);
        const TGoodsModel* self = this;
        // A trailing star in an = constant asks for a prefix match, so Name = 'ab*' accepts ab and
        // abC. The <> form is its exact opposite and therefore also holds for a NULL name.
        return {"Name " + std::string(negated ? "<>" : "=") + " '" + prefix + "*'",
                [self, prefix, negated](const TModelRow& r) {
                    const bool starts = self->StartsWith(r.Name, prefix, false);
                    return negated ? !starts : starts;
                }};
    }

    TModelFilter NumberList() {
        const bool negated = Chance(5);
        std::vector<TNum> items;
        const int count = 1 + Pick(4);
        for (int i = 0; i < count; ++i) items.push_back(RandomQty());
        std::string text = "Qty " + std::string(negated ? "NOT IN (" : "IN (");
        for (size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + NumText(items[i]);
        return {text + ")", [items, negated](const TModelRow& r) {
                    // IN is equality with at least one item, NULL included. For Qty NOT IN (3,
                    // NULL), a row with 5 passes and a row with NULL does not; standard SQL would
                    // pass neither. Repeated items change nothing.
                    const bool found = std::any_of(items.begin(), items.end(),
                                                   [&](TNum v) { return NumberHolds(0, Num(r.Qty), v); });
                    return negated ? !found : found;
                }};
    }

    TModelFilter NameList() {
        const bool negated = Chance(5);
        const bool upper = Chance(4);
        std::vector<std::optional<std::string>> items;
        const int count = 1 + Pick(3);
        for (int i = 0; i < count; ++i)
            items.push_back(Chance(1) ? std::nullopt : std::optional(RandomName()));
        std::string text = upper ? "UPPER(Name) " : "Name ";
        text += negated ? "NOT IN (" : "IN (";
        for (size_t i = 0; i < items.size(); ++i)
            text += (i ? ", " : "") + (upper ? "UPPER(" + Quote(items[i]) + ")" : Quote(items[i]));
        const TGoodsModel* self = this;
        return {text + ")", [self, items, negated, upper](const TModelRow& r) {
                    const auto up = [upper](const std::optional<std::string>& v) {
                        // UPPER is applied to the column and to each item alike, and a NULL passes
                        // through unchanged, so it can still equal a NULL in the list.
                        return upper && v ? std::optional<std::string>(Upper(*v)) : v;
                    };
                    const bool found = std::any_of(items.begin(), items.end(), [&](const auto& v) {
                        return self->TextHolds(0, up(r.Name), up(v), false);
                    });
                    return negated ? !found : found;
                }};
    }

    TModelFilter NumberBetween() {
        const bool negated = Chance(5);
        const bool price = Chance(5);
        TNum low = price ? RandomPrice() : RandomQty();
        TNum high = price ? RandomPrice() : RandomQty();
        // Reversed bounds are not always put in order, so empty ranges occur too: BETWEEN 8 AND 3
        // holds for no row and its NOT form for every row.
        if (low && high && *low > *high && Chance(10)) std::swap(low, high);
        const std::string column = price ? "Price" : "Qty";
        return {column + (negated ? " NOT BETWEEN " : " BETWEEN ") + NumText(low) + " AND " + NumText(high),
                [price, low, high, negated](const TModelRow& r) {
                    const TNum v = price ? Num(r.Price) : Num(r.Qty);
                    // Both bounds are inclusive. With one NULL bound no row is inside, so NOT
                    // BETWEEN holds for all; with two NULL bounds only a NULL value is inside.
                    const bool inside = NumberHolds(5, v, low) && NumberHolds(3, v, high);
                    return negated ? !inside : inside;
                }};
    }

    TModelFilter TextBetween() {
        const bool negated = Chance(5);
        std::optional<std::string> low = Chance(1) ? std::nullopt : std::optional(RandomName());
        std::optional<std::string> high = RandomName();
        const TGoodsModel* self = this;
        return {"Name" + std::string(negated ? " NOT BETWEEN " : " BETWEEN ") + Quote(low) + " AND " +
                    Quote(high),
                [self, low, high, negated](const TModelRow& r) {
                    // Ordering rules for texts apply, so a NULL low bound acts as the empty text
                    // and sets no lower limit. A NULL name is then inside as well. Bounds are used
                    // as drawn, even when low sorts after high.
                    const bool inside =
                        self->TextHolds(5, r.Name, low, false) && self->TextHolds(3, r.Name, high, false);
                    return negated ? !inside : inside;
                }};
    }

    TModelFilter NullTest() {
        const bool negated = Chance(7);
        switch (Pick(3)) {
            case 0:
                // One comparison covers both forms. For IS NULL, negated is false and a missing
                // value matches; for IS NOT NULL, negated is true and a present value matches.
                return {std::string("Qty IS ") + (negated ? "NOT " : "") + "NULL",
                        [negated](const TModelRow& r) { return r.Qty.has_value() == negated; }};
            case 1:
                return {std::string("Name IS ") + (negated ? "NOT " : "") + "NULL",
                        [negated](const TModelRow& r) { return r.Name.has_value() == negated; }};
            default:
                return {std::string("Price IS ") + (negated ? "NOT " : "") + "NULL",
                        [negated](const TModelRow& r) { return r.Price.has_value() == negated; }};
        }
    }

    TModelFilter NoteLike() {
        static const char kLetters[] = "abc";
        const std::string middle(1, kLetters[Pick(3)]);
        return {"Note LIKE '%" + middle + "%'", [middle](const TModelRow& r) {
                    // The search respects case and the letter drawn is always lower case, so a
                    // note ABC does not match '%a%'. A NULL note contains nothing and fails.
                    return r.Note.has_value() && r.Note->find(middle) != std::string::npos;
                }};
    }

    // Used for every text comparison in the model. It should be the locale the table was created
    // with, or the expected order may differ from the engine's.
    uint32_t locale_;
    // Only building rows and filters advances this; calling Holds draws nothing, so a filter can
    // be checked against any number of rows without changing what comes next.
    std::mt19937 random_;
};

}  // namespace testing_support
