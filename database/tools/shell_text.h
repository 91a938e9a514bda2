// Text handling of dbshell: batches of a script, the statement kind of a batch, and the
// tab-separated output form of values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db::tools {

struct Batch {
  std::string sql;
  int first_line = 1;  // line of the script where the batch starts
};

// Splits a script at lines that hold only "go" (any case, blanks around it), the batch
// separator of SQL Server scripts. Batches that hold nothing but blanks are dropped; a UTF-8
// byte order mark at the start is skipped, and Windows line ends are accepted.
std::vector<Batch> SplitBatches(std::string_view script);

// The first word of the batch in lower case, after blanks, comments and opening parentheses
// ("" when there is none).
std::string FirstKeyword(std::string_view sql);

// True when the batch changes rows or the schema and returns no result set, so dbshell runs it
// as a command and reports the rows it affected: insert, update, delete, merge, truncate,
// create, drop, alter, grant, revoke, deny, backup, restore, use, set.
bool IsCommand(std::string_view sql);

// A value as one tab-separated field: backslash, tab, newline and carriage return written as
// \\ \t \n \r, so every row stays on one line and the text can be read back exactly.
std::string EscapeField(std::string_view text);

}  // namespace db::tools
