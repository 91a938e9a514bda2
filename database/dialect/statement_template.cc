#include "database/dialect/statement_template.h"

#include <cstring>

namespace db::tsql {

namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The characters a word, a variable or a parameter name goes on with.
bool IsNamePart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || IsDigit(c) || u == '_' || u == '#' ||
         u == '$' || u == '@' || u >= 0x80;
}

// The literal that starts at `i`, by the lexer's rules and in its order of trying them: its
// kind, whether it is an N'..' string, its value as the lexer keeps it (a string without its
// quotes and with doubled quotes made single, the hex digits of a binary, a number as
// written), and where it ends. kNone when no literal starts there or a string is left open.
size_t ScanLiteral(std::string_view sql, size_t i, TokenKind& kind, bool& national,
                   std::string& value) {
  const size_t n = sql.size();
  if (i >= n) return kNone;
  char c = sql[i];
  national = false;
  if ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'') {
    national = true;
    ++i;
    c = '\'';
  }
  if (c == '\'') {
    kind = TokenKind::kString;
    value.clear();
    ++i;
    while (true) {
      const void* q = std::memchr(sql.data() + i, '\'', n - i);
      if (!q) return kNone;
      const size_t quote = static_cast<size_t>(static_cast<const char*>(q) - sql.data());
      value.append(sql.data() + i, quote - i);
      i = quote;
      if (i + 1 < n && sql[i + 1] == '\'') {
        value.push_back('\'');
        i += 2;
        continue;
      }
      return i + 1;
    }
  }
  const size_t start = i;
  if (c == '0' && i + 1 < n && (sql[i + 1] == 'x' || sql[i + 1] == 'X')) {
    kind = TokenKind::kBinary;
    i = BinaryLiteralEnd(sql, i);
    value.assign(sql.data() + start + 2, i - start - 2);
    return i;
  }
  if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(sql[i + 1]))) {
    kind = TokenKind::kNumber;
    i = NumberLiteralEnd(sql, i);
    value.assign(sql.data() + start, i - start);
    return i;
  }
  return kNone;
}

// Most pieces between literals are a few characters ("', '"): compared in place.
bool SameBytes(const char* a, const char* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<StatementTemplate> StatementTemplate::Make(std::string_view sql,
                                                         const LexedText& lexed) {
  StatementTemplate t;
  t.text_.assign(sql);
  t.pieces_.reserve(lexed.literals.size());
  size_t at = 0;
  std::string value;
  for (const int index : lexed.literals) {
    const Token& token = lexed.tokens.at(static_cast<size_t>(index));
    if (token.offset < at) return std::nullopt;
    Piece piece;
    piece.fixed_begin = at;
    piece.fixed_length = token.offset - at;
    const size_t end = ScanLiteral(sql, token.offset, piece.kind, piece.national, value);
    if (end == kNone || piece.kind != token.kind || piece.national != token.national ||
        value != token.text) {
      return std::nullopt;
    }
    // A number right after a name or a "." may join it in another text ("t.5" but "t5",
    // "x..5" but "x.5"): no template for such a text.
    if (piece.kind == TokenKind::kNumber && token.offset > 0 &&
        (IsNamePart(sql[token.offset - 1]) || sql[token.offset - 1] == '.')) {
      return std::nullopt;
    }
    t.pieces_.push_back(piece);
    at = end;
  }
  t.tail_begin_ = at;
  return t;
}

bool StatementTemplate::Match(std::string_view sql, LexedText& out) const {
  const size_t count = pieces_.size();
  if (out.tokens.size() < count + 1) out.tokens.resize(count + 1);
  size_t at = 0;
  for (size_t k = 0; k < count; ++k) {
    const Piece& piece = pieces_[k];
    if (sql.size() - at < piece.fixed_length ||
        !SameBytes(sql.data() + at, text_.data() + piece.fixed_begin, piece.fixed_length)) {
      return false;
    }
    at += piece.fixed_length;
    Token& token = out.tokens[k];
    TokenKind kind;
    bool national;
    const size_t end = ScanLiteral(sql, at, kind, national, token.text);
    if (end == kNone || kind != piece.kind || national != piece.national) return false;
    token.kind = kind;
    token.national = national;
    token.offset = at;
    token.literal_index = static_cast<int>(k);
    token.param_index = -1;
    at = end;
  }
  const std::string_view tail = std::string_view(text_).substr(tail_begin_);
  if (sql.substr(at) != tail) return false;
  Token& end = out.tokens[count];
  end.kind = TokenKind::kEnd;
  end.text.clear();
  end.offset = sql.size();
  end.national = false;
  end.literal_index = -1;
  end.param_index = -1;
  out.tokens.resize(count + 1);
  out.literals.resize(count);
  for (size_t k = 0; k < count; ++k) out.literals[k] = static_cast<int>(k);
  out.shape.clear();
  return true;
}

bool PinnedValuesMatch(const Program& program, const LexedText& lexed) {
  for (size_t k = 0; k < program.pinned.size(); ++k) {
    const size_t literal = static_cast<size_t>(program.pinned[k]);
    if (literal >= lexed.literals.size() ||
        lexed.tokens[static_cast<size_t>(lexed.literals[literal])].text !=
            program.pinned_values[k]) {
      return false;
    }
  }
  return true;
}

}  // namespace db::tsql
