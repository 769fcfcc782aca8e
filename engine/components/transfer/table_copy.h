// Copying the records of a table into a table of another shape: the new,
// empty files of a changed table receive the records of the old one, each
// field by the field of the same name. The mapping of the fields:
//   - a plain string of another width is cut to the new width;
//   - a field of the same type, subtype and size is copied (BLOBs too);
//   - an auto-increment integer that became a plain integer keeps its numbers;
//   - a field of any other change, or without a namesake, leaves the new
//     record's value (its default, or null).
// Names are matched without regard to case, as the file layer matches them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvel {
class TDataCursor;
class TDataDirectory;
class TDataSession;
class TFieldDescriptorBlock;
}  // namespace korvel

namespace korvel::components {

class TKORVELEngine;

// How one field of the source reaches its namesake in the target.
enum class TFieldCopy { None, CutString, Same, AutoIncToInteger };

// The rule for a pair of fields of one name, as the header lists them.
TFieldCopy FieldCopyRule(const TFieldDescriptorBlock& from, const TFieldDescriptorBlock& to);

// One field of the source (its number in the source cursor) and the field
// of the target it is copied into.
struct TFieldPair {
    int32_t From;
    int32_t To;
    TFieldCopy Rule;
};

// The fields of the source that reach the target, in the source's order:
// each with the first target field of its name, left out when the rule
// for the two is None.
std::vector<TFieldPair> MapFieldsByName(const TDataCursor& source, const TDataCursor& target);

// Two data folders open as databases of a session of its own on the engine
// of the engine component, which must be active, for copies of tables of
// the one into tables of the other.
class TTableCopy {
public:
    // The folders end in "/"; the names are the databases' names, which the
    // engine's errors of their tables give.
    TTableCopy(TKORVELEngine& engine, const std::string& fromFolder, const std::string& fromName,
               const std::string& toFolder, const std::string& toName);
    // A database still open goes with the session, without an error.
    ~TTableCopy();
    TTableCopy(const TTableCopy&) = delete;
    TTableCopy& operator=(const TTableCopy&) = delete;

    // Empties the target table (opened exclusively) and copies every record
    // of the source table (read only) into it in the source's order, fields
    // mapped by MapFieldsByName, all in one transaction over the target:
    // a failure or a kill before the commit leaves the target as the
    // transaction found it, and the commit writes every file of the target
    // out. Calls `step` after every `recordsPerStep` records. Raises the
    // engine's error of either table.
    void Copy(const std::string& sourceTable, const std::string& targetTable,
              const std::function<void()>& step = {}, int recordsPerStep = 100);
    // Closes both databases; the engine's error of a failed close passes.
    // No copy may be made after it.
    void Close();

private:
    std::unique_ptr<TDataSession> session_;
    TDataDirectory* from_ = nullptr;
    TDataDirectory* to_ = nullptr;
};

}  // namespace korvel::components
