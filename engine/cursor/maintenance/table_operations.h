// Whole tables through a cursor (maintenance/table_operations.cpp).
//
// TDataCursor::CreateTable creates the table's files on a closed cursor
// (13060 when it exists and Overwrite is off), stores the text-index
// parameters and closes the cursor again, also on failure. Returns 0.
//
// TDataCursor::DeleteTable deletes, and TDataCursor::RenameTable renames in
// the same folder, a closed table's files: the file must be a valid table
// (whose password the session has, when it is encrypted). 10031 on an open
// cursor, 11010 when the table is missing.
//
// TDataCursor::EmptyTable removes every record, key and BLOB of a table held
// exclusively; the text-index parameters stay.
//
// TDataCursor::ReadTableHeader gives the 512-byte record-file header of the
// table, open or not (an older version's header converted), and the
// session's password that opens it. 12036 for a file that is no table; with
// requirePassword, 10498 for an encrypted table whose password the session
// lacks and its handler does not give (without it the password stays empty
// then).
#pragma once
