/*
 * Ties each list command to one fixed row holding the function it runs, its texts and its key, and
 * connects actions to those functions. The enumeration value is used directly as the array index,
 * so the rows must stand in the order of the enumeration, which is checked while compiling.
 * Binding looks the row up once and keeps just its function pointer, and a trigger then calls the
 * grid through the guard.
 */
#include "app/list/list_commands.h"

#include <QAction>
#include <array>

#include "app/list/list_grid.h"
#include "app/widgets/guarded_call.h"

namespace marketly {

namespace {

constexpr int kNoKey = 0;

// In the order of the enumeration, which ListCommandDesign indexes by.
constexpr std::array<TListCommandDesign, 12> kListCommands = {{
    {TListCommand::kSort, [](TListGrid& list) { list.SortCommand(); }, "Sort...", "Sort", "Sort Items",
     nullptr, kNoKey},
    {TListCommand::kFilter, [](TListGrid& list) { list.RunFilter(); }, "Filter...", "Filter", "Filter Items",
     nullptr, kNoKey},
    {TListCommand::kClearFilter, [](TListGrid& list) { list.ClearFilter(); }, "Clear Filter", nullptr,
     nullptr, "Clear Filter", kNoKey},
    {TListCommand::kFind, [](TListGrid& list) { list.Find(); }, "Find...", "Find", "Find", nullptr, kNoKey},
    {TListCommand::kHideColumns, [](TListGrid& list) { list.HideColumns(); }, "Hide Columns", nullptr,
     nullptr, "Hide Columns", kNoKey},
    {TListCommand::kDuplicate, [](TListGrid& list) { list.Duplicate(); }, "Duplicate", "Duplicate",
     "Duplicate Selected Items", nullptr, kNoKey},
    {TListCommand::kDelete, [](TListGrid& list) { list.DeleteSelected(); }, "Delete...", "Delete",
     "Delete Item(s)", "Delete Selected Item(s)", QKeyCombination(Qt::Key_Delete).toCombined()},
    {TListCommand::kSelectAll, [](TListGrid& list) { list.SelectAll(); }, "Select All", "Select All",
     "Select All Items", "Select All Items", (Qt::CTRL | Qt::Key_A).toCombined()},
    {TListCommand::kIncreaseQuantity, [](TListGrid& list) { list.StepQuantity(1); }, nullptr, nullptr,
     nullptr, "Increase Quantity", kNoKey},
    {TListCommand::kDecreaseQuantity, [](TListGrid& list) { list.StepQuantity(-1); }, nullptr, nullptr,
     nullptr, "Decrease Quantity", kNoKey},
    {TListCommand::kExport, [](TListGrid& list) { list.Export(); }, "&Export...", "Export", "Export", nullptr,
     kNoKey},
    {TListCommand::kPrint, [](TListGrid& list) { list.Print(); }, "&Print", "Print", "Print", nullptr,
     kNoKey},
}};

// Compares each row's command with its position: row 6 must hold kDelete. A row forgotten at the
// end fails too, since it would be zero-initialized and so read as kSort. A new enumerator needs
// the array's size raised along with its row.
constexpr bool InEnumerationOrder() {
    for (size_t i = 0; i < kListCommands.size(); ++i) {
        if (kListCommands[i].command != static_cast<TListCommand>(i)) return false;
    }
    return true;
}
static_assert(InEnumerationOrder(), "the table is indexed by the command");

}  // namespace

const TListCommandDesign& ListCommandDesign(TListCommand command) {
    return kListCommands[static_cast<size_t>(command)];
}

void BindListCommand(QAction& action, TListGrid& list, TListCommand command) {
    void (*run)(TListGrid&) = ListCommandDesign(command).run;
    // The list is the connection's context object, so Qt drops the connection when the list is
    // destroyed and the captured reference is not used after that.
    QObject::connect(&action, &QAction::triggered, &list,
                     [&list, run] { RunGuarded([&list, run] { run(list); }); });
}

}  // namespace marketly
