// libFuzzer target: no T-SQL text may crash the lexer or the translator.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database/connection.h"
#include "database/dialect/lexer.h"
#include "database/dialect/translator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  try {
    db::tsql::LexedText lexed = db::tsql::Lex(sql);
    db::tsql::TranslateContext context;
    context.database = "DEZ_AD";
    db::tsql::Program program = db::tsql::Translate(lexed, context);
    (void)program;
  } catch (const db::Error&) {
    // Refusing a text is fine; crashing is not.
  }
  return 0;
}
