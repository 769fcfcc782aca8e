// A data link that records what it is told, for the tests of datasets and
// data sources.
#pragma once

#include <vector>

#include "platform/data/data_source.h"

namespace platform::test {

class TRecordingLink : public TDataLink {
public:
    std::vector<int> scrolls;  // distances of DataSetScrolled
    int dataSetChanges = 0;    // DataSetChanged, also those reached from a scroll
    int recordChanges = 0;     // RecordChanged(null)
    int fieldChanges = 0;      // RecordChanged(field)
    int activeChanges = 0;
    int editingChanges = 0;
    int updateDataCalls = 0;

    int ScrollSum() const {
        int sum = 0;
        for (int d : scrolls) sum += d;
        return sum;
    }
    // Zeroes the counters; the link stays hooked up.
    void Reset() {
        scrolls.clear();
        dataSetChanges = recordChanges = fieldChanges = activeChanges = editingChanges = updateDataCalls = 0;
    }

protected:
    void ActiveChanged() override { ++activeChanges; }
    void DataSetChanged() override { ++dataSetChanges; }
    void DataSetScrolled(int distance) override { scrolls.push_back(distance); }
    void EditingChanged() override { ++editingChanges; }
    void RecordChanged(TField* field) override {
        if (field == nullptr) {
            ++recordChanges;
        } else {
            ++fieldChanges;
        }
    }
    void UpdateData() override { ++updateDataCalls; }
};

}  // namespace platform::test
