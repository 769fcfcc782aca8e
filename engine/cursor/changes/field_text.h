// Field values to and from the canonical texts of their types (defaults,
// constraints, and values carried into a field of another type).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/formats/data_file.h"

namespace korvel {

// A field's value in the form PutTableField takes, read from a text as the
// field's type reads it (EConvertError when it does not read). With
// keywords the CURRENT_ names give the value of the moment (defaults);
// without them they are texts like any other (constraints, which then fail
// to read).
std::vector<uint8_t> ValueFromText(const TFieldDescriptorBlock& field, const std::string& text,
                                   bool keywords);

// A string field's value as a single-byte text (a wide field through the
// code page).
std::string StoredText(const TFieldDescriptorBlock& field, const uint8_t* value);

}  // namespace korvel
