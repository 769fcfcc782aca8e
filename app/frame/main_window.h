// The main window: the current trip, its shopping list and every command of
// the program in its menus and toolbar. Its creation opens the session of
// work and its close ends it:
//   creation  connect the database "Pantry" to DataDir (making the tables of
//             a new folder), read the window's settings, open the trip table
//             on the default trip (else the first), compute the trip totals
//             and set the caption from the trip;
//   close     write the settings back, drop the saved layout of hidden
//             columns, and leave exactly the current trip marked as the
//             default one.
// An error on the way goes to the exception box and the window opens with
// what was reached.
#pragma once

#include <QMainWindow>
#include <array>
#include <optional>
#include <set>
#include <string>

#include "app/core/app_paths.h"
#include "app/core/font_string.h"
#include "app/data/trip_data.h"

class QActionGroup;
class QLabel;
class QTableView;
class QToolButton;

namespace marketly {

class TPantryDatabase;

class TMainWindow : public QMainWindow {
public:
    // The columns of the list the user may hide, as the settings name them.
    static const std::array<const char*, 7> kHideableColumns;
    // The lookup lists of the Edit button, in the order of its menu.
    static const std::array<const char*, 7> kLookupLists;

    TMainWindow(TPantryDatabase& pantry, const TAppPaths& paths, QWidget* parent = nullptr);

    // The trip the window shows; nothing when the trip table is empty.
    const std::optional<TTripRow>& CurrentTrip() const { return currentTrip_; }
    // The texts under the list: count, price, tax, discount and total.
    std::array<QString, 5> HeaderTexts() const;
    QString EditButtonCaption() const;
    // The lookup list that carries the check mark in the Edit menu.
    QString CheckedLookupList() const;
    bool ColumnHidden(const std::string& column) const { return hiddenColumns_.count(column) != 0; }
    const TFontSpec& GridTitleFont() const { return titleFont_; }
    const TFontSpec& GridFont() const { return font_; }

    // Opens the trip's list again with its totals and caption.
    void ReloadList();

    // The Import command (main_window_import.cpp): connects the actions
    // named "actImport" to the import wizard and the list's reload.
    void ConnectImport();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildMenus();
    void BuildToolBar();
    void BuildCentre();
    void FormCreate();
    void ReadSettings();
    void OpenTrip();
    void FormClose();
    void WriteSettings();
    void ApplyGridFonts();

    TPantryDatabase& pantry_;
    TAppPaths paths_;
    std::optional<TTripRow> currentTrip_;
    TFontSpec titleFont_;
    TFontSpec font_;
    std::set<std::string> hiddenColumns_;

    QTableView* grid_ = nullptr;
    std::array<QLabel*, 5> header_{};
    QLabel* hintPanel_ = nullptr;
    QToolButton* editButton_ = nullptr;
    QActionGroup* lookupLists_ = nullptr;
};

}  // namespace marketly
