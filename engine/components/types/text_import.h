// The engine's tokenizer of delimited import text (TImportParser) for the
// program's import of a text file: the same splitting into values, quotes
// and lines, and the same engine errors with their line and column, as a
// table import of the engine.
#pragma once

#include "engine/expr/import_parser.h"
