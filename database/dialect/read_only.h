// Tells a statement text that only reads from one that may write.
//
// Used to run a batch of reads without taking the database's write lock. The test is lexical
// and errs on the safe side: a text reads only when its first token is SELECT and no word of
// it is one that writes or changes the session (INSERT, UPDATE, DELETE, INTO, EXEC, CREATE,
// BEGIN, SET, ...). A text that does not lex is not read-only (running it reports the error).
#pragma once

#include <string_view>

namespace db::tsql {

bool IsReadOnlyText(std::string_view sql);

}  // namespace db::tsql
