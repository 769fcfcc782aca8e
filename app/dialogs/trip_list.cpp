#include "app/dialogs/trip_list.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/shared_list_settings.h"
#include "app/dialogs/dialog_support.h"
#include "app/dialogs/trip_commands.h"
#include "app/dialogs/trip_editor.h"
#include "app/help/help_viewer.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/prompter.h"
#include "platform/data/field_classes.h"
#include "platform/settings/ini_file.h"

namespace marketly {

using korvel::components::TKORVELDatabase;

namespace {

constexpr char kLayoutSection[] = "Grid Open";

// The colour of selected rows: a colour value holds red in its lowest byte;
// a system colour takes the palette's highlight.
QColor HighlightColorOf(TColor color) {
    if (color < 0) return QApplication::palette().color(QPalette::Highlight);
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// The list's controls off and the hourglass on while a delete runs; both
// come back when the scope is left, also by an exception.
class TBusyWindow {
public:
    explicit TBusyWindow(QWidget& window) : window_(window) {
        window_.setEnabled(false);
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~TBusyWindow() {
        window_.setEnabled(true);
        QGuiApplication::restoreOverrideCursor();
    }
    TBusyWindow(const TBusyWindow&) = delete;
    TBusyWindow& operator=(const TBusyWindow&) = delete;

private:
    QWidget& window_;
};

// Runs a clean-up step when the scope is left, also by an exception; its own
// failure goes to the exception handler after the one already on its way.
template <typename F>
class TAfterwards {
public:
    explicit TAfterwards(F step) : step_(std::move(step)) {}
    ~TAfterwards() { RunGuarded(step_); }
    TAfterwards(const TAfterwards&) = delete;
    TAfterwards& operator=(const TAfterwards&) = delete;

private:
    F step_;
};

}  // namespace

TTripList::TTripList(TKORVELDatabase& database, TAppPaths paths, QWidget* parent)
    : QDialog(parent), database_(database), paths_(std::move(paths)) {
    setObjectName(QStringLiteral("frmOpen"));
    setWindowTitle(QStringLiteral("Open"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    query_.SetName("qryTrip");
    query_.SetSessionName(database.SessionName());
    query_.SetDatabaseName(database.DatabaseName());
    query_.SetSQL("SELECT * FROM TRIP");
    query_.SetRequestLive(false);
    // The list's fields, kept across its reopenings.
    using namespace platform;
    TStringField& tripId = query_.CreateField<TStringField>("TripID");
    tripId.SetSize(8);
    tripId.SetVisible(false);
    TStringField& trip = query_.CreateField<TStringField>("Trip");
    trip.SetSize(50);
    trip.SetDisplayWidth(20);
    TDateField& tripDate = query_.CreateField<TDateField>("TripDate");
    tripDate.SetDisplayWidth(10);
    tripDate.SetDisplayLabel("Date");
    TCurrencyField& tripTotal = query_.CreateField<TCurrencyField>("TripTotal");
    tripTotal.SetDisplayWidth(10);
    tripTotal.SetDisplayLabel("Total");
    query_.CreateField<TBooleanField>("TripDefault").SetVisible(false);
    source_.SetDataSet(&query_);

    grid_ = new TDataGrid(&source_, this);
    grid_->setObjectName(QStringLiteral("gridOpen"));
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    grid_->SetHighlightColor(HighlightColorOf(SharedListSettings().HighlightColor));
    // The current trip's row is always shown selected, in the highlight colour.
    connect(&grid_->Model(), &TDataSetModel::currentRowChanged, this, [this] {
        grid_->ClearSelection();
        grid_->SelectCurrentRow();
    });
    {
        platform::TIniFile settings(paths_.SettingsFile);
        grid_->RestoreLayout(settings, kLayoutSection);
    }

    copy_ = new QAction(QStringLiteral("Copy Trip"), this);
    copy_->setObjectName(QStringLiteral("CopyFile1"));
    delete_ = new QAction(QStringLiteral("Delete Trip"), this);
    delete_->setObjectName(QStringLiteral("DeleteFile1"));
    delete_->setShortcut(QKeySequence(Qt::Key_Delete));
    delete_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    grid_->addAction(delete_);
    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("PopupMenu1"));
    popup->addAction(copy_);
    popup->addSeparator();
    popup->addAction(delete_);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid_, &QWidget::customContextMenuRequested, this,
            [this, popup](const QPoint& at) { popup->popup(grid_->viewport()->mapToGlobal(at)); });
    connect(copy_, &QAction::triggered, this, [this] { RunGuarded([this] { CopyCurrentTrip(); }); });
    connect(delete_, &QAction::triggered, this, [this] { RunGuarded([this] { DeleteCurrentTrip(); }); });
    connect(grid_, &QAbstractItemView::doubleClicked, this,
            [this] { RunGuarded([this] { EditCurrentTrip(); }); });

    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid_, 1);
    layout->addLayout(buttons);
    resize(420, 320);
    InstallHelpKey(this, kHelpTrips);
    dialogs::CentreOnScreen(*this);
}

TTripList::~TTripList() {
    // The grid leaves before the source and the query it shows.
    delete grid_;
    query_.Close();
}

void TTripList::done(int result) {
    RunGuarded([this] {
        platform::TIniFile settings(paths_.SettingsFile);
        grid_->SaveLayout(settings, kLayoutSection);
    });
    QDialog::done(result);
}

void TTripList::SetGridFonts(const QFont& titleFont, const QFont& font) {
    grid_->setFont(font);
    grid_->horizontalHeader()->setFont(titleFont);
}

std::string TTripList::CurrentTripID() {
    if (!query_.Active() || (query_.Bof() && query_.Eof())) return {};
    return query_.FieldByName("TripID").AsString();
}

bool TTripList::LocateTrip(const std::string& tripId) {
    return !tripId.empty() && query_.Active() && query_.Locate("TripID", platform::Variant(tripId), {});
}

void TTripList::Reopen(const std::string& tripId) {
    query_.Close();
    query_.Open();
    LocateTrip(tripId);
}

void TTripList::ReopenAtRow(int row) {
    query_.Close();
    query_.Open();
    const int rows = grid_->Model().rowCount();
    if (rows > 0) grid_->Model().GotoRow(std::min(std::max(row, 0), rows - 1));
}

void TTripList::CopyCurrentTrip() {
    const std::string tripId = CurrentTripID();
    if (tripId.empty()) return;
    TAfterwards reopen([this, tripId] { Reopen(tripId); });
    CopyTrip(database_, tripId, CurrentDayNumber());
}

void TTripList::DeleteCurrentTrip() {
    const std::string tripId = CurrentTripID();
    if (tripId.empty()) return;
    if (Prompter().Question(this, QString::fromLatin1(kDeleteTripQuestion)) != TPrompter::TAnswer::Yes)
        return;
    const int row = grid_->Model().CurrentRow();
    TBusyWindow busy(*this);
    // A backup that fails throws here: nothing was deleted, so the list and
    // the main window stay where they are.
    BackUpBeforeDelete(database_, paths_);
    // Whether the delete succeeds or throws, the list is read again and the
    // main window told, so both show trips that exist.
    TAfterwards followers([this, row] {
        ReopenAtRow(row);
        if (TripsDeleted) TripsDeleted();
    });
    DeleteTrip(database_, tripId);
}

void TTripList::EditCurrentTrip() {
    const std::string tripId = CurrentTripID();
    if (tripId.empty()) return;
    TAfterwards reopen([this, tripId] { Reopen(tripId); });
    RunEditTrip(database_, tripId, this);
}

}  // namespace marketly
