// A data link whose notices arrive as Qt signals, for widgets that follow a
// dataset. Each handler of the link emits one signal and passes nothing on,
// so a widget hears exactly what the dataset said: a scroll is not also a
// dataset change. The signals are delivered at once (direct connections), in
// the middle of the dataset operation that caused them; an exception a slot
// raises goes back to that operation's caller.
//
// Widgets own their link; the data source and the dataset belong to the
// window. Every dataset call a widget makes from a Qt event goes through
// RunGuarded (guarded_call.h), so that no exception crosses the event loop.
#pragma once

#include <QObject>

#include "platform/data/data_source.h"
#include "platform/data/field.h"

namespace marketly {

class TQtDataLink : public QObject, public platform::TDataLink {
    Q_OBJECT
public:
    explicit TQtDataLink(QObject* parent = nullptr) : QObject(parent) {}

signals:
    // The link became active (dataset open, source enabled) or inactive.
    void activeChanged(bool active);
    // The window was fetched again: anything may have changed.
    void dataSetChanged();
    // The active record moved by distance records.
    void scrolled(int distance);
    // A field of the active record changed (field given) or the whole record (null).
    void recordChanged(platform::TField* field);
    // The dataset entered or left edit or insert.
    void stateChanged(bool editing);
    // Fields were added, removed, moved, shown, hidden or relabelled.
    void layoutChanged();
    // Before a post: write pending input into the fields now.
    void updateData();
    // The dataset is about to leave its record.
    void checkBrowseMode();
    // A field asked its controls to take the focus.
    void focusControl(platform::TField* field);

protected:
    void ActiveChanged() override { emit activeChanged(Active()); }
    void DataSetChanged() override { emit dataSetChanged(); }
    void DataSetScrolled(int distance) override { emit scrolled(distance); }
    void RecordChanged(platform::TField* field) override { emit recordChanged(field); }
    void EditingChanged() override { emit stateChanged(Editing()); }
    void LayoutChanged() override { emit layoutChanged(); }
    void UpdateData() override { emit updateData(); }
    void CheckBrowseMode() override { emit checkBrowseMode(); }
    void FocusControl(platform::TField* field) override { emit focusControl(field); }
};

}  // namespace marketly
