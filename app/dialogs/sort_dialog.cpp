/*
 * Lets the user build a sort order by moving fields between an alphabetical list and an ordered
 * one, then stores and applies it. The widgets hold the working state: SortDialogLists turns the
 * stored string into list items when the dialog is made, the buttons, double clicks and drags
 * rearrange those items, and AcceptOrder turns them back into a string. Nothing outside the dialog
 * changes before AcceptOrder runs. Drags are confined to the order list by a payload naming the
 * list and row, which each drag handler checks through DraggedRow.
 */
#include "app/dialogs/sort_dialog.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/dialogs/dialog_support.h"
#include "app/dialogs/sort_entries.h"
#include "app/help/help_viewer.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/qt_text.h"
#include "platform/settings/ini_file.h"

namespace marketly {

namespace {

// A dragged item names its list and its row, so that a drop elsewhere (or
// of anything else) is recognised and refused.
const QString kSortItemMime = QStringLiteral("application/x-marketly-sort-item");

// The object's address in hexadecimal identifies the list within this process. It cannot contain a
// colon, which DraggedRow relies on when it splits the payload.
QByteArray ListIdentity(const QListWidget* list) {
    return QByteArray::number(reinterpret_cast<quintptr>(list), 16);
}

QToolButton* HintedButton(QWidget* parent, const char* name, Qt::ArrowType arrow, const char* hint) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setArrowType(arrow);
    button->setToolTip(QLatin1String(hint));
    button->setStatusTip(QLatin1String(hint));
    button->setAutoRaise(false);
    button->setMinimumSize(28, 28);
    return button;
}

}  // namespace

// Only the pointer to the sort string is kept, so the caller's string must outlive the dialog. The
// braces fill TSortTarget in member order; reordering its string members would silently swap the
// values.
TSortTarget ShopSortTarget(std::string* sortString, std::string settingsFile,
                           std::function<void(const std::string&)> apply) {
    return {sortString, "ShopID= ASC", std::move(settingsFile), "Shop", std::move(apply)};
}

TSortTarget ItemsSortTarget(std::string* sortString, std::string settingsFile,
                            std::function<void(const std::string&)> apply) {
    return {sortString, "ItemID= ASC", std::move(settingsFile), "Items", std::move(apply)};
}

// ---- The order list

TSortOrderList::TSortOrderList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

QMimeData* TSortOrderList::DragData(int row) const {
    auto* data = new QMimeData;
    data->setData(kSortItemMime, ListIdentity(this) + ':' + QByteArray::number(row));
    return data;
}

QStringList TSortOrderList::mimeTypes() const { return {kSortItemMime}; }

QMimeData* TSortOrderList::mimeData(const QList<QListWidgetItem*>& items) const {
    return items.isEmpty() ? nullptr : DragData(row(items.constFirst()));
}

// Replaces the base class's drag, which deletes the dragged rows after a completed move; here that
// would remove the item dropEvent has just placed.
void TSortOrderList::startDrag(Qt::DropActions) {
    QListWidgetItem* item = currentItem();
    if (item == nullptr) return;
    // The drop moves the item itself; the drag's result removes nothing.
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data, so it is not deleted here.
    drag->setMimeData(DragData(row(item)));
    drag->exec(Qt::MoveAction);
}

// Accepts a payload only if it has this format, exactly two parts, this list's identity and a row
// that exists now. In a list of three items, row 2 is returned as 2, while row 3 gives -1.
int TSortOrderList::DraggedRow(const QMimeData* data) const {
    if (data == nullptr || !data->hasFormat(kSortItemMime)) return -1;
    const QList<QByteArray> parts = data->data(kSortItemMime).split(':');
    if (parts.size() != 2 || parts[0] != ListIdentity(this)) return -1;
    bool ok = false;
    const int source = parts[1].toInt(&ok);
    return ok && source >= 0 && source < count() ? source : -1;
}

void TSortOrderList::dragEnterEvent(QDragEnterEvent* event) {
    if (DraggedRow(event->mimeData()) < 0) return event->ignore();
    event->acceptProposedAction();
}

void TSortOrderList::dragMoveEvent(QDragMoveEvent* event) {
    if (DraggedRow(event->mimeData()) < 0) return event->ignore();
    event->acceptProposedAction();
}

void TSortOrderList::dropEvent(QDropEvent* event) {
    const int source = DraggedRow(event->mimeData());
    if (source < 0) return event->ignore();
    // No item lies under the blank area below the last row, so such a drop counts as a drop at
    // count().
    const QModelIndex under = indexAt(event->position().toPoint());
    const int target = under.isValid() ? under.row() : count();
    // The position is meant for the list after the dragged item is taken out. With four items,
    // dragging row 0 onto row 2 gives 1, since the target has moved up by one; dragging row 3 onto
    // row 1 gives 1 unchanged; dragging row 0 below the end gives 3, the new last row.
    const int position = SortItemDropPosition(source, target);
    // Taking the item passes its ownership here, and inserting it passes it back. Taking it also
    // shifts the current row, so the item is made current again afterwards.
    QListWidgetItem* item = takeItem(source);
    insertItem(position, item);
    setCurrentItem(item);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// ---- The dialog

TSortDialog::TSortDialog(TSortTarget target, QWidget* parent) : QDialog(parent), target_(std::move(target)) {
    setObjectName(QStringLiteral("frmSort"));
    setWindowTitle(QStringLiteral("Sort"));

    available_ = new QListWidget(this);
    available_->setObjectName(QStringLiteral("ListBox1"));
    // Sorting puts a field that is given back into its alphabetical place. The order list stays
    // unsorted because its sequence is the sort priority.
    available_->setSortingEnabled(true);
    order_ = new TSortOrderList(this);
    order_->setObjectName(QStringLiteral("ListBox2"));

    QToolButton* forward = HintedButton(this, "ForwardBtn", Qt::RightArrow, "Add Field to Sort Order");
    QToolButton* back = HintedButton(this, "BackBtn", Qt::LeftArrow, "Remove Field from Sort Order");
    QToolButton* up = HintedButton(this, "UpBtn", Qt::UpArrow, "Move Field Up in Sort Order List");
    QToolButton* down = HintedButton(this, "DownBtn", Qt::DownArrow, "Move Field Down in Sort Order List");

    ascending_ = new QRadioButton(QStringLiteral("Ascending"), this);
    ascending_->setObjectName(QStringLiteral("rbAscending"));
    ascending_->setChecked(true);
    descending_ = new QRadioButton(QStringLiteral("Descending"), this);
    descending_->setObjectName(QStringLiteral("rbDescending"));

    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));

    auto* lists = new QGridLayout;
    lists->addWidget(new QLabel(QStringLiteral("Available Fields"), this), 0, 0);
    lists->addWidget(new QLabel(QStringLiteral("Sort Order"), this), 0, 2);
    lists->addWidget(available_, 1, 0);
    auto* moves = new QVBoxLayout;
    moves->addStretch(1);
    moves->addWidget(forward);
    moves->addWidget(back);
    moves->addStretch(1);
    lists->addLayout(moves, 1, 1);
    lists->addWidget(order_, 1, 2);
    auto* steps = new QVBoxLayout;
    steps->addStretch(1);
    steps->addWidget(up);
    steps->addWidget(down);
    steps->addStretch(1);
    lists->addLayout(steps, 1, 3);
    auto* directions = new QHBoxLayout;
    directions->addWidget(ascending_);
    directions->addWidget(descending_);
    directions->addStretch(1);
    lists->addLayout(directions, 2, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addLayout(buttons);
    dialogs::MakeFixedDialog(*this);

    connect(forward, &QToolButton::clicked, this, [this] { AddField(); });
    connect(available_, &QListWidget::itemDoubleClicked, this, [this] { AddField(); });
    connect(back, &QToolButton::clicked, this, [this] { RemoveField(); });
    connect(order_, &QListWidget::itemDoubleClicked, this, [this] { RemoveField(); });
    connect(up, &QToolButton::clicked, this, [this] { MoveUp(); });
    connect(down, &QToolButton::clicked, this, [this] { MoveDown(); });
    // AcceptOrder closes the dialog as its last step, so an exception that reaches the guard
    // leaves the window open.
    connect(ok, &QPushButton::clicked, this, [this] { RunGuarded([this] { AcceptOrder(); }); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // A null sort string pointer is treated as an empty stored order.
    const TSortDialogLists shown = SortDialogLists(
        target_.sortString != nullptr ? *target_.sortString : std::string(), target_.noFieldsMarker);
    for (const std::string& field : shown.available) available_->addItem(ToQt(field));
    for (const std::string& item : shown.order) order_->addItem(ToQt(item));
    InstallHelpKey(this, kHelpSort);
    dialogs::CentreOnScreen(*this);
}

void TSortDialog::AddField() {
    QListWidgetItem* field = available_->currentItem();
    // A list can have a current item that is not selected; requiring both keeps the button from
    // acting on a row that is not highlighted.
    if (field == nullptr || !field->isSelected()) return;
    // "Store" with Ascending checked becomes "Store= Ascending". The text must be read before the
    // item is deleted below.
    order_->addItem(ToQt(SortItem(FromQt(field->text()), ascending_->isChecked())));
    // takeItem gives up the list's ownership, so the item has to be deleted here.
    delete available_->takeItem(available_->row(field));
}

// Undoes AddField, but the direction is lost: "Per Unit= Descending" goes back as "Per Unit", and
// adding it again uses the radio buttons.
void TSortDialog::RemoveField() {
    QListWidgetItem* item = order_->currentItem();
    if (item == nullptr || !item->isSelected()) return;
    available_->addItem(ToQt(SortItemField(FromQt(item->text()))));
    delete order_->takeItem(order_->row(item));
}

void TSortDialog::MoveUp() { MoveCurrent(-1); }
void TSortDialog::MoveDown() { MoveCurrent(1); }

void TSortDialog::MoveCurrent(int step) {
    QListWidgetItem* item = order_->currentItem();
    if (item == nullptr || !item->isSelected()) return;
    const int from = order_->row(item);
    const int to = from + step;
    // Moving the first item up or the last one down does nothing.
    if (to < 0 || to >= order_->count()) return;
    // `to` is the final row, so it needs no correction after the removal: moving B down in A, B, C
    // leaves A, C and then inserts at 2, giving A, C, B. Making the item current again lets
    // repeated clicks keep moving it.
    order_->takeItem(from);
    order_->insertItem(to, item);
    order_->setCurrentItem(item);
}

// The order goes to memory first, then to the settings file, then to the list. If apply throws,
// the first two already hold the new order and the dialog is not closed.
void TSortDialog::AcceptOrder() {
    std::vector<std::string> items;
    for (int i = 0; i < order_->count(); ++i) items.push_back(FromQt(order_->item(i)->text()));
    const std::string sortString = SortStringOfItems(items, target_.noFieldsMarker);
    if (target_.sortString != nullptr) *target_.sortString = sortString;
    {
        // The inner block destroys the settings object before apply runs.
        platform::TIniFile settings(target_.settingsFile);
        settings.WriteString(target_.section, "Sort", sortString);
    }
    // Calling an empty std::function would throw, so a target without one just skips this step.
    if (target_.apply) target_.apply(sortString);
    accept();
}

}  // namespace marketly
