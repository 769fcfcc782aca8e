// Data sources and data links: how controls and detail datasets follow a
// dataset. A data source sits between one dataset and any number of links;
// each link sees a window of its own BufferCount rows around the dataset's
// active record and is told, through its virtual handlers, when the dataset
// opens or closes, scrolls, changes a record or a field, or changes state.
// Links and data sources unhook themselves when destroyed; a dataset unhooks
// its data sources when it is destroyed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/data/field_types.h"

namespace platform {

class TDataSet;
class TDataLink;
class TField;

class TDataSource {
public:
    using TDataChangeEvent = std::function<void(TDataSource&, TField* field)>;
    using TNotifyEvent = std::function<void(TDataSource&)>;

    TDataSource() = default;
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    // Raises EDatabaseError "Circular data links are not allowed" when the dataset is linked to
    // this source through its masters.
    void SetDataSet(TDataSet* dataSet);
    // A disabled source passes no notices and its links are inactive.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    // Controls may put the dataset into edit when the user types.
    bool AutoEdit() const { return autoEdit_; }
    void SetAutoEdit(bool value) { autoEdit_ = value; }
    // The dataset's state as the links see it: inactive while disabled or without a dataset.
    TDataSetState State() const { return state_; }
    // Edit when AutoEdit and the dataset is browsing.
    void Edit();
    // The dataset's chain of master sources (GetDataSource, then that source's dataset's, ...)
    // reaches this source: giving it this source would close a circle.
    bool IsLinkedTo(const TDataSet* dataSet) const;

    TDataChangeEvent OnDataChange;  // record, field, scroll or whole-dataset change
    TNotifyEvent OnStateChange;
    TNotifyEvent OnUpdateData;  // before a post: controls write their input

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent event, TField* field, int info);
    void NotifyLinks(TDataEvent event, TField* field, int info);
    void UpdateState();
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);

    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    bool autoEdit_ = true;
    TDataSetState state_ = dsInactive;
    std::vector<TDataLink*> links_;
};

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* dataSource);
    TDataSet* DataSet() const;
    // Linked to an open dataset through an enabled source.
    bool Active() const { return active_; }
    // The link's row of the active record (0 .. RecordCount-1).
    int ActiveRecord() const;
    // Makes another row of the window active without moving the cursor (to read its fields).
    void SetActiveRecord(int row);
    // Rows the link wants to see; the dataset keeps at least as many buffers.
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int count);
    // Rows of the window that hold records.
    int RecordCount() const;
    bool Editing() const { return editing_; }
    // Puts the dataset into edit through the source (AutoEdit); returns Editing.
    bool Edit();
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    // Asks the link to write its pending input (UpdateData) into the record.
    void UpdateRecord();

protected:
    // The link became active or inactive.
    virtual void ActiveChanged() {}
    // The dataset is about to leave its record: post, cancel or move.
    virtual void CheckBrowseMode() {}
    // The window was refetched; the base passes it on as a record change of the whole record.
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    // The active record moved by distance records; the base passes it on as DataSetChanged.
    virtual void DataSetScrolled(int distance) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void FocusControl(TField* field) {}
    // Fields were added, removed or changed their layout; the base passes it on as DataSetChanged.
    virtual void LayoutChanged() { DataSetChanged(); }
    // The active record changed: one field (field given) or the whole record (null).
    virtual void RecordChanged(TField* field) {}
    // Write pending input into the record's fields.
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    friend class TDataSet;
    void DataEvent(TDataEvent event, TField* field, int info);
    void UpdateState();
    void SetActive(bool value);
    void SetEditing(bool value);
    // Keeps the window inside the dataset's window and the active record inside the window.
    void UpdateRange();

    TDataSource* dataSource_ = nullptr;
    int bufferCount_ = 1;
    // Position of the window's first row among the dataset's buffers.
    int firstRecord_ = 0;
    bool active_ = false;
    bool editing_ = false;
    bool readOnly_ = false;
    bool updating_ = false;
};

// A link that serves a detail dataset of the source's dataset.
class TDetailDataLink : public TDataLink {
public:
    virtual TDataSet* GetDetailDataSet() const { return nullptr; }
};

// The link of a detail dataset to its master: resolves the master's link fields by name and tells
// the detail when the master moves to another record (OnMasterChange) or becomes unusable
// (OnMasterDisable). Editing a field of the master does not count as moving.
class TMasterDataLink : public TDetailDataLink {
public:
    using TNotifyEvent = std::function<void()>;

    // The detail dataset whose changes are posted before the master moves.
    explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}
    TDataSet* GetDetailDataSet() const override { return detail_; }
    // The master's field names, separated by ";".
    const std::string& FieldNames() const { return fieldNames_; }
    void SetFieldNames(std::string names);
    // The master's fields while active (resolved by name; raises when a name is missing).
    const std::vector<TField*>& Fields() const { return fields_; }

    TNotifyEvent OnMasterChange;
    TNotifyEvent OnMasterDisable;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;

private:
    TDataSet* detail_;
    std::string fieldNames_;
    std::vector<TField*> fields_;
};

}  // namespace platform
