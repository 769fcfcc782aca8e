/*
 * Shows a dialog whose two edits are bound through a data source to a table the dialog owns, and
 * runs it for a new or an existing trip. The table has to be opened and put into insert or edit
 * state before the dialog is executed, because the dialog itself does neither. OK only moves typed
 * text into the row's fields; the run functions then post the row. Any other way out, an exception
 * included, ends in a guard that cancels the pending row.
 */
#include "app/dialogs/trip_editor.h"

#include <QCalendarWidget>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/data/table_keys.h"
#include "app/dialogs/dialog_support.h"
#include "app/dialogs/trip_commands.h"
#include "app/help/help_viewer.h"
#include "app/widgets/guarded_call.h"
#include "engine/components/table/korvel_table.h"
#include "platform/data/date_time.h"

namespace marketly {

using korvel::components::TKORVELDatabase;

namespace {

// Cancels the editor's pending insert or edit unless it was posted, also
// when the post failed.
class TCancelUnlessPosted {
public:
    // Holds only a reference, so it must be declared after the editor that owns the table: locals
    // are destroyed in reverse order, and the cancel then still finds the table.
    explicit TCancelUnlessPosted(platform::TDataSet& data) : data_(data) {}
    ~TCancelUnlessPosted() {
        // After a successful post the table is in neither state, so nothing is cancelled.
        if (data_.State() == platform::dsInsert || data_.State() == platform::dsEdit) data_.Cancel();
    }
    TCancelUnlessPosted(const TCancelUnlessPosted&) = delete;
    TCancelUnlessPosted& operator=(const TCancelUnlessPosted&) = delete;

private:
    platform::TDataSet& data_;
};

}  // namespace

// The database is kept by reference and used again when a key is drawn, so it must outlive the
// dialog.
TTripEditor::TTripEditor(TKORVELDatabase& database, QWidget* parent) : QDialog(parent), database_(database) {
    setObjectName(QStringLiteral("frmTrip"));
    setWindowTitle(QStringLiteral("Trip"));
    table_.SetName("tblTrip");
    table_.SetSessionName(database.SessionName());
    table_.SetDatabaseName(database.DatabaseName());
    table_.SetTableName("trip");
    table_.OnNewRecord = [this](platform::TDataSet& data) {
        // Drawn through a table of its own, since this one is inserting.
        data.FieldByName("TripID").SetAsString(NewTableKey(database_, "trip", "TripID"));
        // The field counts days from 30 December 1899, so the day number is shifted by that day's
        // own number: 1 January 1900 is stored as 2.
        data.FieldByName("TripDate").SetAsDateTime(CurrentDayNumber() - platform::kDayNumber18991230);
    };
    source_.SetDataSet(&table_);

    tripEdit_ = new TDBEdit(this);
    tripEdit_->setObjectName(QStringLiteral("edtTrip"));
    tripEdit_->SetDataSource(&source_);
    tripEdit_->SetDataField("Trip");
    dateEdit_ = new TDBDateEdit(this);
    dateEdit_->setObjectName(QStringLiteral("wwDBDateTimePicker1"));
    dateEdit_->SetDataSource(&source_);
    dateEdit_->SetDataField("TripDate");

    // The calendar that drops down from the button beside the date.
    auto* dropDown = new QToolButton(this);
    dropDown->setObjectName(QStringLiteral("btnDropDown"));
    dropDown->setArrowType(Qt::DownArrow);
    dropDown->setPopupMode(QToolButton::InstantPopup);
    auto* calendarMenu = new QMenu(dropDown);
    auto* calendar = new QCalendarWidget(calendarMenu);
    calendar->setObjectName(QStringLiteral("calendar"));
    auto* calendarAction = new QWidgetAction(calendarMenu);
    calendarAction->setDefaultWidget(calendar);
    calendarMenu->addAction(calendarAction);
    dropDown->setMenu(calendarMenu);
    // Set on each opening, since the row's date may have changed since the last one.
    connect(calendarMenu, &QMenu::aboutToShow, this, [this, calendar] {
        platform::TField* field = table_.Active() ? &table_.FieldByName("TripDate") : nullptr;
        // The cast drops any time of day, so 2.75 becomes day 2 before the shift back; a closed
        // table or a null date gives today.
        const int32_t day = field != nullptr && !field->IsNull()
                                ? static_cast<int32_t>(field->AsDateTime()) + platform::kDayNumber18991230
                                : CurrentDayNumber();
        const platform::TDateParts parts = platform::DecodeDate(day);
        calendar->setSelectedDate(QDate(parts.year, parts.month, parts.day));
    });
    connect(calendar, &QCalendarWidget::clicked, this, [this, calendarMenu](QDate date) {
        calendarMenu->close();
        RunGuarded([&] { PickDate(date); });
    });

    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    // A date that does not read keeps the window open on the typed text.
    connect(ok, &QPushButton::clicked, this, [this] {
        // Enter can press OK while an edit still holds typed text, so that text must reach the
        // fields before the caller posts.
        if (CommitDataEdits(*this)) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Trip"), tripEdit_);
    auto* dateRow = new QHBoxLayout;
    dateRow->setSpacing(0);
    dateRow->addWidget(dateEdit_, 1);
    dateRow->addWidget(dropDown);
    fields->addRow(QStringLiteral("Date"), dateRow);
    tripEdit_->setMinimumWidth(260);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    dialogs::MakeFixedDialog(*this);
    InstallHelpKey(this, kHelpTrips);
    dialogs::CentreOnScreen(*this);
}

// Left to Qt, child widgets would be deleted by the base class destructor, which runs after the
// members are already gone.
TTripEditor::~TTripEditor() {
    // The edits leave before the source and the table they are bound to.
    delete tripEdit_;
    delete dateEdit_;
}

void TTripEditor::PickDate(const QDate& date) {
    if (!date.isValid()) return;
    // A field can be set only in insert or edit state; a row already in one of them is left as it
    // is.
    if (table_.State() == platform::dsBrowse) table_.Edit();
    const int32_t day = platform::EncodeDate(date.year(), date.month(), date.day());
    table_.FieldByName("TripDate").SetAsDateTime(day - platform::kDayNumber18991230);
    // Comes after the field is set, so the edit shows the picked day and no half-typed date is
    // left to be committed over it on OK.
    dateEdit_->Reset();
}

std::optional<std::string> RunNewTrip(TKORVELDatabase& database, QWidget* parent) {
    TTripEditor editor(database, parent);
    editor.Table().Open();
    editor.Table().Insert();
    TCancelUnlessPosted cancel(editor.Table());
    if (editor.exec() != QDialog::Accepted) return std::nullopt;
    // Read while the new row is still the current one, so the result does not depend on where the
    // table stands after the post.
    const std::string tripId = editor.Table().FieldByName("TripID").AsString();
    editor.Table().Post();
    return tripId;
}

bool RunEditTrip(TKORVELDatabase& database, const std::string& tripId, QWidget* parent) {
    TTripEditor editor(database, parent);
    editor.Table().Open();
    // Returns before the row is put into edit state, so there is nothing to cancel yet.
    if (!editor.Table().Locate("TripID", platform::Variant(tripId), {})) return false;
    editor.Table().Edit();
    TCancelUnlessPosted cancel(editor.Table());
    if (editor.exec() != QDialog::Accepted) return false;
    editor.Table().Post();
    return true;
}

}  // namespace marketly
