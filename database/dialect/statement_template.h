// StatementTemplate: a statement text whose literals can be found again in another text of
// the same form without lexing that text.
//
// Batches send thousands of statements that differ only in their literal values ("delete ...
// where fwzh='1' and wtsh='W1'", then 'W2', ...). A template keeps one such text as the
// pieces between its literals and the kind of each literal. Match() compares a new text with
// those pieces byte for byte and scans each literal with the lexer's own rules (where a
// string, N'..' string, 0x.. binary or number starts and ends); when everything matches, the
// new text lexes into the same tokens with only the literal values changed, so it has the
// same shape and the same translation. Anything else (other spacing, another literal kind,
// a comment that changed) is no match, and the caller lexes the text as usual.
//
//   auto t = StatementTemplate::Make(sql, lexed);   // after lexing sql
//   if (t && t->Match(next_sql, buffer)) ...         // buffer as LexInto(next_sql, buffer,
//                                                    // kShapeAndLiterals), without the shape
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/dialect/lexer.h"
#include "database/dialect/program.h"

namespace db::tsql {

class StatementTemplate {
 public:
  // The template of `sql`, lexed (in either mode) into `lexed`. nullopt when a literal token
  // does not scan back from its offset.
  static std::optional<StatementTemplate> Make(std::string_view sql, const LexedText& lexed);

  // When `sql` is this template's text with other literal values, fills `out` with what
  // LexInto(sql, out, kShapeAndLiterals) gives (the literal tokens, the end token, the
  // literal indexes) but leaves its shape empty, and returns true. Otherwise false, with
  // `out` unspecified.
  bool Match(std::string_view sql, LexedText& out) const;

  const std::string& text() const { return text_; }

 private:
  struct Piece {
    size_t fixed_begin = 0;  // the fixed text before the literal, in text_
    size_t fixed_length = 0;
    TokenKind kind = TokenKind::kString;
    bool national = false;
  };
  std::string text_;
  std::vector<Piece> pieces_;  // one per literal, in order
  size_t tail_begin_ = 0;      // the fixed text after the last literal
};

// Whether the literals of `lexed` hold the values `program` was translated for (its pinned
// literals): a text matched through a template shares the template's translation only then.
bool PinnedValuesMatch(const Program& program, const LexedText& lexed);

}  // namespace db::tsql
