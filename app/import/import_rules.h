// What the import wizard does with its grids between its pages, without its
// widgets: the second grid built from the first, and the checks of Finish.
// The second grid has kFinalColumns columns; row 0 names per column one of
// kImportFieldNames or kNotImported.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/import/import_grid.h"
#include "platform/data/currency.h"

namespace marketly {

// The fields a column can be imported into, in the order the lists show
// them (sorted), and the name of a column that is not imported.
const std::vector<std::string>& ImportFieldNames();
inline constexpr const char* kNotImported = "N/A";
inline constexpr int kFinalColumns = 10;

extern const char* const kTooManyColumnsMessage;
extern const char* const kDuplicateColumnsMessage;
extern const char* const kGoingBackMessage;

// The field a column title names: an offered field name matched without
// regard to case, trimmed, as it was written ("store" stays "store"); or the
// field of a title the list's export writes in other words ("Qty" is
// Quantity). Nothing for any other title, "N/A" included.
std::optional<std::string> FieldOfTitle(const std::string& title);

// The columns of the first grid that the second takes, in order: all of
// them up to 10; in a wider grid, all but those the list's export writes for
// a value the program computes (its "Total"), so that an exported list of
// all eleven fields is read back whole.
std::vector<int> TakenColumns(const TImportGrid& import);

// Whether the second page refuses to go on with kTooManyColumnsMessage: the
// columns taken are more than 10 and not each of them names a field of its
// own.
bool HasTooManyColumns(const TImportGrid& import);

// The second grid: as many rows as the first and a column per column taken
// (TakenColumns), at least 10. Data cells: a blank Size or Quantity becomes
// "1", a blank Price "0.00", a Size that is not a number or is 0 keeps only
// its digits and points ("16 oz" gives "16"); the others are copied. A
// header becomes the field its title names (FieldOfTitle); any other
// header, and the columns past the first grid's, "N/A". The rules go by the
// field names exactly: a "Qty" column is a Quantity column, a "size" column
// none.
TImportGrid BuildFinalGrid(const TImportGrid& import);

// Whether two columns other than "N/A" have the same name, compared without
// regard to case.
bool HasDuplicateColumns(const TImportGrid& final);

// Checks the number columns ("Size", "Price", "Per Unit", "Discount", named
// exactly) in column order and, in each, the given rows in order: a cell
// that does not read as a number (a float for Size, an amount for the
// others) is put to `useZero` with the message "The Price of <text> cannot
// be converted to a number.  Click Yes to use 0 and Continue or No to
// correct."; true (Yes) writes "0" into the cell, false ends the check.
// A blank cell is not asked about (the import writes it as 0, and Per Unit
// is computed again from Price and Size). Returns false when a question was
// answered No.
bool CheckImportNumbers(TImportGrid& final, const std::vector<int>& rows,
                        const std::function<bool(const std::string& message)>& useZero);

// A number as the import reads it: in the regional settings' form or with a
// "." before the decimals; nothing when the text is none.
std::optional<double> ImportFloat(const std::string& text);
// An amount as the import reads it: as ImportFloat, or in the form the
// program shows amounts in the regional settings (what the list's export
// writes): the currency sign before or after the number, with or without a
// blank, thousands separators between groups of three digits, a minus sign
// or parentheses for a negative amount ("$1,234.50", "($9.69)", "-9,69 €").
std::optional<platform::Currency> ImportCurrency(const std::string& text);

// Whether the name is one of the seven lookup tables' names, compared
// exactly.
bool IsLookupColumn(const std::string& name);

}  // namespace marketly
