#include "database/dialect/lexer.h"

#include "database/connection.h"

namespace db::tsql {
namespace {

bool IsIdentStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '#' || c >= 0x80;
}

bool IsIdentChar(unsigned char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$' || c == '@';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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

bool IsWord(const Token& t, std::string_view keyword) {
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
  out.tokens.reserve(sql.size() / 4 + 4);
  out.shape.reserve(sql.size());
  int positional = 0;
  size_t i = 0;
  const size_t n = sql.size();
  auto push = [&](TokenKind kind, std::string text, size_t offset) -> Token& {
    Token& t = out.tokens.emplace_back();
    t.kind = kind;
    t.text = std::move(text);
    t.offset = offset;
    return t;
  };
  while (i < n) {
    char c = sql[i];
    unsigned char uc = static_cast<unsigned char>(c);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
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
    if ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'') {
      national = true;
      ++i;
      c = '\'';
    }
    if (c == '\'') {
      std::string value;
      ++i;
      bool closed = false;
      while (i < n) {
        if (sql[i] == '\'') {
          if (i + 1 < n && sql[i + 1] == '\'') {
            value.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value.push_back(sql[i++]);
      }
      if (!closed) Fail(sql, start, "string left open");
      Token& t = push(TokenKind::kString, std::move(value), start);
      t.national = national;
      t.literal_index = static_cast<int>(out.literals.size());
      out.literals.push_back(static_cast<int>(out.tokens.size() - 1));
      out.shape += national ? "\x01N" : "\x01S";
      continue;
    }
    if (c == '[' || c == '"') {
      char close = c == '[' ? ']' : '"';
      std::string name;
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
      push(TokenKind::kQuotedName, std::move(name), start);
      continue;
    }
    if (c == '0' && i + 1 < n && (sql[i + 1] == 'x' || sql[i + 1] == 'X')) {
      i += 2;
      while (i < n && IsHex(sql[i])) ++i;
      Token& t = push(TokenKind::kBinary, std::string(sql.substr(start + 2, i - start - 2)), start);
      t.literal_index = static_cast<int>(out.literals.size());
      out.literals.push_back(static_cast<int>(out.tokens.size() - 1));
      out.shape += "\x01X";
      continue;
    }
    if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(sql[i + 1]))) {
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
      Token& t = push(TokenKind::kNumber, std::string(sql.substr(start, i - start)), start);
      t.literal_index = static_cast<int>(out.literals.size());
      out.literals.push_back(static_cast<int>(out.tokens.size() - 1));
      out.shape += "\x01#";
      continue;
    }
    if (IsIdentStart(uc)) {
      while (i < n && IsIdentChar(static_cast<unsigned char>(sql[i]))) ++i;
      std::string word(sql.substr(start, i - start));
      out.shape += "\x03";
      out.shape += word;
      push(TokenKind::kWord, std::move(word), start);
      continue;
    }
    if (c == '@') {
      ++i;
      if (i < n && sql[i] == '@') ++i;
      while (i < n && IsIdentChar(static_cast<unsigned char>(sql[i]))) ++i;
      std::string word(sql.substr(start, i - start));
      out.shape += "\x04";
      out.shape += word;
      push(TokenKind::kVariable, std::move(word), start);
      continue;
    }
    if (c == ':' && i + 1 < n && IsIdentStart(static_cast<unsigned char>(sql[i + 1]))) {
      ++i;
      while (i < n && IsIdentChar(static_cast<unsigned char>(sql[i]))) ++i;
      std::string name(sql.substr(start + 1, i - start - 1));
      out.shape += "\x05";
      out.shape += name;
      push(TokenKind::kNamedParam, std::move(name), start);
      continue;
    }
    if (c == '?') {
      ++i;
      Token& t = push(TokenKind::kPositionalParam, "", start);
      t.param_index = positional++;
      out.shape += "\x06";
      continue;
    }
    // Operators: two-character forms first.
    static const char* const kTwo[] = {"<>", "!=", "<=", ">=", "!<", "!>", "::", "||",
                                       "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    bool matched = false;
    if (i + 1 < n) {
      for (const char* op : kTwo) {
        if (sql[i] == op[0] && sql[i + 1] == op[1]) {
          push(TokenKind::kSymbol, std::string(op, 2), start);
          out.shape += "\x07";
          out.shape += op;
          i += 2;
          matched = true;
          break;
        }
      }
    }
    if (matched) continue;
    static const std::string_view kOne = "(),.;=<>+-*/%&|^~!:{}";
    if (kOne.find(c) != std::string_view::npos) {
      push(TokenKind::kSymbol, std::string(1, c), start);
      out.shape += "\x07";
      out.shape += c;
      ++i;
      continue;
    }
    Fail(sql, start,
         std::string("unexpected character '") +
             (uc < 0x20
                  ? std::string("\\x") + "0123456789abcdef"[uc >> 4] + "0123456789abcdef"[uc & 15]
                  : std::string(1, c)) +
             "'");
  }
  push(TokenKind::kEnd, "", n);
  (void)positional;
  return out;
}

std::string DescribePosition(const LexedText& text, size_t token_index) {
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
  if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
  return "near '" + shown + "' at position " + std::to_string(t.offset + 1);
}

}  // namespace db::tsql
