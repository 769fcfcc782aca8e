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
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/ini_plus.h"
#include "app/core/run_values.h"
#include "app/core/sort_order.h"
#include "app/data/pantry_database.h"
#include "app/frame/exception_guard.h"
#include "platform/text/cp1252.h"

namespace marketly {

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

// A menu entry whose command comes with its own window; shown, not yet usable.
QAction* Pending(QMenu* menu, const QString& text) {
    QAction* action = menu->addAction(text);
    action->setEnabled(false);
    return action;
}

constexpr int kHeaderSectionWidth = 175;

}  // namespace

const std::array<const char*, 7> TMainWindow::kHideableColumns = {"Aisle", "Brand", "Category", "Discount",
                                                                  "Per",   "Size",  "Store"};
const std::array<const char*, 7> TMainWindow::kLookupLists = {"Stores", "Aisles", "Categories", "Products",
                                                              "Brands", "Sizes",  "Units"};

TMainWindow::TMainWindow(TPantryDatabase& pantry, const TAppPaths& paths, QWidget* parent)
    : QMainWindow(parent), pantry_(pantry), paths_(paths) {
    setWindowTitle(QStringLiteral("Marketly"));
    resize(800, 600);
    BuildMenus();
    BuildToolBar();
    BuildCentre();
    FormCreate();
    ConnectImport();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TMainWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    Pending(file, QStringLiteral("&New Trip..."));
    Pending(file, QStringLiteral("&Open Trip..."));
    file->addSeparator();
    Pending(file, QStringLiteral("&Print"));
    file->addSeparator();
    Pending(file, QStringLiteral("&Export..."));
    file->addSeparator();
    Pending(file, QStringLiteral("&Back Up Database..."));
    Pending(file, QStringLiteral("&Restore Database..."));
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("&Exit"));
    exit->setObjectName(QStringLiteral("mnuExit"));
    connect(exit, &QAction::triggered, this, [this] { Guarded([this] { close(); }); });

    QMenu* commands = menuBar()->addMenu(QStringLiteral("&Commands"));
    for (const char* text :
         {"Find...", "Select...", "Sort...", "Filter...", "Duplicate", "Import...", "Select All"}) {
        QAction* entry = Pending(commands, QString::fromLatin1(text));
        if (QLatin1String(text) == QLatin1String("Import..."))
            entry->setObjectName(QStringLiteral("actImport"));
    }
    Pending(commands, QStringLiteral("Delete..."))->setShortcut(QKeySequence(Qt::Key_Delete));
    for (const char* text : {"Calculator", "Clear Filter", "Hide Columns"}) {
        Pending(commands, QString::fromLatin1(text));
    }

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    Pending(help, QStringLiteral("&Contents"));
    help->addSeparator();
    Pending(help, QStringLiteral("Check for &Update"));
    help->addSeparator();
    Pending(help, QStringLiteral("&About"));
}

void TMainWindow::BuildToolBar() {
    QToolBar* bar = addToolBar(QStringLiteral("AdvToolBar1"));
    bar->setObjectName(QStringLiteral("AdvToolBar1"));
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setMovable(false);
    const auto button = [&](const char* caption, const char* hint) {
        QAction* action = bar->addAction(QString::fromLatin1(caption));
        action->setStatusTip(QString::fromLatin1(hint));
        action->setToolTip(QString::fromLatin1(hint));
        action->setEnabled(false);
        return action;
    };
    button("New Trip", "New Trip");
    button("Open Trip", "Open Trip");
    button("Print", "Print");
    button("Select", "Select Items from Database");
    button("Sort", "Sort Items");
    button("Filter", "Filter Items");
    button("Delete", "Delete Item(s)");

    // The Edit button opens the lookup list whose entry its menu checks.
    QMenu* lookupMenu = new QMenu(this);
    lookupMenu->setObjectName(QStringLiteral("mnuEdit"));
    lookupLists_ = new QActionGroup(this);
    lookupLists_->setExclusive(true);
    for (const char* list : kLookupLists) {
        QAction* entry = lookupMenu->addAction(QString::fromLatin1(list));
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

    button("Duplicate", "Duplicate Selected Items");
    button("Find", "Find");
    button("Help", "Help");
    button("Calculator", "Open Calculator");
    button("Import", "Import")->setObjectName(QStringLiteral("actImport"));
}

void TMainWindow::BuildCentre() {
    QWidget* centre = new QWidget(this);
    QVBoxLayout* layout = new QVBoxLayout(centre);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The list of the trip's entries; it fills with the list query.
    grid_ = new QTableView(centre);
    grid_->setObjectName(QStringLiteral("gridShop"));
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(grid_, 1);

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

bool TMainWindow::event(QEvent* event) {
    // The hint panel shows two blanks and the long hint of what the mouse is over.
    if (event->type() == QEvent::StatusTip) {
        hintPanel_->setText(QStringLiteral("  ") + static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void TMainWindow::FormCreate() {
    // The settings are read whatever becomes of the database, so that the
    // close writes back what the user had, not the window's design values.
    Guarded([this] { pantry_.Connect(paths_); });
    Guarded([this] { ReadSettings(); });
    Guarded([this] { OpenTrip(); });
}

void TMainWindow::ReadSettings() {
    TIniPlus ini(paths_.SettingsFile);
    resize(ini.ReadInteger("Main", "Width", 800), ini.ReadInteger("Main", "Height", 600));
    RunValues().HighlightColor = ini.ReadInteger("Main", "Color", kDefaultHighlightColor);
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
    hiddenColumns_.clear();
    for (const char* column : kHideableColumns) {
        if (ini.ReadBool("Hide Shop", column, false)) hiddenColumns_.insert(column);
    }
}

void TMainWindow::OpenTrip() {
    korvel::TDataDirectory& database = pantry_.Directory();
    currentTrip_ = FindStartTrip(database);
    std::optional<std::string> tripId;
    if (currentTrip_) tripId = currentTrip_->TripID;
    const std::array<std::string, 5> texts = UpdateTripTotals(database, tripId).Texts();
    for (size_t i = 0; i < texts.size(); ++i) header_[i]->setText(FromCp1252(texts[i]));
    setWindowTitle(FromCp1252(TripCaption(currentTrip_)));
}

void TMainWindow::ReloadList() { OpenTrip(); }

void TMainWindow::ApplyGridFonts() {
    grid_->setFont(ToQFont(font_));
    grid_->horizontalHeader()->setFont(ToQFont(titleFont_));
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

void TMainWindow::closeEvent(QCloseEvent* event) {
    Guarded([this] { FormClose(); });
    event->accept();
}

void TMainWindow::FormClose() {
    // Each step runs even when the one before failed: a settings file that
    // cannot be written does not keep the default trip from being marked.
    Guarded([this] { WriteSettings(); });
    if (currentTrip_) MarkDefaultTrip(pantry_.Directory(), currentTrip_->TripID);
}

void TMainWindow::WriteSettings() {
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
    for (const std::string& column : hiddenColumns_) ini.DeleteKey("Grid Shop", column);
}

}  // namespace marketly
