#include "engine/components/transfer/delimited_cells.h"

#include "engine/expr/import_parser.h"
#include "engine/storage/core/engine_error.h"

namespace korvel::components {

void SplitDelimitedText(const std::string& text, char delimiter, std::string_view sourceName,
                        const std::function<void(std::string cell)>& cell,
                        const std::function<void()>& lineEnd) {
    TImportParser parser(nullptr);
    parser.SetDelimiter(delimiter);
    parser.SetErrorCode(kErrImport);
    parser.SetTableName(sourceName);
    parser.SetContext("import data");
    parser.SetText(text.c_str());
    bool valueSinceDelimiter = false;
    for (;;) {
        const uint8_t type = parser.NextValue();
        if (type == TImportParser::kEndOfText) {
            // The tokenizer stops at a zero byte; one before the text's end is refused.
            if (parser.ScanOffset() < text.size()) parser.ErrorInvalid();
            break;
        }
        if (type == '\n') {
            parser.NewLine();
            lineEnd();
            valueSinceDelimiter = false;
        } else if (type == static_cast<uint8_t>(delimiter)) {
            if (!valueSinceDelimiter) cell({});
            valueSinceDelimiter = false;
            // The next value, or an empty one when the line ends here.
            const size_t at = parser.ScanOffset();
            if (at >= text.size() || text[at] == '\n') cell({});
        } else {
            cell(parser.ValueText());
            valueSinceDelimiter = true;
        }
    }
}

}  // namespace korvel::components
