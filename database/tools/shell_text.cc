/*
 * Cuts a script into batches line by line, picks out a batch's first keyword to decide whether it
 * is a command, and escapes values for tab-separated output. SplitBatches keeps the batch being
 * built and its start line in locals, and closes the batch at each go line and at the end of the
 * script. IsCommand relies on FirstKeyword.
 */
#include "database/tools/shell_text.h"

#include "common/text_util.h"

namespace db::tools {

std::vector<Batch> SplitBatches(std::string_view script) {
  if (script.substr(0, 3) == "\xEF\xBB\xBF") script.remove_prefix(3);  // UTF-8 byte order mark
  std::vector<Batch> batches;
  Batch current;
  int line_number = 1;
  size_t pos = 0;
  auto flush = [&](int next_line) {
    if (!common::TrimView(current.sql).empty()) batches.push_back(std::move(current));
    current = Batch{};
    current.first_line = next_line;
  };
  // The <= lets the empty rest after a final newline be read as one last, empty line, so the loop
  // always ends through the last branch.
  while (pos <= script.size()) {
    size_t end = script.find('\n', pos);
    const bool last = end == std::string_view::npos;
    std::string_view line = script.substr(pos, last ? std::string_view::npos : end - pos);
    if (common::EqualsIgnoreCase(common::TrimView(line), "go")) {
      flush(line_number + 1);
    } else {
      if (common::TrimView(current.sql).empty() && common::TrimView(line).empty()) {
        current.first_line = line_number + 1;
      } else {
        current.sql.append(line);
        // A final line without a newline is kept as it is, so "select 1" stays "select 1".
        if (!last) current.sql.push_back('\n');
      }
    }
    if (last) break;
    pos = end + 1;
    ++line_number;
  }
  // Closes whatever text remains after the last line.
  flush(line_number);
  return batches;
}

std::string FirstKeyword(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    // '(' and ';' are skipped like blanks, so "((with" yields "with".
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(' || c == ';') {
      ++i;
    } else if (sql.compare(i, 2, "--") == 0) {
      size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.compare(i, 2, "/*") == 0) {
      size_t end = sql.find("*/", i + 2);
      // An unterminated block comment takes the rest of the text, so the keyword is "".
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  size_t j = i;
  // Only ASCII letters and underscore belong to the word; a digit or any other character ends it.
  while (j < sql.size() &&
         ((sql[j] >= 'a' && sql[j] <= 'z') || (sql[j] >= 'A' && sql[j] <= 'Z') || sql[j] == '_')) {
    ++j;
  }
  return common::ToLowerAscii(sql.substr(i, j - i));
}

bool IsCommand(std::string_view sql) {
  static const char* const kCommands[] = {"insert", "update", "delete",  "merge", "truncate",
                                          "create", "drop",   "alter",   "grant", "revoke",
                                          "deny",   "backup", "restore", "use",   "set"};
  const std::string word = FirstKeyword(sql);
  for (const char* k : kCommands) {
    // The whole word must match, so "inserted" is not taken for "insert".
    if (word == k) return true;
  }
  return false;
}

std::string EscapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace db::tools
