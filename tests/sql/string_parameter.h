// A string parameter value as the statement handle takes it: one descriptor and a buffer that holds
// the present byte and the text with its terminator.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/storage/formats/data_file.h"
#include "engine/storage/values/field_types.h"

namespace testing_support {

struct TStringParameter {
    korvel::TFieldDescriptorBlock descriptor;
    std::vector<uint8_t> buffer;
    explicit TStringParameter(std::string_view value) : buffer(value.size() + 2, 0) {
        descriptor.SetType(korvel::kFieldTypeString);
        descriptor.SetPhysicalSize(static_cast<uint16_t>(value.size() + 1));
        descriptor.SetOffset(0);
        buffer[0] = 1;
        std::copy(value.begin(), value.end(), buffer.begin() + 1);
    }
};

}  // namespace testing_support
