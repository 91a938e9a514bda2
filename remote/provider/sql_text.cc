// Lexer-based reading of statement texts for parameter names and the written table.
#include "remote/provider/sql_text.h"

#include <cctype>

#include "common/text_util.h"

namespace remote::provider {
namespace {

// kName keeps its brackets or double quotes, kString keeps its quotes and any N prefix, and kParam
// holds the name without its colon.
enum class Tok { kWord, kName, kParam, kString, kNumber, kPunct, kEnd };

struct Token {
  Tok kind;
  std::string_view text;
};

// Letters, '_', '#', '@' and every byte from 0x80 up may start a word, so #t, @v and UTF-8 text
// each lex as one word.
bool IsWordStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '@' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsWordChar(char c) {
  return IsWordStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$';
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Token text points into the lexed string, so that string must outlive the tokens; past the end
  // each call returns kEnd with empty text.
  Token Next() {
    SkipBlanksAndComments();
    if (i_ >= s_.size()) return {Tok::kEnd, {}};
    size_t start = i_;
    char c = s_[i_];
    // Tested before the word rule, or the N would lex as a word followed by a separate string.
    if ((c == 'N' || c == 'n') && i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
      ++i_;
      SkipQuoted('\'');
      return {Tok::kString, s_.substr(start, i_ - start)};
    }
    if (c == '\'') {
      SkipQuoted('\'');
      return {Tok::kString, s_.substr(start, i_ - start)};
    }
    if (c == '[') {
      SkipQuoted(']', '[');
      return {Tok::kName, s_.substr(start, i_ - start)};
    }
    if (c == '"') {
      SkipQuoted('"');
      return {Tok::kName, s_.substr(start, i_ - start)};
    }
    // In "a=:fwzh" the token is kParam "fwzh"; a colon not followed by a word start becomes
    // punctuation.
    if (c == ':' && i_ + 1 < s_.size() && IsWordStart(s_[i_ + 1])) {
      ++i_;
      while (i_ < s_.size() && IsWordChar(s_[i_])) ++i_;
      return {Tok::kParam, s_.substr(start + 1, i_ - start - 1)};
    }
    if (IsWordStart(c)) {
      while (i_ < s_.size() && IsWordChar(s_[i_])) ++i_;
      return {Tok::kWord, s_.substr(start, i_ - start)};
    }
    // A number runs over letters, digits and dots, so "12.50" and "1e5" are single tokens.
    if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i_ < s_.size() &&
             (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.')) {
        ++i_;
      }
      return {Tok::kNumber, s_.substr(start, i_ - start)};
    }
    ++i_;
    return {Tok::kPunct, s_.substr(start, 1)};
  }

 private:
  void SkipBlanksAndComments() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      // Every byte up to the space, control characters included, counts as a blank.
      if (static_cast<unsigned char>(c) <= ' ') {
        ++i_;
      } else if (c == '-' && i_ + 1 < s_.size() && s_[i_ + 1] == '-') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        size_t end = s_.find("*/", i_ + 2);
        i_ = end == std::string_view::npos ? s_.size() : end + 2;
      } else {
        break;
      }
    }
  }
  // Skips a quoted item starting at s_[i_]; a doubled closing quote stays inside.
  void SkipQuoted(char close, char open = 0) {
    (void)open;
    ++i_;
    // An unclosed item runs to the end of the text.
    while (i_ < s_.size()) {
      if (s_[i_] == close) {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == close) {
          i_ += 2;
          continue;
        }
        ++i_;
        return;
      }
      ++i_;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::vector<std::string> StatementParamNames(std::string_view sql) {
  std::vector<std::string> names;
  Lexer lex(sql);
  for (Token t = lex.Next(); t.kind != Tok::kEnd; t = lex.Next()) {
    if (t.kind != Tok::kParam) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || common::EqualsIgnoreCase(n, t.text);
    if (!seen) names.emplace_back(t.text);
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> StatementParamColumns(std::string_view sql) {
  std::vector<Token> toks;
  Lexer lex(sql);
  // All tokens are collected first because each '=' needs the token on both sides.
  for (Token t = lex.Next(); t.kind != Tok::kEnd; t = lex.Next()) toks.push_back(t);
  auto bare = [](std::string_view name) {
    std::string out;
    for (char c : name) {
      if (c != '[' && c != ']' && c != '"') out.push_back(c);
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 1; i + 1 < toks.size(); ++i) {
    if (toks[i].kind != Tok::kPunct || toks[i].text != "=") continue;
    const Token& l = toks[i - 1];
    const Token& r = toks[i + 1];
    bool l_col = l.kind == Tok::kWord || l.kind == Tok::kName;
    bool r_col = r.kind == Tok::kWord || r.kind == Tok::kName;
    // In "T_WTS_CL.[wtsh]=:xsdh" the left neighbour is the [wtsh] token, because '.' splits the
    // dotted name, and bare() turns it into "wtsh".
    if (l_col && r.kind == Tok::kParam) pairs.emplace_back(bare(l.text), std::string(r.text));
    // Both sides are tried, so ":k = khh" gives (khh, k); an '=' between two parameters, or
    // between a column and a literal, gives nothing.
    if (r_col && l.kind == Tok::kParam) pairs.emplace_back(bare(r.text), std::string(l.text));
  }
  return pairs;
}

std::string StatementTable(std::string_view sql) {
  Lexer lex(sql);
  // Depth counts open parentheses so a from inside a sub-query or call is skipped; strings and
  // comments never arrive as words.
  int depth = 0;
  for (Token t = lex.Next(); t.kind != Tok::kEnd; t = lex.Next()) {
    if (t.kind == Tok::kPunct && t.text == "(") {
      ++depth;
    } else if (t.kind == Tok::kPunct && t.text == ")") {
      --depth;
    } else if (depth == 0 && t.kind == Tok::kWord && common::EqualsIgnoreCase(t.text, "from")) {
      // name ( "." name ){0,2}; an empty middle part ("db..t") is allowed as in T-SQL.
      std::string table;
      int parts = 0;
      Token n = lex.Next();
      while (true) {
        if (n.kind == Tok::kWord || n.kind == Tok::kName) {
          table.append(n.text);
          ++parts;
          n = lex.Next();
        }
        // At most three parts take a dot: "a.b.c.d" stops at "a.b.c", while "db..t" passes as
        // parts db and t around two dots.
        if (n.kind == Tok::kPunct && n.text == "." && parts < 3) {
          table.push_back('.');
          n = lex.Next();
          continue;
        }
        break;
      }
      // Rejected: no name ("select * from" or "from ("), a name ending in a dot, or a name
      // followed by '('.
      if (parts == 0 || table.back() == '.' || (n.kind == Tok::kPunct && n.text == "(")) {
        return "";
      }
      return table;
    }
  }
  return "";
}

std::string QuoteName(std::string_view name) {
  // Brackets are always added: "a]b" becomes "[a]]b]".
  std::string out = "[";
  for (char c : name) {
    out.push_back(c);
    if (c == ']') out.push_back(']');
  }
  out.push_back(']');
  return out;
}

}  // namespace remote::provider
