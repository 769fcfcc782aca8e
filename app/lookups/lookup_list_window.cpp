/*
 * Shows one lookup table through a query and changes it through separate table components.
 * EditCurrent and DeleteMarked take their keys from the query's current or marked rows, and each
 * command leaves through a scope guard that reads the list again, also after an error. The button,
 * menu and double-click handlers run under RunGuarded, and so does the rereading inside each
 * guard. editWindow_ points at a local of the running command, so its guard has to clear it.
 */
#include "app/lookups/lookup_list_window.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/core/string_helpers.h"
#include "app/help/help_viewer.h"
#include "app/lookups/lookup_edit_window.h"
#include "app/lookups/pantry_components.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/prompter.h"
#include "platform/base/scope_exit.h"

namespace marketly {

using platform::Variant;

TLookupListWindow::TLookupListWindow(const TLookupMember& member, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      member_(member),
      query_(PantryQuery(member.ListSQL())) {
    const QString name = QString::fromLatin1(member.ListCaption);
    setWindowTitle(name);
    setObjectName(QStringLiteral("frm") + name);
    query_->SetName(std::string("qry") + member.ListCaption);
    // The key stays in the dataset though the grid does not show it: the commands find their rows
    // by it.
    AddStringField(*query_, member.KeyColumn, 8).SetVisible(false);
    if (member.Kind == TLookupKind::Size) {
        AddFloatField(*query_, member.NameColumn, member.NameWidth);
    } else {
        // A product name may hold 100 characters while the grid shows 30. The other text names use
        // one number for both, 20 and 20 for a unit.
        AddStringField(*query_, member.NameColumn,
                       member.Kind == TLookupKind::Product ? 100 : member.NameWidth, member.NameWidth);
    }
    if (member.HasTaxRate()) AddFloatField(*query_, "TaxRate", 10).SetDisplayLabel("Tax Rate");
    source_.SetDataSet(query_.get());

    auto* layout = new QVBoxLayout(this);
    auto* toolBar = new QToolBar(this);
    QAction* add = toolBar->addAction(QString::fromLatin1(member.AddButton));
    add->setObjectName(QStringLiteral("btnNew"));
    connect(add, &QAction::triggered, this, [this] { RunGuarded([this] { AddRow(); }); });
    layout->addWidget(toolBar);

    grid_ = new TDataGrid(&source_, this);
    grid_->setObjectName(QStringLiteral("grid") + name);
    UseHighlightColor(*grid_);
    grid_->setContextMenuPolicy(Qt::ActionsContextMenu);
    QAction* edit = new QAction(QString::fromLatin1(member.EditMenu), grid_);
    edit->setObjectName(QStringLiteral("mnuEdit"));
    connect(edit, &QAction::triggered, this, [this] { RunGuarded([this] { EditCurrent(); }); });
    QAction* remove = new QAction(QString::fromLatin1(member.DeleteMenu), grid_);
    remove->setObjectName(QStringLiteral("mnuDelete"));
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    // Del acts only while the grid or a child of it has the focus, so not from the Close button.
    remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(remove, &QAction::triggered, this, [this] { RunGuarded([this] { DeleteMarked(); }); });
    grid_->addAction(edit);
    grid_->addAction(remove);
    connect(grid_, &QAbstractItemView::doubleClicked, this,
            [this] { RunGuarded([this] { EditCurrent(); }); });
    layout->addWidget(grid_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    resize(420, 360);
    InstallHelpKey(this, kHelpLookupLists);
}

TLookupListWindow::~TLookupListWindow() {
    // The grid is a child widget and is deleted after this body, so it is detached before the
    // query closes.
    source_.SetDataSet(nullptr);
    query_->Close();
}

void TLookupListWindow::OpenList(const Variant& key) {
    query_->Open();
    if (!key.IsClear()) query_->Locate(member_.KeyColumn, key, {});
}

// Runs the SQL again, which sorts the rows anew and loses the position; a caller that wants its
// row back locates it afterwards.
void TLookupListWindow::Reopen() {
    query_->Close();
    query_->Open();
}

void TLookupListWindow::AddRow() {
    // Declared before the guard and so destroyed after it: the guard still finds the window and
    // its table alive.
    TLookupEditWindow window(member_, this);
    editWindow_ = &window;
    // The list is read again also when the command fails, and shows its first row.
    platform::TOnExit done([this] {
        editWindow_ = nullptr;
        RunGuarded([this] { Reopen(); });
    });
    // This also opens the table, so an error here skips the dialog and goes straight to the guard.
    window.InsertRow();
    if (window.exec() == QDialog::Accepted) {
        window.Table().Post();
    } else {
        window.Table().Cancel();
    }
}

void TLookupListWindow::EditCurrent() {
    if (!query_->Active() || query_->IsEmpty()) return;
    TLookupEditWindow window(member_, this);
    editWindow_ = &window;
    // Copied out now because the guard needs it after Reopen has lost the position.
    Variant key = query_->FieldByName(member_.KeyColumn).Value();
    platform::TOnExit done([&] {
        editWindow_ = nullptr;
        RunGuarded([&] {
            // Where the edit window's table has opened, its current row gives the key; otherwise
            // the key read from the list stands.
            if (window.Table().Active()) key = window.Key();
            Reopen();
            // A changed name can move the row within the sorted list, so it is found by key and
            // not by its old position.
            query_->Locate(member_.KeyColumn, key, {});
        });
    });
    // False when no row has the key any more, for instance because it was deleted after the list
    // was read. No dialog appears, but the guard still brings the list up to date.
    if (!window.EditRow(key)) return;
    if (window.exec() == QDialog::Accepted) {
        window.Table().Post();
    } else {
        window.Table().Cancel();
    }
}

// Runs one count per table and adds them up. Both tables call the reference by the lookup table's
// own key column, so one condition serves both: two store keys give StoreID IN (first, second),
// and 3 rows in SHOP with 2 in ITEMS return 5.
int TLookupListWindow::CountUsers(const std::vector<std::string>& keys) {
    // Without keys the condition would read IN (), which standard SQL does not allow.
    if (keys.empty()) return 0;
    std::string list;
    for (const std::string& key : keys) {
        if (!list.empty()) list += ", ";
        list += QuotedSql(key);
    }
    int users = 0;
    for (const char* table : {"SHOP", "ITEMS"}) {
        auto count = PantryQuery(std::string("SELECT COUNT(*) AS Users FROM ") + table + " WHERE " +
                                 member_.KeyColumn + " IN (" + list + ")");
        count->Open();
        users += count->FieldByName("Users").AsInteger();
        count->Close();
    }
    return users;
}

void TLookupListWindow::DeleteMarked() {
    if (!query_->Active() || query_->IsEmpty()) return;
    // The keys of the marked rows, in the order they were marked.
    std::vector<std::string> keys;
    {
        // The walk over the marked rows moves the query's cursor, which the grid would otherwise
        // follow. The guard switches the controls on again at the end of the block, also on an
        // error, and so before the question appears.
        query_->DisableControls();
        platform::TOnExit enable([this] { query_->EnableControls(); });
        const platform::TBookmark back = query_->GetBookmark();
        // Keys are collected instead of bookmarks, because the deleting is done by another
        // component that knows nothing of the query's bookmarks.
        for (const platform::TBookmark& mark : grid_->SelectedBookmarks()) {
            query_->GotoBookmark(mark);
            keys.push_back(query_->FieldByName(member_.KeyColumn).AsString());
        }
        query_->GotoBookmark(back);
    }
    QString question = QString::fromLatin1(member_.DeleteQuestion);
    // Counted before asking, so the user answers knowing the effect. With 1 user the singular
    // sentence is added, with 4 the plural one, with 0 none.
    if (const int users = CountUsers(keys); users > 0) {
        question +=
            (users == 1
                 ? QStringLiteral("\n%1 list entry or catalogue item uses them and will show no %2.")
                 : QStringLiteral("\n%1 list entries or catalogue items use them and will show no %2."))
                .arg(users)
                .arg(QString::fromLatin1(member_.NameColumn));
    }
    if (Prompter().Question(this, question) != TPrompter::TAnswer::Yes) return;

    auto table = PantryTable(member_.TableName);
    // Disabled until the guard runs, so the user can start no other command from this window
    // during the deletes.
    setEnabled(false);
    platform::TOnExit done([&] {
        setEnabled(true);
        // This component lets go of the table before the list is read again.
        table.reset();
        RunGuarded([this] {
            Reopen();
            // The marks belong to the previous reading and may name rows that are gone.
            grid_->ClearSelection();
        });
    });
    table->Open();
    for (const std::string& key : keys) {
        // Each key is located and deleted by itself, and a key no row has any more is passed over.
        // An error at the third key ends the loop with the first two already handled; the guard
        // then shows what is left.
        if (table->Locate(member_.KeyColumn, Variant(key), {})) table->Delete();
    }
}

}  // namespace marketly
