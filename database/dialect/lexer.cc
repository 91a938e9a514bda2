/*
 * Splits a T-SQL text into tokens and, alongside them, a shape string that records each token's
 * class as a marker byte followed, for names, variables, named parameters and operators, by its
 * text. Literals leave only a marker, so two texts that differ only in the values of same-kind
 * literals get the same shape. In kAllTokens mode every token is stored; otherwise tokens keeps
 * only the string, binary and number literals and the final kEnd, and literals maps each literal
 * to its token. Token slots from a previous call are reused in place. A syntax error throws
 * db::Error naming a character position.
 */
#include "database/dialect/lexer.h"

#include <cstring>

#include "database/connection.h"

namespace db::tsql {
namespace {

constexpr bool IsIdentStartChar(unsigned char c) {
  // Bytes 0x80 and above count as name characters, so UTF-8 letters can start and continue
  // unquoted names.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '#' || c >= 0x80;
}

// Character classes as tables: names are most of a statement's text.
struct IdentTable {
  bool start[256] = {};
  bool part[256] = {};
  bool symbol[256] = {};  // one-character operators and punctuation
  // The tables are indexed by byte value and, because kIdent is constexpr, are filled at compile
  // time.
  constexpr IdentTable() {
    for (char c : std::string_view("(),.;=<>+-*/%&|^~!:{}"))
      symbol[static_cast<unsigned char>(c)] = true;
    for (int c = 0; c < 256; ++c) {
      const auto u = static_cast<unsigned char>(c);
      start[c] = IsIdentStartChar(u);
      // Digits, '$' and '@' may continue a name but not start one, while '#' may start one.
      part[c] = start[c] || (c >= '0' && c <= '9') || c == '$' || c == '@';
    }
  }
};
constexpr IdentTable kIdent;

bool IsIdentStart(unsigned char c) {
  return kIdent.start[c];
}

bool IsIdentChar(unsigned char c) {
  return kIdent.part[c];
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Counts the UTF-8 characters before offset by skipping continuation bytes (10xxxxxx) and returns
// a 1-based position: in "aéb" the 'b' at byte 3 is position 3.
size_t CharPosition(std::string_view text, size_t offset) {
  size_t n = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  }
  return n + 1;
}

[[noreturn]] void Fail(std::string_view sql, size_t offset, const std::string& what) {
  throw Error("T-SQL syntax error: " + what + " at position " +
              std::to_string(CharPosition(sql, offset)));
}

}  // namespace

// Reads digits, an optional fraction, and an exponent only when digits follow it: "1e+5" is
// consumed whole, while in "1e" the scan stops before the 'e'.
size_t NumberLiteralEnd(std::string_view sql, size_t i) {
  const size_t n = sql.size();
  while (i < n && IsDigit(sql[i])) ++i;
  if (i < n && sql[i] == '.') {
    ++i;
    while (i < n && IsDigit(sql[i])) ++i;
  }
  if (i < n && (sql[i] == 'e' || sql[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (sql[j] == '+' || sql[j] == '-')) ++j;
    if (j < n && IsDigit(sql[j])) {
      i = j;
      while (i < n && IsDigit(sql[i])) ++i;
    }
  }
  return i;
}

// i must point at the 0x prefix, which is skipped; "0x" with no hex digits ends right after the
// prefix.
size_t BinaryLiteralEnd(std::string_view sql, size_t i) {
  const size_t n = sql.size();
  i += 2;
  while (i < n && IsHex(sql[i])) ++i;
  return i;
}

bool IsWord(const Token& t, std::string_view keyword) {
  // `keyword` must be in lower case, because only the token's letters are lowered before
  // comparing.
  if (t.kind != TokenKind::kWord || t.text.size() != keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    char c = t.text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != keyword[i]) return false;
  }
  return true;
}

LexedText Lex(std::string_view sql) {
  LexedText out;
  LexInto(sql, out);
  return out;
}

void LexInto(std::string_view sql, LexedText& out, LexMode mode) {
  const bool all = mode == LexMode::kAllTokens;
  // Tokens of a previous text are reused in place, so their texts keep their storage.
  size_t used = 0;
  out.literals.clear();
  out.shape.clear();
  out.shape.reserve(sql.size());
  // Grows token storage but never shrinks it: a 300-byte text reserves room for 104 tokens.
  if (out.tokens.capacity() < sql.size() / 3 + 4) out.tokens.reserve(sql.size() / 3 + 4);
  // Counts every '?' in text order; only kAllTokens mode stores that count as a token's
  // param_index.
  int positional = 0;
  size_t i = 0;
  const size_t n = sql.size();
  // The next token, its text empty.
  auto push = [&](TokenKind kind, size_t offset) -> Token& {
    // Reuses the slot of an earlier call when there is one and resets every field; its text keeps
    // its allocated capacity after clear().
    Token& t = used < out.tokens.size() ? out.tokens[used] : out.tokens.emplace_back();
    ++used;
    t.kind = kind;
    t.text.clear();
    t.offset = offset;
    t.national = false;
    t.literal_index = -1;
    t.param_index = -1;
    return t;
  };
  auto push_text = [&](TokenKind kind, size_t offset, size_t from, size_t length) -> Token& {
    Token& t = push(kind, offset);
    t.text.assign(sql.data() + from, length);
    return t;
  };
  while (i < n) {
    char c = sql[i];
    unsigned char uc = static_cast<unsigned char>(c);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    // A -- comment runs up to the newline, which the whitespace branch then skips.
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t start = i;
      int depth = 0;
      while (i < n) {
        if (sql[i] == '/' && i + 1 < n && sql[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (sql[i] == '*' && i + 1 < n && sql[i + 1] == '/') {
          --depth;
          i += 2;
          if (depth == 0) break;
        } else {
          ++i;
        }
      }
      if (depth != 0) Fail(sql, start, "comment left open");
      continue;
    }
    size_t start = i;
    bool national = false;
    // N'...' is a national string; start stays at the N, so errors point there.
    if ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'') {
      national = true;
      ++i;
      c = '\'';
    }
    if (c == '\'') {
      Token& t = push(TokenKind::kString, start);
      std::string& value = t.text;
      ++i;
      bool closed = false;
      while (i < n) {
        // Up to the next quote in one piece.
        const void* q = std::memchr(sql.data() + i, '\'', n - i);
        const size_t quote = q ? static_cast<size_t>(static_cast<const char*>(q) - sql.data()) : n;
        value.append(sql.data() + i, quote - i);
        i = quote;
        if (i == n) break;
        if (i + 1 < n && sql[i + 1] == '\'') {
          value.push_back('\'');
          i += 2;
          continue;
        }
        ++i;
        closed = true;
        break;
      }
      if (!closed) Fail(sql, start, "string left open");
      t.national = national;
      // literal_index is the literal's place in literals, which maps it back to its token index,
      // used - 1.
      t.literal_index = static_cast<int>(out.literals.size());
      out.literals.push_back(static_cast<int>(used - 1));
      out.shape += national ? "\x01N" : "\x01S";
      continue;
    }
    if (c == '[' || c == '"') {
      // Doubled closers are escapes, as in strings: [a]]b] gives a]b.
      char close = c == '[' ? ']' : '"';
      Token& t = push(TokenKind::kQuotedName, start);
      std::string& name = t.text;
      ++i;
      bool closed = false;
      while (i < n) {
        if (sql[i] == close) {
          if (i + 1 < n && sql[i + 1] == close) {
            name.push_back(close);
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        name.push_back(sql[i++]);
      }
      if (!closed) Fail(sql, start, "quoted name left open");
      out.shape += "\x02";
      out.shape += name;
      // Outside kAllTokens mode the name lives only in the shape, so the token slot, used here
      // just as a text buffer, is given back.
      if (!all) --used;
      continue;
    }
    if (c == '0' && i + 1 < n && (sql[i + 1] == 'x' || sql[i + 1] == 'X')) {
      i = BinaryLiteralEnd(sql, i);
      // The token text leaves out the 0x prefix and holds only the hex digits.
      Token& t = push_text(TokenKind::kBinary, start, start + 2, i - start - 2);
      t.literal_index = static_cast<int>(out.literals.size());
      out.literals.push_back(static_cast<int>(used - 1));
      out.shape += "\x01X";
      continue;
    }
    // A '.' followed by a digit, as in .5, also starts a number.
    if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(sql[i + 1]))) {
      i = NumberLiteralEnd(sql, i);
      Token& t = push_text(TokenKind::kNumber, start, start, i - start);
      t.literal_index = static_cast<int>(out.literals.size());
      out.literals.push_back(static_cast<int>(used - 1));
      out.shape += "\x01#";
      continue;
    }
    // Words are tested after the N'...' case, so an N followed by a quote never becomes a word.
    if (IsIdentStart(uc)) {
      while (i < n && IsIdentChar(static_cast<unsigned char>(sql[i]))) ++i;
      out.shape += "\x03";
      out.shape.append(sql.data() + start, i - start);
      if (all) push_text(TokenKind::kWord, start, start, i - start);
      continue;
    }
    if (c == '@') {
      ++i;
      // @@ names are kept whole, and a lone '@' gives the text "@".
      if (i < n && sql[i] == '@') ++i;
      while (i < n && IsIdentChar(static_cast<unsigned char>(sql[i]))) ++i;
      out.shape += "\x04";
      out.shape.append(sql.data() + start, i - start);
      if (all) push_text(TokenKind::kVariable, start, start, i - start);
      continue;
    }
    // ':' starts a named parameter only before a name-start character; otherwise it falls through
    // to the operators, as in "::".
    if (c == ':' && i + 1 < n && IsIdentStart(static_cast<unsigned char>(sql[i + 1]))) {
      ++i;
      while (i < n && IsIdentChar(static_cast<unsigned char>(sql[i]))) ++i;
      out.shape += "\x05";
      // The shape and the token keep the name without its ':'.
      out.shape.append(sql.data() + start + 1, i - start - 1);
      if (all) push_text(TokenKind::kNamedParam, start, start + 1, i - start - 1);
      continue;
    }
    if (c == '?') {
      ++i;
      if (all) push(TokenKind::kPositionalParam, start).param_index = positional;
      ++positional;
      out.shape += "\x06";
      continue;
    }
    // Operators: two-character forms first.
    static const char* const kTwo[] = {"<>", "!=", "<=", ">=", "!<", "!>", "::", "||",
                                       "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    bool matched = false;
    // Every two-character operator ends in one of these: most symbols are followed by a blank,
    // a name or a literal, and skip the table.
    if (i + 1 < n && (sql[i + 1] == '=' || sql[i + 1] == '>' || sql[i + 1] == '<' ||
                      sql[i + 1] == ':' || sql[i + 1] == '|')) {
      // "<>" and the other pairs are read as one token rather than two one-character symbols.
      for (const char* op : kTwo) {
        if (sql[i] == op[0] && sql[i + 1] == op[1]) {
          if (all) push_text(TokenKind::kSymbol, start, i, 2);
          out.shape += "\x07";
          out.shape += op;
          i += 2;
          matched = true;
          break;
        }
      }
    }
    if (matched) continue;
    if (kIdent.symbol[uc]) {
      if (all) push_text(TokenKind::kSymbol, start, i, 1);
      out.shape += "\x07";
      out.shape += c;
      ++i;
      continue;
    }
    // Any other byte is an error; control bytes are shown as \x followed by two hex digits.
    Fail(sql, start,
         std::string("unexpected character '") +
             (uc < 0x20
                  ? std::string("\\x") + "0123456789abcdef"[uc >> 4] + "0123456789abcdef"[uc & 15]
                  : std::string(1, c)) +
             "'");
  }
  // Every text ends with a kEnd token at offset n, so tokens is never empty after a call.
  push(TokenKind::kEnd, n);
  // Drops the slots left over from a longer earlier text.
  out.tokens.resize(used);
  (void)positional;
}

std::string DescribePosition(const LexedText& text, size_t token_index) {
  // An index past the end is clamped to the last token, which after LexInto is kEnd.
  if (token_index >= text.tokens.size()) token_index = text.tokens.size() - 1;
  const Token& t = text.tokens[token_index];
  if (t.kind == TokenKind::kEnd) return "at the end of the text";
  std::string shown;
  switch (t.kind) {
    case TokenKind::kString:
      shown = "'" + t.text + "'";
      break;
    case TokenKind::kQuotedName:
      shown = "[" + t.text + "]";
      break;
    case TokenKind::kNamedParam:
      shown = ":" + t.text;
      break;
    case TokenKind::kPositionalParam:
      shown = "?";
      break;
    case TokenKind::kBinary:
      shown = "0x" + t.text;
      break;
    default:
      shown = t.text;
  }
  // Long tokens are cut to 40 characters followed by "...".
  if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
  // This position is the byte offset plus one, whereas Fail counts characters.
  return "near '" + shown + "' at position " + std::to_string(t.offset + 1);
}

}  // namespace db::tsql
