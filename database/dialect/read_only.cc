/*
 * Decides by lexing whether a T-SQL text only reads: it must lex, start with SELECT, and contain
 * no word from a sorted list of words that may write or change session state.
 */
#include "database/dialect/read_only.h"

#include <algorithm>
#include <array>

#include "common/text_util.h"
#include "database/connection.h"
#include "database/dialect/lexer.h"

namespace db::tsql {
namespace {

// Words after which a text may write data, files or session state. Sorted.
constexpr std::array<std::string_view, 28> kWritingWords = {
    "alter",    "backup",  "begin",  "bulk",     "checkpoint", "commit",  "create",
    "dbcc",     "declare", "delete", "deny",     "drop",       "exec",    "execute",
    "grant",    "insert",  "into",   "kill",     "merge",      "restore", "revoke",
    "rollback", "save",    "set",    "shutdown", "truncate",   "update",  "use",
};
static_assert(std::is_sorted(kWritingWords.begin(), kWritingWords.end()));

bool IsWritingWord(std::string_view word) {
  // No listed word is longer than 10 letters, so longer words skip the lowercase copy.
  if (word.size() > 10) return false;
  std::string lower = common::ToLowerAscii(word);
  return std::binary_search(kWritingWords.begin(), kWritingWords.end(), lower);
}

}  // namespace

bool IsReadOnlyText(std::string_view sql) {
  LexedText lexed;
  try {
    lexed = Lex(sql);
  } catch (const Error&) {
    return false;
  }
  const std::vector<Token>& tokens = lexed.tokens;
  if (tokens.empty() || !IsWord(tokens[0], "select")) return false;
  // Only word tokens are checked, so the contents of string literals never count, while SELECT ...
  // INTO is caught by its INTO.
  return std::none_of(tokens.begin(), tokens.end(), [](const Token& t) {
    return t.kind == TokenKind::kWord && IsWritingWord(t.text);
  });
}

}  // namespace db::tsql
