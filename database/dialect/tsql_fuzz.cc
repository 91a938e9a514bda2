// libFuzzer target: no T-SQL text may crash the lexer or the translator, for either target.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database/connection.h"
#include "database/dialect/lexer.h"
#include "database/dialect/translator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  db::tsql::LexedText lexed;
  try {
    lexed = db::tsql::Lex(sql);
  } catch (const db::Error&) {
    return 0;  // refusing a text is fine; crashing is not
  }
  for (db::tsql::Target target : {db::tsql::Target::kSqlite, db::tsql::Target::kPostgres}) {
    try {
      db::tsql::TranslateContext context;
      context.database = "DEZ_AD";
      context.target = target;
      db::tsql::Program program = db::tsql::Translate(lexed, context);
      (void)program;
    } catch (const db::Error&) {
    }
  }
  return 0;
}
