#include "engine/components/dataset/korvel_base_dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/components/dataset/korvel_blob_stream.h"
#include "platform/base/scope_exit.h"
#include "platform/data/field_classes.h"

namespace korvel::components {

TKORVELBaseDataSet::~TKORVELBaseDataSet() { DetachBlobStreams(); }

void TKORVELBaseDataSet::DataConvert(platform::TField& field, const void* source, void* dest, bool toNative) {
    if (toNative && field.DataType() == platform::ftBCD) std::memset(dest, 0, platform::TBcd::kSize);
    TDataSet::DataConvert(field, source, dest, toNative);
}

void TKORVELBaseDataSet::AddFieldDefFromEngine(const TFieldDefValues& values) {
    if (values.dataType == platform::ftUnknown) return;
    platform::TFieldDefs& defs = FieldDefs();
    defs.BeginUpdate();
    platform::TOnExit endUpdate([&] { defs.EndUpdate(); });
    const bool required = values.dataType != platform::ftAutoInc && values.required;
    platform::TFieldDef& def = defs.Add(values.name, values.dataType, values.size, required);
    def.SetFieldNo(values.fieldNo);
}

void TKORVELBaseDataSet::DetachBlobStreams() {
    for (TKORVELBlobStream* stream : std::exchange(blobStreams_, {})) stream->Detach();
}

}  // namespace korvel::components
