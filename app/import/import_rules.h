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

// The second grid: as many rows as the first and 10 columns. Data cells:
// a blank Size or Quantity becomes "1", a blank Price "0.00", a Size that is
// not a number or is 0 keeps only its digits and points ("16 oz" gives
// "16"); the others are copied. A header becomes the offered field name it
// matches without regard to case, trimmed, as it was written ("store" stays
// "store"); any other header, and the columns past the first grid's, "N/A".
// The headers of the first grid decide the rules, compared exactly.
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
// Returns false when a question was answered No.
bool CheckImportNumbers(TImportGrid& final, const std::vector<int>& rows,
                        const std::function<bool(const std::string& message)>& useZero);

// A number as the import reads it: in the regional settings' form or with a
// "." before the decimals; nothing when the text is none.
std::optional<double> ImportFloat(const std::string& text);
std::optional<platform::Currency> ImportCurrency(const std::string& text);

// Whether the name is one of the seven lookup tables' names, compared
// exactly.
bool IsLookupColumn(const std::string& name);

}  // namespace marketly
