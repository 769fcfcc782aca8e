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

#include "app/core/settings_file.h"
#include "app/core/shared_list_settings.h"
#include "app/core/sort_order.h"
#include "app/core/totals.h"
#include "app/data/pantry_database.h"
#include "app/data/trip_data.h"
#include "app/frame/main_window_images.h"
#include "app/help/help_contexts.h"
#include "app/help/help_viewer.h"
#include "app/list/list_commands.h"
#include "app/list/list_grid.h"
#include "app/list/list_query.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/line_label.h"
#include "app/widgets/qt_font.h"
#include "app/widgets/qt_text.h"
#include "platform/base/scope_exit.h"
#include "platform/data/date_time.h"
#include "platform/data/field_classes.h"
#include "platform/text/cp1252.h"

namespace marketly {

using korvel::components::TKORVELQuery;
using korvel::components::TKORVELReadHold;
using korvel::components::TKORVELTable;

namespace {

constexpr int kHeaderSectionWidth = 175;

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
    ShowWhereToBegin();
    WireCommands();
    InstallHelpKey(this, kHelpMainWindow);
    OpenOnCreation();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TMainWindow::~TMainWindow() {
    // The grid follows the list through a data link: it goes before the
    // datasets, which close before the database they use.
    list_.reset();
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
    qryShop_.SetSQL(ShopSQL());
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
    rowTotalFields_.price = &AddField<TCurrencyField>(qryShop_, "Price", 7);
    AddField<TCurrencyField>(qryShop_, "Per", 7, 0, "Per Unit");
    rowTotalFields_.discount = &AddField<TCurrencyField>(qryShop_, "Discount", 7);
    rowTotalFields_.quantity = &AddField<TIntegerField>(qryShop_, "Quantity", 10, 0, "Qty");
    rowTotalFields_.total =
        &AddField<TCurrencyField>(qryShop_, "Total", 10, 0, nullptr, TFieldKind::fkCalculated);
    rowTotalFields_.taxRate = &AddField<TFloatField>(qryShop_, "TaxRate", 0);
    for (const char* key : {"ShopID", "TripID", "AisleID", "CategoryID", "StoreID", "SizeID", "UnitID",
                            "BrandID", "ProductID"}) {
        AddField<TStringField>(qryShop_, key, 0, 8);
    }
    qryShop_.AfterOpen = [this](TDataSet&) { ShowTripTotals(); };
    qryShop_.OnCalcFields = [this](TDataSet&) { RowTotal(); };
}

TDataGrid& TMainWindow::Grid() const { return list_->Grid(); }

void TMainWindow::BuildCentre() {
    QWidget* centre = new QWidget(this);
    QVBoxLayout* layout = new QVBoxLayout(centre);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    list_ = std::make_unique<TListGrid>(
        *this, qryShop_,
        TListDesign{kShopTable, "SHOP", ShopSQL(), &SharedListSettings().ShopSort, &ShopSortTarget,
                    "Hide Shop", "Grid Shop", "gridShop", TTitleClickRow::kKeepsCurrent},
        paths_.SettingsFile);
    // The list waits for its trip table; the quantities step only on a trip's entries.
    list_->MayOpen = [this] { return tblTrip_.Active(); };
    list_->MayStepQuantity = [this] { return CurrentTripId().has_value(); };
    list_->ShowFilter = [this](bool inForce) { commands_.filter->setIcon(FilterIcon(inForce)); };
    TDataGrid& grid = list_->Grid();
    grid.setWordWrap(true);
    grid.setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(&grid, 1);

    // The trip totals, five centred sections along the bottom.
    QWidget* header = new QWidget(centre);
    header->setObjectName(QStringLiteral("HeaderControl1"));
    // The sections keep their width and are cut at the window's edge; they
    // do not hold the window wider than it is set.
    header->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QHBoxLayout* sections = new QHBoxLayout(header);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(0);
    for (TLineLabel*& section : header_) {
        section = new TLineLabel(header);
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

// The list's command in the pop-up with its pop-up caption and key;
// triggering it triggers the command.
QAction* AliasOf(QAction* command, QMenu* menu, TListCommand listCommand) {
    const TListCommandDesign& design = ListCommandDesign(listCommand);
    const QKeySequence shortcut = design.Shortcut();
    QAction* alias = menu->addAction(QString::fromLatin1(design.popupCaption));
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

void TMainWindow::BuildMenus() {
    TCommands& c = commands_;
    // A command of the list, with its caption, key and handler from the list's
    // table; the hint only where the toolbar has its button.
    const auto listCommand = [this](const char* objectName, TListCommand command, bool onToolBar = false) {
        const TListCommandDesign& design = ListCommandDesign(command);
        QAction* action =
            NewCommand(this, objectName, design.CommandCaption(),
                       onToolBar ? QString::fromLatin1(design.hint) : QString(), design.Shortcut());
        BindListCommand(*action, *list_, command);
        return action;
    };
    c.newTrip = NewCommand(this, "actNewTrip", QStringLiteral("&New Trip..."), QStringLiteral("New Trip"));
    c.openTrip =
        NewCommand(this, "actOpenTrip", QStringLiteral("&Open Trip..."), QStringLiteral("Open Trip"));
    c.backup = NewCommand(this, "actBackup", QStringLiteral("&Back Up Database..."));
    c.restore = NewCommand(this, "actRestore", QStringLiteral("&Restore Database..."));
    c.catalogue = NewCommand(this, "actCatalogue", QStringLiteral("Select..."),
                             QStringLiteral("Select Items from Database"));
    c.sort = listCommand("actSort", TListCommand::kSort, true);
    c.duplicate = listCommand("actDuplicateEntry", TListCommand::kDuplicate, true);
    c.importRows = NewCommand(this, "actImport", QStringLiteral("Import..."), QStringLiteral("Import"));
    c.hideColumns = listCommand("actHideColumns", TListCommand::kHideColumns);
    c.editEntry = NewCommand(this, "actEditEntry", QStringLiteral("Edit"));
    c.about = NewCommand(this, "actAbout", QStringLiteral("&About"));
    c.print = listCommand("actPrint", TListCommand::kPrint, true);
    c.exportList = listCommand("actExport", TListCommand::kExport);
    c.exit = NewCommand(this, "actExit", QStringLiteral("E&xit"), {}, QKeySequence(Qt::CTRL | Qt::Key_Q));
    c.find = listCommand("actFind", TListCommand::kFind, true);
    c.filter = listCommand("actFilter", TListCommand::kFilter, true);
    c.selectAll = listCommand("actSelectAll", TListCommand::kSelectAll);
    c.deleteEntries = listCommand("actDelete", TListCommand::kDelete, true);
    c.calculator =
        NewCommand(this, "actCalculator", QStringLiteral("Calculator"), QStringLiteral("Open Calculator"));
    c.clearFilter = listCommand("actClearFilter", TListCommand::kClearFilter);
    c.help = NewCommand(this, "actHelp", QStringLiteral("&Contents"), QStringLiteral("Help"));
    c.checkUpdate = NewCommand(this, "actCheckUpdate", QStringLiteral("Check for &Update"));
    c.titleFont = NewCommand(this, "actTitleFont", QStringLiteral("Title Font"));
    c.font = NewCommand(this, "actFont", QStringLiteral("Font"));
    c.selectedColor = NewCommand(this, "actSelectedColor", QStringLiteral("Selected Color"));
    c.addToCatalogue = NewCommand(this, "actAddToCatalogue", QStringLiteral("Add to Items Database"));
    c.increaseQuantity = listCommand("actIncreaseQuantity", TListCommand::kIncreaseQuantity);
    c.decreaseQuantity = listCommand("actDecreaseQuantity", TListCommand::kDecreaseQuantity);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(c.newTrip);
    file->addAction(c.openTrip);
    file->addSeparator();
    file->addAction(c.print);
    file->addSeparator();
    file->addAction(c.exportList);
    file->addSeparator();
    file->addAction(c.backup);
    file->addAction(c.restore);
    file->addSeparator();
    file->addAction(c.exit);

    QMenu* commands = menuBar()->addMenu(QStringLiteral("&Commands"));
    for (QAction* command : {c.find, c.catalogue, c.sort, c.filter, c.duplicate, c.importRows, c.selectAll,
                             c.deleteEntries, c.calculator, c.clearFilter, c.hideColumns}) {
        commands->addAction(command);
    }

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(c.help);
    help->addSeparator();
    help->addAction(c.checkUpdate);
    help->addSeparator();
    help->addAction(c.about);

    // The grid's pop-up menu.
    QMenu* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("PopupMenu1"));
    popup->addAction(c.titleFont);
    popup->addAction(c.font);
    popup->addAction(c.selectedColor);
    popup->addSeparator();
    popup->addAction(c.editEntry);
    popup->addAction(c.addToCatalogue);
    AliasOf(c.deleteEntries, popup, TListCommand::kDelete);
    AliasOf(c.selectAll, popup, TListCommand::kSelectAll);
    popup->addAction(c.increaseQuantity);
    popup->addAction(c.decreaseQuantity);
    AliasOf(c.clearFilter, popup, TListCommand::kClearFilter);
    AliasOf(c.hideColumns, popup, TListCommand::kHideColumns);
    TDataGrid& grid = Grid();
    connect(&grid, &QWidget::customContextMenuRequested, this,
            [&grid, popup](const QPoint& at) { popup->popup(grid.viewport()->mapToGlobal(at)); });
}

namespace {

// A caption as shown, without its accelerator mark, ready for rich text.
QString ShownCaption(const QString& caption) {
    return QString(caption).remove(QLatin1Char('&')).toHtmlEscaped();
}

// A command as the menu bar shows it: "File &gt; New Trip...".
QString MenuPath(const QMenuBar& bar, const QAction& command) {
    for (const QAction* top : bar.actions()) {
        const QMenu* menu = top->menu();
        if (menu != nullptr && menu->actions().contains(const_cast<QAction*>(&command)))
            return ShownCaption(menu->title()) + QStringLiteral(" &gt; ") + ShownCaption(command.text());
    }
    return ShownCaption(command.text());
}

}  // namespace

void TMainWindow::ShowWhereToBegin() {
    const TCommands& c = commands_;
    const auto button = [this](const QAction& command) {
        const QString name = QString(command.objectName()).replace(0, 3, QStringLiteral("btn"));
        const QToolButton* tool = findChild<QToolButton*>(name);
        return tool != nullptr ? ShownCaption(tool->text()) : ShownCaption(command.text());
    };
    const QMenuBar& bar = *menuBar();
    Grid().SetEmptyText(QStringLiteral("<p><b>The shopping list is empty.</b> To begin:</p>"
                                       "<p>1. <b>%1</b> makes a trip, with its name and date.</p>"
                                       "<p>2. <b>%2</b> chooses the items to buy from the items database.</p>"
                                       "<p>3. <b>%3</b> brings items in from a text file.</p>"
                                       "<p>The toolbar's %4, %5 and %6 buttons do the same.</p>")
                            .arg(MenuPath(bar, *c.newTrip), MenuPath(bar, *c.catalogue),
                                 MenuPath(bar, *c.importRows), button(*c.newTrip), button(*c.catalogue),
                                 button(*c.importRows)));
}

void TMainWindow::BuildToolBar() {
    QToolBar* bar = addToolBar(QStringLiteral("AdvToolBar1"));
    bar->setObjectName(QStringLiteral("AdvToolBar1"));
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setMovable(false);
    // A button of a command ("btn" in place of the command's "act"): the
    // button's caption where it differs from the menu's text, the command's
    // hint as tooltip and status-bar hint.
    const auto button = [&](QAction* command, const char* caption, const char* hint) {
        QToolButton* tool = new QToolButton(bar);
        tool->setObjectName(command->objectName().replace(0, 3, QStringLiteral("btn")));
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
    // A button of the list's command, with its caption and hint from the list's table.
    const auto listButton = [&button](QAction* command, TListCommand listCommand) {
        const TListCommandDesign& design = ListCommandDesign(listCommand);
        return button(command, design.buttonCaption, design.hint);
    };
    const TCommands& c = commands_;
    button(c.newTrip, "New Trip", "New Trip");
    button(c.openTrip, "Open Trip", "Open Trip");
    listButton(c.print, TListCommand::kPrint);
    button(c.catalogue, "Select", "Select Items from Database");
    listButton(c.sort, TListCommand::kSort);
    listButton(c.filter, TListCommand::kFilter);
    listButton(c.deleteEntries, TListCommand::kDelete);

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

    listButton(c.duplicate, TListCommand::kDuplicate);
    listButton(c.find, TListCommand::kFind);
    button(c.help, "Help", "Help");
    button(c.calculator, "Calculator", "Open Calculator");
    button(c.importRows, "Import", "Import");
    for (QAction* command : actions()) command->setIcon(CommandIcon(command->objectName()));
    c.filter->setIcon(FilterIcon(false));
    editButton_->setIcon(CommandIcon(editButton_->objectName()));
}

void TMainWindow::WireCommands() {
    TListGrid& list = *list_;
    const TCommands& c = commands_;
    // The list's own commands are bound where they are made; its pages carry the trip's footer.
    list.PrintFooter = [this] { return TripFooterText(); };

    // The window's.
    const std::pair<QAction*, std::function<void()>> handlers[] = {
        {c.newTrip, [this] { NewTripCommand(); }},
        {c.openTrip, [this] { OpenTripCommand(); }},
        {c.backup, [this] { BackUpCommand(); }},
        {c.restore, [this] { RestoreCommand(); }},
        {c.catalogue, [this] { SelectFromCatalogue(); }},
        {c.importRows, [this] { ImportCommand(); }},
        {c.editEntry, [this] { EditEntry(); }},
        {c.about, [this] { AboutCommand(); }},
        {c.exit, [this] { close(); }},
        {c.calculator, [this] { StartCalculator(); }},
        {c.help, [] { HelpViewer().ShowContents(); }},
        {c.checkUpdate, [this] { CheckForUpdate(); }},
        {c.titleFont, [this] { ChooseTitleFont(); }},
        {c.font, [this] { ChooseFont(); }},
        {c.selectedColor, [this] { ChooseHighlightColor(); }},
        {c.addToCatalogue, [this] { AddSelectedToCatalogue(); }},
    };
    for (const auto& [action, handler] : handlers)
        connect(action, &QAction::triggered, this, [handler = handler] { RunGuarded(handler); });
    // A double click edits the entry, as the pop-up's Edit does.
    connect(&list.Grid(), &QAbstractItemView::doubleClicked, c.editEntry, &QAction::trigger);

    // Each entry of the Edit menu runs its own list and names the button;
    // the button runs the list its menu checks.
    const QList<QAction*> lists = lookupLists_->actions();
    for (int index = 0; index < lists.size(); ++index) {
        connect(lists[index], &QAction::triggered, this,
                [this, index] { RunGuarded([this, index] { OpenLookupList(index); }); });
    }
    connect(editButton_, &QToolButton::clicked, this, [this] {
        RunGuarded([this] {
            const QList<QAction*> entries = lookupLists_->actions();
            for (int index = 0; index < entries.size(); ++index) {
                if (entries[index]->isChecked()) OpenLookupList(index);
            }
        });
    });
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

void TMainWindow::OpenOnCreation() {
    // The settings are read whatever becomes of the database, so that the
    // close writes back what the user had, not the window's design values.
    RunGuarded([this] { pantry_.Connect(paths_); });
    RunGuarded([this] { ReadSettings(); });
    RunGuarded([this] { OpenTripAndList(); });
    RunGuarded([this] {
        platform::TIniFile ini(paths_.SettingsFile);
        list_->RestoreLayout(ini);
    });
}

void TMainWindow::ReadSettings() {
    TSettingsFile ini(paths_.SettingsFile);
    resize(ini.ReadInteger("Main", "Width", 800), ini.ReadInteger("Main", "Height", 600));
    SharedListSettings().HighlightColor = ini.ReadInteger("Main", "Color", kDefaultHighlightColor);
    ApplyHighlightColor();
    ini.ReadFont("Main", "TitleFont", titleFont_);
    ini.ReadFont("Main", "Font", font_);
    ApplyGridFonts();
    SharedListSettings().ItemsFilter = ini.ReadString("Items", "Filter", "");
    SharedListSettings().ShopSort = ini.ReadString("Shop", "Sort", DefaultSortString());
    const QString menu = ToQt(ini.ReadString("Edit", "Menu", "Stores"));
    for (QAction* entry : lookupLists_->actions()) {
        if (entry->text() != menu) continue;
        entry->setChecked(true);
        editButton_->setText(menu);
    }
    list_->ReadHiddenColumns(ini);
}

void TMainWindow::OpenTripAndList() {
    tblTrip_.Open();
    // The default trip, else the table's first.
    tblTrip_.Locate("TripDefault", platform::Variant(true), {});
    UpdateCaption();
    // The list opens once, in the stored sort order; an order the engine
    // refuses leaves it closed with the error shown, and a title click or
    // the sort dialog opens it again.
    const std::string orderBy = SortOrderByLine(SharedListSettings().ShopSort);
    qryShop_.SetSQL(list_->SqlWith(orderBy.empty() ? list_->OrderByLine() : orderBy));
    list_->Open();
    list_->UpdateTitleImages();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    RunGuarded([this] { SaveOnClose(); });
    HelpViewer().CloseAll();
    event->accept();
}

void TMainWindow::SaveOnClose() {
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
        if (qryShop_.Active()) list_->SaveLayout(ini);
    }
    TSettingsFile ini(paths_.SettingsFile);
    ini.WriteInteger("Main", "Height", height());
    ini.WriteInteger("Main", "Width", width());
    ini.WriteInteger("Main", "Color", SharedListSettings().HighlightColor);
    ini.WriteFont("Main", "TitleFont", titleFont_);
    ini.WriteFont("Main", "Font", font_);
    ini.WriteString("Shop", "Sort", SharedListSettings().ShopSort);
    const QString menu = CheckedLookupList();
    if (!menu.isEmpty()) ini.WriteString("Edit", "Menu", FromQt(menu));
    list_->ForgetHiddenLayouts(ini);
}

// ---- The trip and its list

bool TMainWindow::LocateEntry(const std::string& shopId) { return list_->LocateKey(shopId); }

std::optional<std::string> TMainWindow::CurrentTripId() {
    if (!tblTrip_.Active() || tblTrip_.IsEmpty()) return std::nullopt;
    const platform::TField& field = tblTrip_.FieldByName("TripID");
    if (field.IsNull()) return std::nullopt;
    return field.AsString();
}

std::optional<std::string> TMainWindow::CurrentShopId() { return list_->CurrentKey(); }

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
    tripReadAnew_ = true;
    platform::TOnExit readAnew([this] { tripReadAnew_ = false; });
    list_->Reopen(shopId);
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
    // The grid hears of the list once, when it is open again: a list of the same length keeps its
    // columns and widths and only reads its rows again; it is rebuilt only when it changed length or
    // did not open. Either way it shows the new list from its first row and column.
    qryShop_.DisableControls();
    platform::TOnExit enable([this] { qryShop_.EnableControls(); });
    qryShop_.Close();
    {
        // Reopened, the table also holds a trip made since it was opened.
        // The caption names the trip the table ends on, also when the
        // positioning fails.
        platform::TOnExit caption([this] { UpdateCaption(); });
        // The open and the positioning look at the trip table under one read lock: one check for
        // other processes' changes instead of one per step.
        TKORVELReadHold hold(pantry_.Database());
        tblTrip_.Close();
        tblTrip_.Open();
        position();
        hold.Finish();
    }
    Grid().ClearSelection();
    Grid().ClearCurrentCell();
    tripReadAnew_ = true;
    platform::TOnExit readAnew([this] { tripReadAnew_ = false; });
    list_->Open();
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
    setWindowTitle(ToQt(TripCaption(trip)));
}

void TMainWindow::RowTotal() {
    if (summingTotals_) return;
    const TRowTotalFields& fields = rowTotalFields_;
    const std::optional<platform::Currency> total = marketly::RowTotal(
        fields.quantity->AsInteger(), AmountOf(*fields.price), AmountOf(*fields.discount),
        fields.taxRate->IsNull() ? std::nullopt : std::optional<double>(fields.taxRate->AsFloat()));
    if (total) fields.total->SetAsCurrency(*total);
}

void TMainWindow::ShowTripTotals() {
    // Over every entry of the trip, whatever the filter shows: a list whose
    // text carries no conditions holds them all and is summed where it
    // stands, which spares reading the trip's entries a second time. The
    // text is asked, not the filter, since a filter is in force only once
    // the list opened with it.
    TTripTotals totals;
    const std::optional<std::string> tripId = CurrentTripId();
    const bool wholeTrip = list_->Unfiltered();
    if (tripId && wholeTrip && qryShop_.Active()) {
        std::vector<uint32_t> counts = qryShop_.SourceChangeCounts();
        if (!tripReadAnew_ && !counts.empty() && keptTotals_ && keptTotals_->tripId == *tripId &&
            keptTotals_->counts == counts) {
            // The same statement over unchanged tables: the entries summed before, in another order.
            totals = keptTotals_->totals;
        } else {
            keptTotals_.reset();
            // The sum reads the entries' own fields, not their calculated totals, which are not
            // worked out for the records it reads; the list keeps its record and its window.
            summingTotals_ = true;
            platform::TOnExit summed([this] { summingTotals_ = false; });
            totals = SumTripTotals(qryShop_);
            keptTotals_ = TKeptTotals{*tripId, std::move(counts), totals};
        }
        // A trip table read anew with the list holds the stored total: a trip that has its total
        // already needs no table opened to find that out. A record read before (the list re-sorted
        // or filtered) may be out of date, and the stored total is then read afresh.
        const platform::TField& stored = tblTrip_.FieldByName("TripTotal");
        if (!tripReadAnew_ || stored.IsNull() || stored.AsCurrency() != totals.Total())
            StoreTripTotal(pantry_.Database(), *tripId, totals.Total());
    } else {
        totals = UpdateTripTotals(pantry_.Database(), tripId);
    }
    const std::array<std::string, 5> texts = totals.Texts();
    for (size_t i = 0; i < texts.size(); ++i) header_[i]->SetLine(ToQt(texts[i]));
}

// ---- Settings of the grid

void TMainWindow::ApplyGridFonts() {
    Grid().setFont(ToQFont(font_));
    Grid().horizontalHeader()->setFont(ToQFont(titleFont_));
}

void TMainWindow::ApplyHighlightColor() {
    const TColor color = SharedListSettings().HighlightColor;
    Grid().SetHighlightColor(QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
}

bool TMainWindow::ColumnHidden(const std::string& column) const { return list_->ColumnHidden(column); }

void TMainWindow::SetColumnHidden(const std::string& column, bool hidden) {
    list_->SetColumnHidden(column, hidden);
}

void TMainWindow::ChangeQuantity(int step) { list_->StepQuantity(step); }

const TListFilter& TMainWindow::Filter() const { return list_->Filter(); }

void TMainWindow::SetFilter(const TListFilter& filter) { list_->SetFilter(filter); }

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
