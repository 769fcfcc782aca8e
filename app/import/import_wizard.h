// The import wizard ("Import Data"): three pages through which the user
// brings rows into the list or the catalogue.
//   1  a file to import (delimited text or the earlier version's workbook),
//      or none, to type the rows;
//   2  the file's rows in a grid to correct: the first line as headers or
//      not, the delimiter (typed, or a tab, or the "Pantry Delimiter", the
//      BEL character; a text file whose first line holds tabs and not the
//      delimiter typed opens with the tab, as the list's export writes),
//      find and replace, columns and rows added and deleted;
//   3  a field name chosen per column (or "N/A") and the rows to take
//      selected; Finish checks the numbers, adds every missing lookup name to
//      its table and accepts.
// After an accepted run FinalGrid() and SelectedRows() are what to import
// (see import_tables.h). Messages and files go through the prompter.
#pragma once

#include <QWizard>
#include <vector>

#include "app/import/import_grid.h"

class QCheckBox;
class QLineEdit;
class QTableView;

namespace korvel::components {
class TKORVELDatabase;
}

namespace marketly {

class TImportGridModel;

class TImportWizard : public QWizard {
public:
    enum TPage { kFilePage = 0, kDataPage = 1, kFieldsPage = 2 };

    explicit TImportWizard(korvel::components::TKORVELDatabase& database, QWidget* parent = nullptr);
    ~TImportWizard() override;

    // The grids of pages 2 and 3.
    TImportGrid& ImportGrid() { return import_; }
    TImportGrid& FinalGrid() { return final_; }
    // The selected data rows of page 3, in order.
    std::vector<int> SelectedRows() const;
    // Selects exactly these data rows of page 3.
    void SelectRows(const std::vector<int>& rows);
    // Tells the views that a grid changed.
    void GridsChanged();

    // Page 2's grid commands on the current cell, each asking first.
    void DeleteSelectedRow();
    void DeleteSelectedColumn();
    // Page 2's buttons.
    void AddColumn();
    void AddRow();
    // Replaces every occurrence of the text in page 2's cells; the count.
    int ReplaceAll(const QString& find, const QString& replacement);
    // Makes the next cell after the current one that holds the text current.
    bool FindNext(const QString& text);
    // Back with its question on pages 2 and 3.
    void GoBack();

protected:
    bool validateCurrentPage() override;
    void initializePage(int id) override;

private:
    void BuildFilePage();
    void BuildDataPage();
    void BuildFieldsPage();
    void Browse();
    // Fills page 2's grid from the file named on page 1.
    void LoadImportFile();
    void HeadersClicked();
    void DelimiterChanged(const QString& text);
    // One of the two delimiter boxes (the program's own BEL, the tab) was
    // clicked: checked, its delimiter replaces the typed one and the other
    // box clears; cleared, the comma comes back with the header row. The
    // file is then read again.
    void DelimiterBoxClicked(QCheckBox& clicked, QChar delimiter, QCheckBox& other);
    // Before a text file is read: one whose first line holds tabs and not
    // the delimiter gets the tab; one without tabs read with the tab gets the
    // comma again.
    void SuggestDelimiter();
    // Reads the file again after a delimiter was chosen by a check box.
    void ReloadWithChosenDelimiter();
    void AskReplace();
    void AskFind();
    bool Finish();

    korvel::components::TKORVELDatabase& database_;
    TImportGrid import_;
    TImportGrid final_;
    TImportGridModel* importModel_ = nullptr;
    TImportGridModel* finalModel_ = nullptr;
    QLineEdit* fileName_ = nullptr;
    QCheckBox* headers_ = nullptr;
    QLineEdit* delimiter_ = nullptr;
    QCheckBox* pantryDelimiter_ = nullptr;
    QCheckBox* tabDelimiter_ = nullptr;
    QTableView* gridImport_ = nullptr;
    QTableView* gridFinal_ = nullptr;
};

}  // namespace marketly
