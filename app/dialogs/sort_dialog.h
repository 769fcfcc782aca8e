// The sort dialog of a list (caption "Sort"): the fields still available on
// the left, the chosen sort order on the right, each with its direction.
// Add (or a double click on the left) appends the selected field with the
// direction of the radio buttons; Remove (or a double click on the right)
// gives it back; Up and Down move the selected item, and items can be
// dragged within the order: dropped on an item, the dragged one lands
// before it; dropped below the last item, at the end. A drop anywhere else
// (on the scroll bar, outside the list) is refused and changes nothing.
//
// The dialog reads the stored order when it is made. OK stores the new order
// in memory, writes it to the settings file ([Shop] or [Items], key "Sort")
// and applies it to the list, then closes; Cancel changes none of them. F1
// opens the help topic of the sort dialogs.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <functional>
#include <string>

class QRadioButton;
class QToolButton;

namespace marketly {

// The list a sort dialog works on.
struct TSortTarget {
    std::string* sortString = nullptr;  // the stored order in memory; stays the caller's
    std::string noFieldsMarker;         // "ShopID= ASC" or "ItemID= ASC"
    std::string settingsFile;
    std::string section;  // "Shop" or "Items"
    // Applies a new order to the list; what it raises goes to the
    // exception handler and the dialog stays open.
    std::function<void(const std::string& sortString)> apply;
};

// The shopping list's and the catalogue's targets.
TSortTarget ShopSortTarget(std::string* sortString, std::string settingsFile,
                           std::function<void(const std::string&)> apply);
TSortTarget ItemsSortTarget(std::string* sortString, std::string settingsFile,
                            std::function<void(const std::string&)> apply);

// The sort order list: its items move by dragging within it and nowhere else.
class TSortOrderList : public QListWidget {
    Q_OBJECT
public:
    explicit TSortOrderList(QWidget* parent = nullptr);
    // What a drag of the item in `row` carries; the caller owns it.
    QMimeData* DragData(int row) const;

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The dragged item's row when the data comes from this list, else -1.
    int DraggedRow(const QMimeData* data) const;
};

class TSortDialog : public QDialog {
    Q_OBJECT
public:
    explicit TSortDialog(TSortTarget target, QWidget* parent = nullptr);

    QListWidget& Available() const { return *available_; }
    TSortOrderList& Order() const { return *order_; }
    QRadioButton& Ascending() const { return *ascending_; }
    QRadioButton& Descending() const { return *descending_; }

    void AddField();
    void RemoveField();
    void MoveUp();
    void MoveDown();
    // Stores, writes and applies the order shown, then closes with OK.
    void AcceptOrder();

private:
    void MoveCurrent(int step);

    TSortTarget target_;
    QListWidget* available_;
    TSortOrderList* order_;
    QRadioButton* ascending_;
    QRadioButton* descending_;
};

}  // namespace marketly
