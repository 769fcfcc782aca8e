/*
 * Runs a three-page dialog that turns a file, or typed rows, into a grid of rows ready to import.
 * The data moves one way: leaving page 1 fills import_, page 2 edits it, and entering page 3
 * builds final_ from it, where fields are picked and rows selected. In both grids row 0 holds the
 * headers and data starts at row 1, which the loops and selections rely on. Code that changes a
 * grid calls GridsChanged() afterwards so that the views follow, and selects rows only after that.
 * Finish adds lookup names to the database but writes no rows itself; these stay in final_ for the
 * caller.
 */
#include "app/import/import_wizard.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <set>

#include "app/help/help_contexts.h"
#include "app/help/help_viewer.h"
#include "app/import/import_files.h"
#include "app/import/import_grid_model.h"
#include "app/import/import_rules.h"
#include "app/import/import_tables.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/prompter.h"
#include "app/widgets/qt_text.h"
#include "engine/components/types/engine_errors.h"
#include "platform/base/exception_handler.h"
#include "platform/text/cp1252.h"

namespace marketly {

namespace {

// The tokenizer's error on a delimited text in the user's words, with the
// line and column it stopped at: a quote that opens a value and is never
// closed is named as such.
std::string TextFileErrorMessage(const std::string& fileName, const korvel::EKORVELEngineError& error) {
    std::string where = "The file '" + fileName + "' cannot be read at line " + std::to_string(error.Line()) +
                        ", column " + std::to_string(error.Column()) + ": ";
    const std::string& detail = error.MessageText();
    // A search with rfind from position 0 can match only at the start, so each test asks whether
    // the message begins with that text.
    const bool unclosed = detail.rfind("Missing \"", 0) == 0 || detail.rfind("Missing '", 0) == 0 ||
                          detail.rfind("Expected \"", 0) == 0 || detail.rfind("Expected '", 0) == 0;
    if (unclosed) return where + "a value begins with a quote that is not closed.";
    // The text is cut at its last " in ", so "X in Y" leaves "X". Without an " in " rfind gives
    // npos and substr keeps the whole message; when nothing is left before it, the next line falls
    // back to the full text.
    std::string reason = detail.substr(0, detail.rfind(" in "));
    return where + (reason.empty() ? detail : reason) + ".";
}

// Descriptions and patterns alternate, separated by bars; the string is handed whole to the
// prompter's file dialog.
const char* const kFileFilter =
    "Text Files (*.txt)|*.txt|Comma Delimited Files (*.csv)|*.csv|Larderon 1.0 Files (*.lrx)|*.lrx";

// The header row of page 3 is edited with a list of the field names.
class THeaderDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Row 0 here is a row of the model, not the view's own header section, so it can be edited
    // like any cell. The other rows get the default editor, and the two methods below tell the
    // cases apart by the editor's type.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        if (index.row() != 0) return QStyledItemDelegate::createEditor(parent, option, index);
        QComboBox* names = new QComboBox(parent);
        names->setObjectName(QStringLiteral("cboFieldName"));
        for (const std::string& name : ImportFieldNames()) names->addItem(ToQt(name));
        return names;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (QComboBox* names = qobject_cast<QComboBox*>(editor)) {
            // MatchFixedString ignores case. A name that is not in the list gives -1, which leaves
            // the box without a choice.
            const int at = names->findText(index.data(Qt::EditRole).toString(), Qt::MatchFixedString);
            names->setCurrentIndex(at);
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (QComboBox* names = qobject_cast<QComboBox*>(editor)) {
            // With nothing chosen the cell keeps its text, so opening and closing the list on an
            // unknown name does not erase it.
            if (names->currentIndex() >= 0) model->setData(index, names->currentText(), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }
};

// The parent owns the view, but setModel takes no ownership: the models are children of the wizard
// and have to exist before this is called.
QTableView* MakeGrid(QWidget* parent, const char* name, TImportGridModel* model) {
    QTableView* grid = new QTableView(parent);
    grid->setObjectName(QString::fromLatin1(name));
    grid->setModel(model);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    return grid;
}

// A dialog of one or two texts, for find and replace.
bool AskTexts(QWidget* parent, const QString& title, const QStringList& labels, QStringList& values) {
    // The dialog lives on the stack and the widgets are its children, so they go with it on
    // return. On Cancel `values` is left as it was; on OK it holds exactly one text per label, in
    // label order, which lets the callers index it without a check.
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    QFormLayout* form = new QFormLayout(&dialog);
    std::vector<QLineEdit*> edits;
    for (const QString& label : labels) {
        edits.push_back(new QLineEdit(&dialog));
        form->addRow(label, edits.back());
    }
    QDialogButtonBox* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return false;
    values.clear();
    for (QLineEdit* edit : edits) values << edit->text();
    return true;
}

}  // namespace

TImportWizard::TImportWizard(korvel::components::TKORVELDatabase& database, QWidget* parent)
    : QWizard(parent), database_(database), import_(1, 1), final_(1, 1) {
    setObjectName(QStringLiteral("frmImport"));
    setWindowTitle(QStringLiteral("Import Data"));
    setWizardStyle(QWizard::ClassicStyle);
    setOptions(QWizard::HaveHelpButton | QWizard::HaveCustomButton1 | QWizard::HaveCustomButton2 |
               QWizard::HaveCustomButton3 | QWizard::NoBackButtonOnStartPage |
               QWizard::NoCancelButtonOnLastPage);
    // Back asks first on pages 2 and 3, so it is a button of our own.
    setButtonText(QWizard::CustomButton1, QStringLiteral("To &Start Page"));
    setButtonText(QWizard::CustomButton2, QStringLiteral("To &Last Page"));
    setButtonText(QWizard::CustomButton3, QStringLiteral("< &Back"));
    setButtonText(QWizard::NextButton, QStringLiteral("&Next >"));
    setButtonText(QWizard::FinishButton, QStringLiteral("&Finish"));
    setButtonText(QWizard::CancelButton, QStringLiteral("Cancel"));
    setButtonText(QWizard::HelpButton, QStringLiteral("&Help"));
    // QWizard's own BackButton is left out of the row, because it would call back() without the
    // question that GoBack asks.
    setButtonLayout({QWizard::CustomButton1, QWizard::CustomButton2, QWizard::Stretch, QWizard::CustomButton3,
                     QWizard::NextButton, QWizard::FinishButton, QWizard::CancelButton, QWizard::HelpButton});
    // To Start Page uses back() directly and so asks nothing, unlike the Back button.
    connect(this, &QWizard::customButtonClicked, this, [this](int which) {
        RunGuarded([&] {
            if (which == QWizard::CustomButton3) {
                GoBack();
            } else if (which == QWizard::CustomButton1) {
                while (currentId() > kFilePage) back();
            } else {
                // Next until the last page, or a page whose check keeps it.
                for (int from = currentId(); from < kFieldsPage; from = currentId()) {
                    // next() runs validateCurrentPage, and a refusal leaves the id unchanged;
                    // without the break the loop would then never end. With too many columns, for
                    // example, a start on page 0 moves to 1, stays at 1 on the second pass and
                    // stops there.
                    next();
                    if (currentId() == from) break;
                }
            }
        });
    });
    connect(this, &QWizard::currentIdChanged, this,
            [this](int id) { button(QWizard::CustomButton3)->setEnabled(id > kFilePage); });
    connect(this, &QWizard::helpRequested, this,
            [] { RunGuarded([] { HelpViewer().ShowContext(kHelpImport); }); });
    InstallHelpKey(this, kHelpImport);

    // The models come before the pages, since BuildDataPage and BuildFieldsPage hand them to their
    // views.
    importModel_ = new TImportGridModel(import_, this);
    finalModel_ = new TImportGridModel(final_, this);
    BuildFilePage();
    BuildDataPage();
    BuildFieldsPage();
    resize(720, 520);
}

TImportWizard::~TImportWizard() = default;

void TImportWizard::BuildFilePage() {
    QWizardPage* page = new QWizardPage(this);
    page->setObjectName(QStringLiteral("KWizardWelcomePage1"));
    page->setTitle(QStringLiteral("Import File or Custom Data"));
    page->setSubTitle(
        QStringLiteral("Select a File to Import then click Next.  You can also click Next to enter data."));
    QHBoxLayout* row = new QHBoxLayout(page);
    row->addWidget(new QLabel(QStringLiteral("File Name"), page));
    fileName_ = new QLineEdit(page);
    fileName_->setObjectName(QStringLiteral("edtFileName"));
    row->addWidget(fileName_, 1);
    QPushButton* browse = new QPushButton(QStringLiteral("..."), page);
    browse->setObjectName(QStringLiteral("btnBrowse"));
    row->addWidget(browse);
    connect(browse, &QPushButton::clicked, this, [this] { RunGuarded([this] { Browse(); }); });
    // The page ids also fix the order: as nextId() is not overridden, QWizard goes on to the next
    // higher id, here 0, 1, 2.
    setPage(kFilePage, page);
}

void TImportWizard::BuildDataPage() {
    QWizardPage* page = new QWizardPage(this);
    page->setObjectName(QStringLiteral("KWizardInteriorPage1"));
    page->setTitle(QStringLiteral("Choose Options and Change Data"));
    QVBoxLayout* layout = new QVBoxLayout(page);
    QHBoxLayout* options = new QHBoxLayout();
    headers_ = new QCheckBox(QStringLiteral("First Row Column Headers in Text File"), page);
    headers_->setObjectName(QStringLiteral("chkHeaders"));
    // This and the comma below are set before the signals are connected, so building the page
    // reads no file.
    headers_->setChecked(true);
    delimiter_ = new QLineEdit(QStringLiteral(","), page);
    delimiter_->setObjectName(QStringLiteral("edtDelimiter"));
    delimiter_->setFocusPolicy(Qt::ClickFocus);
    delimiter_->setMaximumWidth(40);
    pantryDelimiter_ = new QCheckBox(QStringLiteral("Pantry Delimiter"), page);
    pantryDelimiter_->setObjectName(QStringLiteral("chkPantryDelimiter"));
    // The tab cannot be typed into the edit (Tab moves the focus), so it is
    // offered as a choice of its own.
    tabDelimiter_ = new QCheckBox(QStringLiteral("Tab"), page);
    tabDelimiter_->setObjectName(QStringLiteral("chkTabDelimiter"));
    options->addWidget(headers_);
    options->addWidget(new QLabel(QStringLiteral("Delimiter"), page));
    options->addWidget(delimiter_);
    options->addWidget(tabDelimiter_);
    options->addWidget(pantryDelimiter_);
    // The handler is a member function pointer. The click lambda copies it, because it runs long
    // after this function has returned, while `page` and `options` are used only during the build
    // and may be held by reference.
    const auto button = [&](const char* name, const char* text, auto handler) {
        QPushButton* b = new QPushButton(QString::fromLatin1(text), page);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, [this, handler] { RunGuarded([&] { (this->*handler)(); }); });
        options->addWidget(b);
    };
    button("btnReplace", "Replace", &TImportWizard::AskReplace);
    button("btnFind", "Find", &TImportWizard::AskFind);
    button("btnAddCol", "Add Column", &TImportWizard::AddColumn);
    button("btnAddRow", "Add Row", &TImportWizard::AddRow);
    options->addStretch(1);
    layout->addLayout(options);
    // clicked comes from the user only, not from setChecked, so the code can set the boxes
    // elsewhere without causing another read.
    connect(headers_, &QCheckBox::clicked, this, [this] { RunGuarded([this] { HeadersClicked(); }); });
    // textChanged also fires when the code calls setText. That is why DelimiterBoxClicked and
    // SuggestDelimiter block the edit's signals while they change it.
    connect(delimiter_, &QLineEdit::textChanged, this,
            [this](const QString& text) { RunGuarded([&] { DelimiterChanged(text); }); });
    connect(pantryDelimiter_, &QCheckBox::clicked, this, [this] {
        RunGuarded([this] { DelimiterBoxClicked(*pantryDelimiter_, QChar(7), *tabDelimiter_); });
    });
    connect(tabDelimiter_, &QCheckBox::clicked, this, [this] {
        RunGuarded([this] { DelimiterBoxClicked(*tabDelimiter_, QLatin1Char('\t'), *pantryDelimiter_); });
    });

    gridImport_ = MakeGrid(page, "gridImport", importModel_);
    gridImport_->setContextMenuPolicy(Qt::ActionsContextMenu);
    QAction* deleteRow = new QAction(QStringLiteral("Delete Selected Row"), gridImport_);
    deleteRow->setObjectName(QStringLiteral("DeleteSelectedRow1"));
    deleteRow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // The shortcut works only while the grid or one of its children has the focus, so it does not
    // act from the edits above it.
    deleteRow->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QAction* deleteColumn = new QAction(QStringLiteral("Delete Selected Column"), gridImport_);
    deleteColumn->setObjectName(QStringLiteral("DeleteSelectedColumn1"));
    deleteColumn->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    deleteColumn->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    gridImport_->addAction(deleteRow);
    gridImport_->addAction(deleteColumn);
    connect(deleteRow, &QAction::triggered, this, [this] { RunGuarded([this] { DeleteSelectedRow(); }); });
    connect(deleteColumn, &QAction::triggered, this,
            [this] { RunGuarded([this] { DeleteSelectedColumn(); }); });
    layout->addWidget(gridImport_, 1);
    setPage(kDataPage, page);
}

void TImportWizard::BuildFieldsPage() {
    QWizardPage* page = new QWizardPage(this);
    page->setObjectName(QStringLiteral("KWizardInteriorPage2"));
    page->setTitle(QStringLiteral("Choose Fields and Select Rows"));
    page->setSubTitle(
        QStringLiteral("Pick the field that you want to use for a Column.  Select N/A if you don't want to "
                       "import a Column.  "
                       "Use Ctrl + A to Select All or use Ctrl + Click to select or unselect rows."));
    page->setFinalPage(true);
    QVBoxLayout* layout = new QVBoxLayout(page);
    gridFinal_ = MakeGrid(page, "gridFinal", finalModel_);
    // The view does not take ownership of a delegate, so the grid is given as its parent.
    gridFinal_->setItemDelegate(new THeaderDelegate(gridFinal_));
    gridFinal_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // In this mode a click toggles one row and leaves the others alone, so the rows that
    // initializePage selected survive single changes.
    gridFinal_->setSelectionMode(QAbstractItemView::MultiSelection);
    gridFinal_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    gridFinal_->setContextMenuPolicy(Qt::ActionsContextMenu);
    QAction* selectAll = new QAction(QStringLiteral("Select All"), gridFinal_);
    selectAll->setObjectName(QStringLiteral("MenuItem2"));
    selectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    selectAll->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    gridFinal_->addAction(selectAll);
    connect(selectAll, &QAction::triggered, this, [this] {
        std::vector<int> rows;
        for (int r = 1; r < final_.RowCount(); ++r) rows.push_back(r);
        SelectRows(rows);
    });
    layout->addWidget(gridFinal_, 1);
    setPage(kFieldsPage, page);
}

void TImportWizard::Browse() {
    const QString name =
        Prompter().OpenFileName(this, QStringLiteral("Select File"), QString::fromLatin1(kFileFilter),
                                QFileInfo(fileName_->text()).absolutePath());
    // An empty name means that the dialog was cancelled; the name already entered stays.
    if (!name.isEmpty()) fileName_->setText(name);
}

void TImportWizard::GridsChanged() {
    importModel_->Reset();
    finalModel_->Reset();
}

// Builds import_ anew from one of three sources: no file, a workbook or a delimited text. Whatever
// was typed or corrected on page 2 is lost with each call, so callers that need a blank header row
// insert it again afterwards.
void TImportWizard::LoadImportFile() {
    const std::string name = fileName_->text().toStdString();
    const bool exists = !name.empty() && QFileInfo(fileName_->text()).isFile();
    import_ = TImportGrid(1, 1);
    const bool workbook = exists && IsWorkbookFile(name);
    for (QWidget* option : {static_cast<QWidget*>(headers_), static_cast<QWidget*>(delimiter_),
                            static_cast<QWidget*>(pantryDelimiter_), static_cast<QWidget*>(tabDelimiter_)}) {
        // The header and delimiter options matter only to a text file, so they are disabled for a
        // workbook and for typed rows.
        option->setEnabled(exists && !workbook);
    }
    if (!exists) {
        // An empty header row and one empty row to type into.
        import_ = TImportGrid(2, 1);
    } else if (workbook) {
        import_ = LoadWorkbook(name);
    } else {
        const std::string text = FromQt(delimiter_->text());
        std::optional<char> delimiter;
        // Only the first character counts: ";;" reads with ';'. An empty edit passes no delimiter
        // at all.
        if (!text.empty()) delimiter = text[0];
        try {
            import_ = LoadDelimitedText(name, delimiter);
        } catch (const korvel::EKORVELEngineError& error) {
            // Only the import error is put into the user's words; any other engine error goes on
            // unchanged to the handler around the caller.
            if (error.ErrorCode() != korvel::kErrImport) throw;
            throw EImportFileError(TextFileErrorMessage(name, error));
        }
    }
    GridsChanged();
}

void TImportWizard::HeadersClicked() {
    LoadImportFile();
    if (!headers_->isChecked()) {
        // The file's first line was read into row 0. The blank row pushes it down to row 1, so
        // that a first line "Milk,2" counts as data instead of as headers.
        import_.InsertRow(0);
        GridsChanged();
    }
}

void TImportWizard::DelimiterChanged(const QString& text) {
    // Nothing is read while the edit is blank, as when the user clears it to type another
    // delimiter. A tab or a space trims to nothing too and ends here.
    if (text.trimmed().isEmpty()) return;
    // A delimiter typed replaces the tab.
    tabDelimiter_->setChecked(false);
    // setChecked emits no clicked signal, so HeadersClicked does not run and the file is read
    // once.
    headers_->setChecked(true);
    LoadImportFile();
}

// Keeps the user's choice about headers, where DelimiterChanged turns it back on.
void TImportWizard::ReloadWithChosenDelimiter() {
    LoadImportFile();
    if (!headers_->isChecked()) {
        import_.InsertRow(0);
        GridsChanged();
    }
}

void TImportWizard::DelimiterBoxClicked(QCheckBox& clicked, QChar delimiter, QCheckBox& other) {
    {
        // Without the blocker, setting the comma or the BEL would run DelimiterChanged, which
        // clears the tab box, checks the headers and reads the file an extra time. The block ends
        // before the reading below.
        const QSignalBlocker quiet(delimiter_);
        delimiter_->setText(clicked.isChecked() ? QString(delimiter) : QStringLiteral(","));
    }
    if (clicked.isChecked()) other.setChecked(false);
    if (!clicked.isChecked()) headers_->setChecked(true);
    ReloadWithChosenDelimiter();
}

// Has to run before LoadImportFile, which takes the delimiter from the edit. A missing file and a
// workbook have no delimiter to suggest.
void TImportWizard::SuggestDelimiter() {
    const std::string name = FromQt(fileName_->text());
    if (name.empty() || !QFileInfo(fileName_->text()).isFile() || IsWorkbookFile(name)) return;
    const std::string text = FromQt(delimiter_->text());
    const std::optional<char> typed = text.empty() ? std::nullopt : std::optional<char>(text[0]);
    // Only the edit and the boxes change here; validateCurrentPage reads the file once afterwards.
    const QSignalBlocker quiet(delimiter_);
    if (typed == '\t') {
        // A file without tabs after one with them: back to the comma.
        if (FirstLineAsksForTabs(name, std::nullopt)) return;
        delimiter_->setText(QStringLiteral(","));
        tabDelimiter_->setChecked(false);
    } else if (FirstLineAsksForTabs(name, typed)) {
        delimiter_->setText(QStringLiteral("\t"));
        tabDelimiter_->setChecked(true);
        pantryDelimiter_->setChecked(false);
    }
}

void TImportWizard::AddColumn() {
    // At kFinalColumns columns the button adds nothing more. A file can still bring in a wider
    // grid, which validateCurrentPage checks on leaving the page.
    if (import_.ColCount() < kFinalColumns) import_.AddColumn();
    GridsChanged();
}

void TImportWizard::AddRow() {
    import_.AddRow();
    GridsChanged();
}

void TImportWizard::DeleteSelectedRow() {
    if (Prompter().Question(this, QStringLiteral("Delete Selected Row?")) != TPrompter::TAnswer::Yes) return;
    // Without a current cell the first data row is meant, not the header row.
    const int row = gridImport_->currentIndex().isValid() ? gridImport_->currentIndex().row() : 1;
    // With the header and a single data row left, the data row is emptied rather than removed,
    // whichever row is current, so that there is still one to type into.
    if (import_.RowCount() <= 2) {
        import_.ClearRow(1);
    } else {
        import_.RemoveRow(row);
    }
    GridsChanged();
}

void TImportWizard::DeleteSelectedColumn() {
    if (Prompter().Question(this, QStringLiteral("Delete Selected Column?")) != TPrompter::TAnswer::Yes)
        return;
    const int col = gridImport_->currentIndex().isValid() ? gridImport_->currentIndex().column() : 0;
    // The last column is emptied, not removed, so the grid keeps at least one.
    if (import_.ColCount() == 1) {
        import_.ClearColumn(0);
    } else {
        import_.RemoveColumn(col);
    }
    GridsChanged();
}

int TImportWizard::ReplaceAll(const QString& find, const QString& replacement) {
    // An empty search text would match at every position of every cell.
    if (find.isEmpty()) return 0;
    int count = 0;
    // Starts at row 0, so header texts are replaced as well as data.
    for (int r = 0; r < import_.RowCount(); ++r) {
        for (int c = 0; c < import_.ColCount(); ++c) {
            QString cell = ToQt(import_.Cell(c, r));
            const int found = cell.count(find, Qt::CaseInsensitive);
            if (found == 0) continue;
            count += found;
            import_.SetCell(c, r, FromQt(cell.replace(find, replacement, Qt::CaseInsensitive)));
        }
    }
    GridsChanged();
    return count;
}

bool TImportWizard::FindNext(const QString& text) {
    if (text.isEmpty()) return false;
    const QModelIndex current = gridImport_->currentIndex();
    const int cols = import_.ColCount(), cells = import_.RowCount() * cols;
    // Cells are numbered row by row, and -1 makes the search begin at cell 0 when none is current.
    // In a grid of 2 rows and 3 columns with the last cell current, start is 5: step 1 looks at 6
    // % 6 = 0, the top left, and step 6 comes back to cell 5 itself, so a text found only there is
    // still found.
    const int start = current.isValid() ? current.row() * cols + current.column() : -1;
    for (int step = 1; step <= cells; ++step) {
        const int at = (start + step) % cells;
        if (!ToQt(import_.Cell(at % cols, at / cols)).contains(text, Qt::CaseInsensitive)) continue;
        // The model takes row before column, while Cell takes column before row.
        gridImport_->setCurrentIndex(importModel_->index(at / cols, at % cols));
        return true;
    }
    return false;
}

void TImportWizard::AskReplace() {
    QStringList texts;
    if (AskTexts(this, QStringLiteral("Replace"),
                 {QStringLiteral("Find what"), QStringLiteral("Replace with")}, texts))
        ReplaceAll(texts[0], texts[1]);
}

void TImportWizard::AskFind() {
    QStringList texts;
    if (AskTexts(this, QStringLiteral("Find"), {QStringLiteral("Find what")}, texts)) FindNext(texts[0]);
}

std::vector<int> TImportWizard::SelectedRows() const {
    // The selection lists each cell, so a selected row of five columns turns up five times; the
    // set keeps one number per row and puts them in ascending order. Row 0, the field names, is
    // never a row to import.
    std::set<int> rows;
    for (const QModelIndex& index : gridFinal_->selectionModel()->selectedIndexes()) {
        if (index.row() > 0) rows.insert(index.row());
    }
    return {rows.begin(), rows.end()};
}

void TImportWizard::SelectRows(const std::vector<int>& rows) {
    QItemSelectionModel* selection = gridFinal_->selectionModel();
    selection->clearSelection();
    // The rows are gathered first and selected in one step. Numbers outside the data rows are
    // ignored, and clearing beforehand makes the result exactly the rows asked for.
    QItemSelection wanted;
    for (int r : rows) {
        if (r > 0 && r < final_.RowCount())
            wanted.select(finalModel_->index(r, 0), finalModel_->index(r, final_.ColCount() - 1));
    }
    selection->select(wanted, QItemSelectionModel::Select);
}

// Something is lost from either page, hence the question: leaving page 3 drops final_ with its
// chosen field names, and going on from page 1 again reads the file anew over the corrections of
// page 2.
void TImportWizard::GoBack() {
    if (currentId() == kFilePage) return;
    if (Prompter().Question(this, QString::fromLatin1(kGoingBackMessage)) != TPrompter::TAnswer::Yes) return;
    if (currentId() == kFieldsPage) {
        final_ = TImportGrid(1, 1);
        GridsChanged();
    }
    back();
}

void TImportWizard::initializePage(int id) {
    if (id == kFieldsPage) {
        // final_ is built anew from import_ on each entry, so it takes in the latest changes of
        // page 2. The rows are selected only after the views know the new grid, and all of them
        // start out selected.
        final_ = BuildFinalGrid(import_);
        GridsChanged();
        std::vector<int> rows;
        for (int r = 1; r < final_.RowCount(); ++r) rows.push_back(r);
        SelectRows(rows);
    }
    QWizard::initializePage(id);
}

// QWizard calls this for Next and for Finish; false keeps the current page. Those buttons do not
// pass through RunGuarded, so errors are caught here rather than escaping into Qt's event
// handling.
bool TImportWizard::validateCurrentPage() {
    try {
        switch (currentId()) {
            case kFilePage:
                // Reading the file as part of the check means that one that cannot be read keeps
                // the user on page 1, where another can be named.
                SuggestDelimiter();
                LoadImportFile();
                return true;
            case kDataPage:
                if (HasTooManyColumns(import_)) {
                    Prompter().Error(this, QString::fromLatin1(kTooManyColumnsMessage));
                    return false;
                }
                return true;
            case kFieldsPage:
                return Finish();
            default:
                return true;
        }
    } catch (...) {
        // Shown as every error is; the wizard stays on its page.
        platform::HandleException(std::current_exception());
        return false;
    }
}

// The checks come before the only database change made here. A duplicate column or a No to a
// question about the numbers therefore leaves the lookup tables as they were.
bool TImportWizard::Finish() {
    if (HasDuplicateColumns(final_)) {
        Prompter().Error(this, QString::fromLatin1(kDuplicateColumnsMessage));
        return false;
    }
    // Taken before the model is reset below and selected again after it, so the user finds the
    // same rows selected if the wizard stays open, and the caller can read them from
    // SelectedRows() if it closes.
    const std::vector<int> rows = SelectedRows();
    const bool checked = CheckImportNumbers(final_, rows, [this](const std::string& message) {
        return Prompter().Question(this, ToQt(message)) == TPrompter::TAnswer::Yes;
    });
    finalModel_->Reset();
    SelectRows(rows);
    if (!checked) return false;
    AddLookupValues(database_, final_, rows);
    return true;
}

}  // namespace marketly
