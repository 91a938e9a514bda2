// The T-SQL lexer of the embedded backend.
//
// Splits a statement text into tokens: words (keywords and names), quoted names ([x] and "x",
// closing bracket doubled inside), strings ('..' with doubled quotes, N'..' national), numbers
// (12, 12.50, .5, 1e3), binary literals (0x1F), parameters (":name", "?"), variables ("@x",
// "@@rowcount") and operators. Blanks and comments ("-- ..", nested "/* .. */") separate
// tokens and are dropped. Never reads past the text; a string, quoted name or comment left
// open fails with db::Error naming where it starts.
//
// The lexer also gives the text's shape: the token sequence with every string, number and
// binary literal replaced by a placeholder, which keys the translation cache so that
// statements differing only in their literal values share one translation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace db::tsql {

enum class TokenKind {
  kEnd,              // after the last token
  kWord,             // keyword or bare name; text as written
  kQuotedName,       // [name] or "name"; text is the name without quotes
  kString,           // text is the value (quotes removed, doubled quotes made single)
  kNumber,           // text as written
  kBinary,           // 0x..; text is the hex digits
  kNamedParam,       // :name; text is the name
  kPositionalParam,  // ?; text empty, param_index counts from 0
  kVariable,         // @name or @@name; text as written, with the @ signs
  kSymbol,           // operator or punctuation: ( ) , . ; = <> != < > <= >= !< !> + - * / % & | ^ ~
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;
  size_t offset = 0;       // byte offset in the statement text
  bool national = false;   // N'..'
  int literal_index = -1;  // strings, numbers and binary literals, counted from 0
  int param_index = -1;    // positional parameters, counted from 0
};

struct LexedText {
  std::vector<Token> tokens;  // always ends with a kEnd token
  std::vector<int> literals;  // token index of each literal, by literal_index
  std::string shape;          // cache key: tokens with literals replaced by placeholders
};

// Throws db::Error on a string, quoted name or comment left open.
LexedText Lex(std::string_view sql);
enum class LexMode {
  kAllTokens,
  // Only the shape and the literal tokens (tokens then holds the literals and the end): all
  // that running a cached translation of the same shape reads. Shape and literal indexes are
  // those of a full lex.
  kShapeAndLiterals,
};

// Lex into `out`, reusing its storage (tokens and their texts) from a previous text: the way to
// lex many statements one after the other without allocating for each.
void LexInto(std::string_view sql, LexedText& out, LexMode mode = LexMode::kAllTokens);

// "near 'x' at position N" for error messages (N counts bytes of the text from 1).
std::string DescribePosition(const LexedText& text, size_t token_index);

// Where the number or binary literal starting at `i` ends, by the lexer's rules; for readers
// that find the literals of a text in place of lexing it again. A number starts with a digit,
// or with "." and a digit: digits, an optional "." and digits, an optional exponent. A binary
// literal starts with "0x" or "0X": its hex digits follow.
size_t NumberLiteralEnd(std::string_view sql, size_t i);
size_t BinaryLiteralEnd(std::string_view sql, size_t i);

// True when `word` equals `keyword` ignoring ASCII case; `keyword` must be lower case.
bool IsWord(const Token& t, std::string_view keyword);

}  // namespace db::tsql
