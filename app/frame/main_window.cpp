#include "app/frame/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/catalogue/list_query.h"
#include "app/core/ini_plus.h"
#include "app/core/run_values.h"
#include "app/core/sort_order.h"
#include "app/core/totals.h"
#include "app/data/pantry_database.h"
#include "app/data/trip_data.h"
#include "app/dialogs/hide_columns_dialog.h"
#include "app/frame/main_window_images.h"
#include "app/help/help_contexts.h"
#include "app/help/help_viewer.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/keypad_steps.h"
#include "app/widgets/qt_data_link.h"
#include "app/widgets/title_images.h"
#include "platform/base/scope_exit.h"
#include "platform/data/date_time.h"
#include "platform/data/field_classes.h"
#include "platform/text/cp1252.h"

namespace marketly {

using korvel::components::TKORVELQuery;
using korvel::components::TKORVELTable;

namespace {

QString FromCp1252(const std::string& text) {
    return QString::fromStdU16String(platform::Cp1252ToUtf16(text));
}

QFont ToQFont(const TFontSpec& spec) {
    QFont font(QString::fromStdString(spec.name), spec.size);
    font.setBold(spec.bold);
    font.setItalic(spec.italic);
    font.setUnderline(spec.underline);
    font.setStrikeOut(spec.strikeOut);
    return font;
}

constexpr int kHeaderSectionWidth = 175;

// The list's SQL as designed, one clause a line; the filter's conditions go
// before the last line, the ORDER BY line, which sorts replace.
constexpr const char* kShopSql =
    "SELECT *\n"
    "FROM SHOP LEFT OUTER JOIN STORE ON (SHOP.StoreID = STORE.StoreID)\n"
    "LEFT OUTER JOIN AISLE ON (SHOP.AisleID = AISLE.AisleID)\n"
    "LEFT OUTER JOIN PRODUCT ON (SHOP.ProductID = PRODUCT.ProductID)\n"
    "LEFT OUTER JOIN CATEGORY ON (SHOP.CategoryID = CATEGORY.CategoryID)\n"
    "LEFT OUTER JOIN BRAND ON (SHOP.BrandID = BRAND.BrandID)\n"
    "LEFT OUTER JOIN SIZE ON (SHOP.SizeID = SIZE.SizeID)\n"
    "LEFT OUTER JOIN UNIT ON (SHOP.UnitID = UNIT.UnitID)\n"
    "WHERE SHOP.TripID =:TripID\n"
    "ORDER BY Store ASC, Aisle ASC, Category ASC, Product ASC, Brand ASC, Size ASC, Unit ASC, Price ASC, "
    "Per ASC, Discount ASC";

template <typename F>
F& AddField(platform::TDataSet& data, const char* name, int displayWidth, int size = 0,
            const char* label = nullptr, platform::TFieldKind kind = platform::TFieldKind::fkData) {
    F& field = data.CreateField<F>(name, kind);
    if (size > 0) field.SetSize(size);
    if (displayWidth > 0) {
        field.SetDisplayWidth(displayWidth);
    } else {
        field.SetVisible(false);
    }
    if (label != nullptr) field.SetDisplayLabel(label);
    return field;
}

std::optional<platform::Currency> MoneyOf(const platform::TField& field) {
    if (field.IsNull()) return std::nullopt;
    return field.AsCurrency();
}

}  // namespace

const std::array<const char*, 7> TMainWindow::kLookupLists = {"Stores", "Aisles", "Categories", "Products",
                                                              "Brands", "Sizes",  "Units"};

TMainWindow::TMainWindow(TPantryDatabase& pantry, const TAppPaths& paths, QWidget* parent)
    : QMainWindow(parent), pantry_(pantry), paths_(paths) {
    setWindowTitle(QStringLiteral("Marketly"));
    resize(800, 600);
    BuildComponents();
    BuildCentre();
    BuildMenus();
    BuildToolBar();
    WireListCommands();
    InstallHelpKey(this, kHelpMainWindow);
    ConnectEditingCommands();
    ConnectDialogCommands();
    FormCreate();
    ConnectImport();
    ConnectTransfer();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TMainWindow::~TMainWindow() {
    // The grid follows the list through a data link: it goes before the
    // datasets, which close before the database they use.
    delete grid_;
    grid_ = nullptr;
    qryShop_.Close();
    tblTrip_.Close();
}

void TMainWindow::BuildComponents() {
    using namespace platform;
    tblTrip_.SetName("tblTrip");
    tblTrip_.SetDatabaseName("Pantry");
    tblTrip_.SetTableName("trip");
    dsTrip_.SetDataSet(&tblTrip_);

    qryShop_.SetName("qryShop");
    qryShop_.SetDatabaseName("Pantry");
    qryShop_.SetSQL(kShopSql);
    qryShop_.SetDataSource(&dsTrip_);
    // The list's columns in the order shown, display widths in characters;
    // the keys and the tax rate are there for the commands, not shown.
    AddField<TStringField>(qryShop_, "Store", 14, 30);
    AddField<TStringField>(qryShop_, "Aisle", 10, 30);
    AddField<TStringField>(qryShop_, "Category", 12, 30);
    AddField<TStringField>(qryShop_, "Product", 14, 100);
    AddField<TStringField>(qryShop_, "Brand", 14, 30);
    AddField<TFloatField>(qryShop_, "Size", 5);
    AddField<TStringField>(qryShop_, "Unit", 10, 20);
    AddField<TCurrencyField>(qryShop_, "Price", 7);
    AddField<TCurrencyField>(qryShop_, "Per", 7, 0, "Per Unit");
    AddField<TCurrencyField>(qryShop_, "Discount", 7);
    AddField<TIntegerField>(qryShop_, "Quantity", 10, 0, "Qty");
    AddField<TCurrencyField>(qryShop_, "Total", 10, 0, nullptr, TFieldKind::fkCalculated);
    AddField<TFloatField>(qryShop_, "TaxRate", 0);
    for (const char* key : {"ShopID", "TripID", "AisleID", "CategoryID", "StoreID", "SizeID", "UnitID",
                            "BrandID", "ProductID"}) {
        AddField<TStringField>(qryShop_, key, 0, 8);
    }
    qryShop_.AfterOpen = [this](TDataSet&) { ShowTripTotals(); };
    qryShop_.OnCalcFields = [this](TDataSet& data) { RowTotal(data); };
    dsShop_.SetDataSet(&qryShop_);
}

void TMainWindow::BuildCentre() {
    QWidget* centre = new QWidget(this);
    QVBoxLayout* layout = new QVBoxLayout(centre);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    grid_ = new TDataGrid(&dsShop_, centre);
    grid_->setObjectName(QStringLiteral("gridShop"));
    grid_->setWordWrap(true);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(grid_, 1);
    // The keypad's plus and minus change the current entry's quantity wherever the focus is.
    new TKeypadSteps(*this, [this](int step) { RunGuarded([this, step] { ChangeQuantity(step); }); });

    // The trip totals, five centred sections along the bottom.
    QWidget* header = new QWidget(centre);
    header->setObjectName(QStringLiteral("HeaderControl1"));
    // The sections keep their width and are cut at the window's edge; they
    // do not hold the window wider than it is set.
    header->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QHBoxLayout* sections = new QHBoxLayout(header);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(0);
    for (QLabel*& section : header_) {
        section = new QLabel(header);
        section->setFrameStyle(QFrame::Panel | QFrame::Raised);
        section->setAlignment(Qt::AlignCenter);
        section->setFixedWidth(kHeaderSectionWidth);
        sections->addWidget(section);
    }
    sections->addStretch(1);
    layout->addWidget(header);
    setCentralWidget(centre);

    hintPanel_ = new QLabel(this);
    hintPanel_->setObjectName(QStringLiteral("hintPanel"));
    statusBar()->addWidget(hintPanel_, 1);
}

namespace {

// A command of the window: its object name, text, status-bar hint and shortcut.
QAction* NewCommand(QWidget* owner, const char* objectName, const QString& text, const QString& hint = {},
                    const QKeySequence& shortcut = {}) {
    QAction* action = new QAction(text, owner);
    action->setObjectName(QString::fromLatin1(objectName));
    if (!hint.isEmpty()) action->setStatusTip(hint);
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    owner->addAction(action);
    return action;
}

// The same command in a second place with its own text (pop-up entries);
// triggering it triggers the command.
QAction* AliasOf(QAction* command, QMenu* menu, const QString& text, const QKeySequence& shortcut = {}) {
    QAction* alias = menu->addAction(text);
    alias->setObjectName(command->objectName() + QStringLiteral("Popup"));
    if (!shortcut.isEmpty()) {
        // Shown in the menu; the key itself belongs to the command, so that
        // one key never has two owners in the window.
        alias->setShortcut(shortcut);
        alias->setShortcutContext(Qt::WidgetShortcut);
    }
    alias->setStatusTip(command->statusTip());
    QObject::connect(alias, &QAction::triggered, command, &QAction::trigger);
    QObject::connect(command, &QAction::enabledChanged, alias, &QAction::setEnabled);
    alias->setEnabled(command->isEnabled());
    return alias;
}

}  // namespace

QAction* TMainWindow::Command(const char* objectName) const {
    return findChild<QAction*>(QString::fromLatin1(objectName), Qt::FindDirectChildrenOnly);
}

void TMainWindow::BuildMenus() {
    // Commands whose windows other parts of the program bring start
    // disabled; they enable them when they connect them.
    const auto others = [this](const char* name, const QString& text, const QString& hint = {},
                               const QKeySequence& shortcut = {}) {
        QAction* action = NewCommand(this, name, text, hint, shortcut);
        action->setEnabled(false);
        return action;
    };
    others("actNewTrip", QStringLiteral("&New Trip..."), QStringLiteral("New Trip"));
    others("actOpenTrip", QStringLiteral("&Open Trip..."), QStringLiteral("Open Trip"));
    others("actBackup", QStringLiteral("&Back Up Database..."));
    others("actRestore", QStringLiteral("&Restore Database..."));
    others("actCatalogue", QStringLiteral("Select..."), QStringLiteral("Select Items from Database"));
    others("actSort", QStringLiteral("Sort..."), QStringLiteral("Sort Items"));
    others("actDuplicateEntry", QStringLiteral("Duplicate"), QStringLiteral("Duplicate Selected Items"));
    others("actImport", QStringLiteral("Import..."), QStringLiteral("Import"));
    others("actHideColumns", QStringLiteral("Hide Columns"));
    others("actEditEntry", QStringLiteral("Edit"));
    others("actAbout", QStringLiteral("&About"));

    NewCommand(this, "actPrint", QStringLiteral("&Print"), QStringLiteral("Print"));
    NewCommand(this, "actExport", QStringLiteral("&Export..."));
    NewCommand(this, "actExit", QStringLiteral("E&xit"), {}, QKeySequence(Qt::CTRL | Qt::Key_Q));
    NewCommand(this, "actFind", QStringLiteral("Find..."), QStringLiteral("Find"));
    NewCommand(this, "actFilter", QStringLiteral("Filter..."), QStringLiteral("Filter Items"));
    NewCommand(this, "actSelectAll", QStringLiteral("Select All"), {}, QKeySequence(Qt::CTRL | Qt::Key_A));
    NewCommand(this, "actDelete", QStringLiteral("Delete..."), QStringLiteral("Delete Item(s)"),
               QKeySequence(Qt::Key_Delete));
    NewCommand(this, "actCalculator", QStringLiteral("Calculator"), QStringLiteral("Open Calculator"));
    NewCommand(this, "actClearFilter", QStringLiteral("Clear Filter"));
    NewCommand(this, "actHelp", QStringLiteral("&Contents"), QStringLiteral("Help"));
    NewCommand(this, "actCheckUpdate", QStringLiteral("Check for &Update"));
    NewCommand(this, "actTitleFont", QStringLiteral("Title Font"));
    NewCommand(this, "actFont", QStringLiteral("Font"));
    NewCommand(this, "actSelectedColor", QStringLiteral("Selected Color"));
    NewCommand(this, "actAddToCatalogue", QStringLiteral("Add to Items Database"));
    NewCommand(this, "actIncreaseQuantity", QStringLiteral("Increase Quantity"));
    NewCommand(this, "actDecreaseQuantity", QStringLiteral("Decrease Quantity"));

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(Command("actNewTrip"));
    file->addAction(Command("actOpenTrip"));
    file->addSeparator();
    file->addAction(Command("actPrint"));
    file->addSeparator();
    file->addAction(Command("actExport"));
    file->addSeparator();
    file->addAction(Command("actBackup"));
    file->addAction(Command("actRestore"));
    file->addSeparator();
    file->addAction(Command("actExit"));

    QMenu* commands = menuBar()->addMenu(QStringLiteral("&Commands"));
    for (const char* name :
         {"actFind", "actCatalogue", "actSort", "actFilter", "actDuplicateEntry", "actImport", "actSelectAll",
          "actDelete", "actCalculator", "actClearFilter", "actHideColumns"}) {
        commands->addAction(Command(name));
    }

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(Command("actHelp"));
    help->addSeparator();
    help->addAction(Command("actCheckUpdate"));
    help->addSeparator();
    help->addAction(Command("actAbout"));

    // The grid's pop-up menu.
    QMenu* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("PopupMenu1"));
    popup->addAction(Command("actTitleFont"));
    popup->addAction(Command("actFont"));
    popup->addAction(Command("actSelectedColor"));
    popup->addSeparator();
    popup->addAction(Command("actEditEntry"));
    popup->addAction(Command("actAddToCatalogue"));
    AliasOf(Command("actDelete"), popup, QStringLiteral("Delete Selected Item(s)"),
            QKeySequence(Qt::Key_Delete));
    AliasOf(Command("actSelectAll"), popup, QStringLiteral("Select All Items"),
            QKeySequence(Qt::CTRL | Qt::Key_A));
    popup->addAction(Command("actIncreaseQuantity"));
    popup->addAction(Command("actDecreaseQuantity"));
    AliasOf(Command("actClearFilter"), popup, QStringLiteral("Clear Filter"));
    AliasOf(Command("actHideColumns"), popup, QStringLiteral("Hide Columns"));
    connect(grid_, &QWidget::customContextMenuRequested, this,
            [this, popup](const QPoint& at) { popup->popup(grid_->viewport()->mapToGlobal(at)); });
}

void TMainWindow::BuildToolBar() {
    QToolBar* bar = addToolBar(QStringLiteral("AdvToolBar1"));
    bar->setObjectName(QStringLiteral("AdvToolBar1"));
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setMovable(false);
    // A button of a command: the button's caption where it differs from the
    // menu's text, the command's hint as tooltip and status-bar hint.
    const auto button = [&](const char* name, const char* caption, const char* hint) {
        QAction* command = Command(name);
        QToolButton* tool = new QToolButton(bar);
        tool->setObjectName(QString::fromLatin1(name).replace(0, 3, QStringLiteral("btn")));
        tool->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        tool->setDefaultAction(command);
        tool->setText(QString::fromLatin1(caption));
        tool->setToolTip(QString::fromLatin1(hint));
        tool->setStatusTip(QString::fromLatin1(hint));
        // The default action sets the text back whenever the command changes.
        connect(command, &QAction::changed, tool, [tool, caption, hint] {
            tool->setText(QString::fromLatin1(caption));
            tool->setToolTip(QString::fromLatin1(hint));
        });
        bar->addWidget(tool);
        return tool;
    };
    button("actNewTrip", "New Trip", "New Trip");
    button("actOpenTrip", "Open Trip", "Open Trip");
    button("actPrint", "Print", "Print");
    button("actCatalogue", "Select", "Select Items from Database");
    button("actSort", "Sort", "Sort Items");
    filterButton_ = button("actFilter", "Filter", "Filter Items");
    button("actDelete", "Delete", "Delete Item(s)");

    // The Edit button opens the lookup list whose entry its menu checks.
    QMenu* lookupMenu = new QMenu(this);
    lookupMenu->setObjectName(QStringLiteral("mnuEdit"));
    lookupLists_ = new QActionGroup(this);
    lookupLists_->setExclusive(true);
    for (const char* list : kLookupLists) {
        QAction* entry = lookupMenu->addAction(QString::fromLatin1(list));
        entry->setObjectName(QStringLiteral("mnu") + QString::fromLatin1(list));
        entry->setCheckable(true);
        lookupLists_->addAction(entry);
        // Choosing an entry names the button after it.
        connect(entry, &QAction::triggered, this, [this, entry] { editButton_->setText(entry->text()); });
    }
    lookupLists_->actions().constFirst()->setChecked(true);
    editButton_ = new QToolButton(bar);
    editButton_->setObjectName(QStringLiteral("btnEdit"));
    editButton_->setText(QStringLiteral("Edit"));
    editButton_->setStatusTip(QStringLiteral("Edit Lookup"));
    editButton_->setToolTip(QStringLiteral("Edit Lookup"));
    editButton_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    editButton_->setPopupMode(QToolButton::MenuButtonPopup);
    editButton_->setMenu(lookupMenu);
    bar->addWidget(editButton_);

    button("actDuplicateEntry", "Duplicate", "Duplicate Selected Items");
    button("actFind", "Find", "Find");
    button("actHelp", "Help", "Help");
    button("actCalculator", "Calculator", "Open Calculator");
    button("actImport", "Import", "Import");
    for (QAction* command : actions()) command->setIcon(CommandIcon(command->objectName()));
    Command("actFilter")->setIcon(FilterIcon(false));
    editButton_->setIcon(CommandIcon(editButton_->objectName()));
}

bool TMainWindow::event(QEvent* event) {
    // The hint panel shows two blanks and the long hint of what the mouse is over.
    if (event->type() == QEvent::StatusTip) {
        hintPanel_->setText(QStringLiteral("  ") + static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

// ---- Creation and close

void TMainWindow::FormCreate() {
    // The settings are read whatever becomes of the database, so that the
    // close writes back what the user had, not the window's design values.
    RunGuarded([this] { pantry_.Connect(paths_); });
    RunGuarded([this] { ReadSettings(); });
    RunGuarded([this] { OpenTripAndList(); });
    RunGuarded([this] {
        platform::TIniFile ini(paths_.SettingsFile);
        grid_->RestoreLayout(ini, "Grid Shop");
    });
}

void TMainWindow::ReadSettings() {
    TIniPlus ini(paths_.SettingsFile);
    resize(ini.ReadInteger("Main", "Width", 800), ini.ReadInteger("Main", "Height", 600));
    RunValues().HighlightColor = ini.ReadInteger("Main", "Color", kDefaultHighlightColor);
    ApplyHighlightColor();
    ini.ReadFont("Main", "TitleFont", titleFont_);
    ini.ReadFont("Main", "Font", font_);
    ApplyGridFonts();
    RunValues().ItemsFilter = ini.ReadString("Items", "Filter", "");
    RunValues().ShopSort = ini.ReadString("Shop", "Sort", DefaultSortString());
    const QString menu = FromCp1252(ini.ReadString("Edit", "Menu", "Stores"));
    for (QAction* entry : lookupLists_->actions()) {
        if (entry->text() != menu) continue;
        entry->setChecked(true);
        editButton_->setText(menu);
    }
    for (const char* column : THideColumnsDialog::kFields) {
        SetColumnHidden(column, ini.ReadBool("Hide Shop", column, false));
    }
}

void TMainWindow::OpenTripAndList() {
    tblTrip_.Open();
    // The default trip, else the table's first.
    tblTrip_.Locate("TripDefault", platform::Variant(true), {});
    UpdateCaption();
    // The list opens once, in the stored sort order; an order the engine
    // refuses leaves it closed with the error shown, and a title click or
    // the sort dialog opens it again.
    const std::string orderBy = SortOrderByLine(RunValues().ShopSort);
    qryShop_.SetSQL(ShopSql(orderBy.empty() ? OrderByLine() : orderBy));
    OpenList();
    UpdateTitleImages();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    RunGuarded([this] { FormClose(); });
    HelpViewer().CloseAll();
    event->accept();
}

void TMainWindow::FormClose() {
    // Each step runs even when the one before failed: a settings file that
    // cannot be written does not keep the default trip from being marked.
    RunGuarded([this] { WriteSettings(); });
    const std::optional<std::string> tripId = CurrentTripId();
    if (!tripId) return;
    qryShop_.Close();
    tblTrip_.Close();
    MarkDefaultTrip(pantry_.Database(), *tripId);
}

void TMainWindow::WriteSettings() {
    {
        // The grid's layout goes first, so that the keys of hidden columns
        // deleted below stay deleted.
        platform::TIniFile ini(paths_.SettingsFile);
        if (qryShop_.Active()) grid_->SaveLayout(ini, "Grid Shop");
    }
    TIniPlus ini(paths_.SettingsFile);
    ini.WriteInteger("Main", "Height", height());
    ini.WriteInteger("Main", "Width", width());
    ini.WriteInteger("Main", "Color", RunValues().HighlightColor);
    ini.WriteFont("Main", "TitleFont", titleFont_);
    ini.WriteFont("Main", "Font", font_);
    ini.WriteString("Shop", "Sort", RunValues().ShopSort);
    const QString menu = CheckedLookupList();
    if (!menu.isEmpty()) ini.WriteString("Edit", "Menu", platform::Utf16ToCp1252(menu.toStdU16String()));
    // A hidden column keeps no saved layout, so that it comes back in the
    // grid's design place when it is shown again.
    for (const char* column : THideColumnsDialog::kFields) {
        if (ColumnHidden(column)) ini.DeleteKey("Grid Shop", column);
    }
}

// ---- The trip and its list

std::string TMainWindow::ShopSql(const std::string& orderByLine, const TListFilter& filter) const {
    return FilteredSQL(kShopSql, orderByLine, FilterSql(filter, FilterFields("SHOP")));
}

std::string TMainWindow::ShopSql(const std::string& orderByLine) const {
    return ShopSql(orderByLine, filter_);
}

std::string TMainWindow::OrderByLine() const { return LastLine(qryShop_.SQL()); }

void TMainWindow::ApplyShopSort(const std::string& sortString) {
    const std::string line = SortOrderByLine(sortString);
    if (line.empty()) return;
    qryShop_.Close();
    qryShop_.SetSQL(ShopSql(line));
    // The title images follow the sort also when the engine refuses it.
    platform::TOnExit images([this] { UpdateTitleImages(); });
    OpenList();
}

void TMainWindow::ReopenList(const std::optional<std::string>& shopId) {
    qryShop_.Close();
    OpenList();
    if (shopId) LocateEntry(*shopId);
}

void TMainWindow::OpenList() {
    if (!qryShop_.Prepared()) qryShop_.Prepare();
    qryShop_.Open();
}

bool TMainWindow::LocateEntry(const std::string& shopId) {
    if (!qryShop_.Active()) return false;
    return qryShop_.Locate("ShopID", platform::Variant(shopId), {});
}

std::optional<std::string> TMainWindow::CurrentTripId() {
    if (!tblTrip_.Active() || tblTrip_.IsEmpty()) return std::nullopt;
    const platform::TField& field = tblTrip_.FieldByName("TripID");
    if (field.IsNull()) return std::nullopt;
    return field.AsString();
}

std::optional<std::string> TMainWindow::CurrentShopId() {
    if (!qryShop_.Active() || qryShop_.IsEmpty()) return std::nullopt;
    const platform::TField& field = qryShop_.FieldByName("ShopID");
    if (field.IsNull()) return std::nullopt;
    return field.AsString();
}

void TMainWindow::ReloadList() {
    const std::optional<std::string> tripId = CurrentTripId();
    const std::optional<std::string> shopId = CurrentShopId();
    // The list closes first, so that it opens once, on the trip found again.
    qryShop_.Close();
    {
        platform::TOnExit caption([this] { UpdateCaption(); });
        tblTrip_.Close();
        tblTrip_.Open();
        if (tripId) tblTrip_.Locate("TripID", platform::Variant(*tripId), {});
    }
    ReopenList(shopId);
}

void TMainWindow::ShowTrip(const std::string& tripId) {
    const std::optional<std::string> previous = CurrentTripId();
    ReopenTrips([this, &tripId, &previous] {
        if (!tblTrip_.Locate("TripID", platform::Variant(tripId), {}) && previous) {
            tblTrip_.Locate("TripID", platform::Variant(*previous), {});
        }
    });
}

void TMainWindow::ShowFirstTrip() {
    // A freshly opened table stands on its first row.
    ReopenTrips([] {});
}

void TMainWindow::ReopenTrips(const std::function<void()>& position) {
    qryShop_.Close();
    {
        // Reopened, the table also holds a trip made since it was opened.
        // The caption names the trip the table ends on, also when the
        // positioning fails.
        platform::TOnExit caption([this] { UpdateCaption(); });
        tblTrip_.Close();
        tblTrip_.Open();
        position();
    }
    grid_->ClearSelection();
    OpenList();
}

void TMainWindow::UpdateCaption() {
    if (!tblTrip_.Active()) return;
    std::optional<TTripRow> trip;
    if (!tblTrip_.IsEmpty()) {
        trip = TTripRow{tblTrip_.FieldByName("TripID").AsString(), tblTrip_.FieldByName("Trip").AsString(),
                        std::nullopt};
        const platform::TField& date = tblTrip_.FieldByName("TripDate");
        if (!date.IsNull()) trip->TripDate = platform::DateTimeToTimeStamp(date.AsDateTime()).date;
    }
    setWindowTitle(FromCp1252(TripCaption(trip)));
}

void TMainWindow::RowTotal(platform::TDataSet& data) {
    const std::optional<platform::Currency> total = marketly::RowTotal(
        data.FieldByName("Quantity").AsInteger(), MoneyOf(data.FieldByName("Price")),
        MoneyOf(data.FieldByName("Discount")),
        data.FieldByName("TaxRate").IsNull() ? std::nullopt
                                             : std::optional<double>(data.FieldByName("TaxRate").AsFloat()));
    if (total) data.FieldByName("Total").SetAsCurrency(*total);
}

void TMainWindow::ShowTripTotals() {
    // Over every entry of the trip, whatever the filter shows: a list whose
    // text carries no conditions holds them all and is summed where it
    // stands, which spares reading the trip's entries a second time. The
    // text is asked, not the filter, since a filter is in force only once
    // the list opened with it.
    TTripTotals totals;
    const std::optional<std::string> tripId = CurrentTripId();
    const bool wholeTrip = qryShop_.SQL() == FilteredSQL(kShopSql, OrderByLine(), {});
    if (tripId && wholeTrip && qryShop_.Active()) {
        qryShop_.DisableControls();
        platform::TOnExit back([this] {
            qryShop_.First();
            qryShop_.EnableControls();
        });
        totals = SumTripTotals(qryShop_);
        StoreTripTotal(pantry_.Database(), *tripId, totals.Total());
    } else {
        totals = UpdateTripTotals(pantry_.Database(), tripId);
    }
    const std::array<std::string, 5> texts = totals.Texts();
    for (size_t i = 0; i < texts.size(); ++i) header_[i]->setText(FromCp1252(texts[i]));
}

void TMainWindow::UpdateTitleImages() { ShowTitleImages(*grid_, RunValues().ShopSort, OrderByLine()); }

// ---- Settings of the grid

void TMainWindow::ApplyGridFonts() {
    grid_->setFont(ToQFont(font_));
    grid_->horizontalHeader()->setFont(ToQFont(titleFont_));
}

void TMainWindow::ApplyHighlightColor() {
    const TColor color = RunValues().HighlightColor;
    grid_->SetHighlightColor(QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
}

bool TMainWindow::ColumnHidden(const std::string& column) const {
    const platform::TField* field = qryShop_.FindField(column);
    return field != nullptr && !field->Visible();
}

void TMainWindow::SetColumnHidden(const std::string& column, bool hidden) {
    qryShop_.FieldByName(column).SetVisible(!hidden);
}

std::array<QString, 5> TMainWindow::HeaderTexts() const {
    std::array<QString, 5> texts;
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = header_[i]->text();
    return texts;
}

QString TMainWindow::EditButtonCaption() const { return editButton_->text(); }

QString TMainWindow::CheckedLookupList() const {
    const QAction* checked = lookupLists_->checkedAction();
    return checked != nullptr ? checked->text() : QString();
}

}  // namespace marketly
