/*
 * Tests the T-SQL lexer through Lex and LexInto. It checks the kind and text of each token, the
 * national flag and the literal count. It checks that the shape follows names, operators and
 * literal kinds but not literal values or spacing. It checks the position named when a text is
 * left open or holds a stray character, and that reused buffers and the shape-and-literals mode
 * give what a fresh lex gives.
 */
#include "database/dialect/lexer.h"

#include <gtest/gtest.h>

#include "database/connection.h"

namespace db::tsql {
namespace {

// One text holding every token kind. The blanks, the line comment and the nested block comment
// must leave no tokens, so "<>" comes straight after "@@rowcount".
TEST(DatabaseLexerTest, TokensOfEveryKind) {
  LexedText t =
      Lex("select N'it''s', [a]]b], \"q\", 12.50, .5, 1e3, 0x1F, :p, ?, @@rowcount -- c\n"
          "/* a /* nested */ comment */ <> != <= x");
  // Quoted names and strings lose their quotes and doubled quotes become single. Numbers keep
  // their text as written, 0x1F keeps only its hex digits, "?" has empty text, and the list ends
  // with kEnd.
  std::vector<std::pair<TokenKind, std::string>> expected = {
      {TokenKind::kWord, "select"}, {TokenKind::kString, "it's"},
      {TokenKind::kSymbol, ","},    {TokenKind::kQuotedName, "a]b"},
      {TokenKind::kSymbol, ","},    {TokenKind::kQuotedName, "q"},
      {TokenKind::kSymbol, ","},    {TokenKind::kNumber, "12.50"},
      {TokenKind::kSymbol, ","},    {TokenKind::kNumber, ".5"},
      {TokenKind::kSymbol, ","},    {TokenKind::kNumber, "1e3"},
      {TokenKind::kSymbol, ","},    {TokenKind::kBinary, "1F"},
      {TokenKind::kSymbol, ","},    {TokenKind::kNamedParam, "p"},
      {TokenKind::kSymbol, ","},    {TokenKind::kPositionalParam, ""},
      {TokenKind::kSymbol, ","},    {TokenKind::kVariable, "@@rowcount"},
      {TokenKind::kSymbol, "<>"},   {TokenKind::kSymbol, "!="},
      {TokenKind::kSymbol, "<="},   {TokenKind::kWord, "x"},
      {TokenKind::kEnd, ""}};
  // ASSERT stops the test on a count mismatch, so the loop below never indexes past the tokens.
  ASSERT_EQ(t.tokens.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // The index streamed into each message shows which token differs.
    EXPECT_EQ(t.tokens[i].kind, expected[i].first) << i;
    EXPECT_EQ(t.tokens[i].text, expected[i].second) << i;
  }
  // Token 1 is N'it''s', the only national string of the text.
  EXPECT_TRUE(t.tokens[1].national);
  // Five literals: the string, 12.50, .5, 1e3 and 0x1F. Parameters, variables, names and symbols
  // are not counted.
  EXPECT_EQ(t.literals.size(), 5u);
}

TEST(DatabaseLexerTest, ShapeIgnoresLiteralValuesOnly) {
  // Extra blanks and a different string value give the same shape.
  EXPECT_EQ(Lex("delete from a where x='1'").shape, Lex("delete  from a where x = 'abc'").shape);
  // A string and a number in the same place give different shapes, so the shape tells the literal
  // kinds apart.
  EXPECT_NE(Lex("delete from a where x='1'").shape, Lex("delete from a where x=1").shape);
  // Names stay in the shape, so another table name gives another cache key.
  EXPECT_NE(Lex("delete from a where x='1'").shape, Lex("delete from b where x='1'").shape);
}

TEST(DatabaseLexerTest, OpenTextsFailWithTheirPosition) {
  struct Case {
    const char* sql;
    const char* message;
  } cases[] = {{"select 'abc", "string left open at position 8"},
               {"select [abc", "quoted name left open at position 8"},
               {"select 1 /* x", "comment left open at position 10"},
               {"select `", "unexpected character '`' at position 8"}};
  for (const Case& c : cases) {
    try {
      Lex(c.sql);
      // Reached only when Lex did not throw.
      ADD_FAILURE() << c.sql;
    } catch (const Error& e) {
      // Only a substring must match, so the message may carry more text around it.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The same two buffers serve every text, so each lex must overwrite the tokens, texts and literals
// left by the text before.
TEST(DatabaseLexerTest, ShapeAndLiteralsMatchAFullLexWhenBuffersAreReused) {
  // The second text's string is longer than any token before it, and every later text has fewer
  // tokens than the first. A reused buffer must therefore grow token texts and shrink the token
  // list.
  const char* texts[] = {
      "insert into t(a, [b c], d) values (N'x''y', 12.50, 0x1F, ?, :p, @v, -3)",
      "select * from t where a = 'a much longer string literal than before' and b = ?",
      "delete from t where x='1'",
      "exec ps 'a', 2, @n = \"q\"",
  };
  // Both buffers outlive the loop; full_buffer uses the default kAllTokens mode.
  LexedText full_buffer, quick_buffer;
  for (const char* sql : texts) {
    SCOPED_TRACE(sql);
    // Lexing into fresh storage gives the reference result.
    const LexedText fresh = Lex(sql);
    LexInto(sql, full_buffer);  // the previous text's tokens are reused
    // This buffer holds only the literals and the end token, so only its shape and literals are
    // compared below.
    LexInto(sql, quick_buffer, LexMode::kShapeAndLiterals);
    EXPECT_EQ(full_buffer.shape, fresh.shape);
    EXPECT_EQ(quick_buffer.shape, fresh.shape);
    // Counts must match before the loop indexes both token lists.
    ASSERT_EQ(full_buffer.tokens.size(), fresh.tokens.size());
    for (size_t i = 0; i < fresh.tokens.size(); ++i) {
      EXPECT_EQ(full_buffer.tokens[i].text, fresh.tokens[i].text);
      EXPECT_EQ(full_buffer.tokens[i].kind, fresh.tokens[i].kind);
    }
    // Literal k of each result must point to tokens with the same text, kind and national flag,
    // even though the token indexes differ.
    ASSERT_EQ(quick_buffer.literals.size(), fresh.literals.size());
    for (size_t k = 0; k < fresh.literals.size(); ++k) {
      // The indexes in quick_buffer.literals point into its own, shorter token list.
      const Token& a = quick_buffer.tokens[quick_buffer.literals[k]];
      const Token& b = fresh.tokens[fresh.literals[k]];
      EXPECT_EQ(a.text, b.text);
      EXPECT_EQ(a.kind, b.kind);
      EXPECT_EQ(a.national, b.national);
    }
  }
}

}  // namespace
}  // namespace db::tsql
