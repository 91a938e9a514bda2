/*
 * Rewrites ":name" markers to "?" in one left-to-right pass and collects the bound values in
 * marker order. Strings, quoted and bracketed names, comments, dollar-quoted bodies and "::" are
 * each copied unchanged as one run, using the index the Skip helpers return. The returned values
 * point into the caller's Params, which must outlive them.
 */
#include "database/odbc/odbc_params.h"

#include "common/text_util.h"

namespace db::odbc {
namespace {

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

// Index just past a run quoted by `close` that starts at `i` (the opening character); a doubled
// closing character stands for itself. Unterminated runs end at the end of the text.
size_t SkipQuoted(std::string_view s, size_t i, char close) {
  ++i;
  while (i < s.size()) {
    if (s[i] == close) {
      if (i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

size_t SkipBlockComment(std::string_view s, size_t i) {
  int depth = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "/*") == 0) {
      ++depth;
      i += 2;
    } else if (s.compare(i, 2, "*/") == 0) {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return s.size();
}

// A "$tag$ ... $tag$" body starting at `i`; returns `i` unchanged when `i` does not open one.
size_t SkipDollarQuoted(std::string_view s, size_t i) {
  size_t j = i + 1;
  while (j < s.size() && IsNameChar(s[j])) ++j;
  if (j >= s.size() || s[j] != '$') return i;
  // The tag must start with a letter or underscore, so "$1" opens nothing and is copied one
  // character at a time. "$$" has an empty tag.
  if (j > i + 1 && !IsNameStart(s[i + 1])) return i;
  std::string_view tag = s.substr(i, j - i + 1);
  size_t end = s.find(tag, j + 1);
  return end == std::string_view::npos ? s.size() : end + tag.size();
}

}  // namespace

MarkedStatement MarkParameters(std::string_view sql, const Params& params) {
  MarkedStatement out;
  if (params.empty()) {
    out.sql = sql;
    return out;
  }
  std::vector<const Value*> positional;
  for (const auto& p : params) {
    if (p.name.empty()) positional.push_back(&p.value);
  }
  auto find_named = [&](std::string_view name) -> const Value* {
    for (const auto& p : params) {
      std::string_view pn = p.name;
      // A given name may carry a ':' or '@' prefix and matches without regard to case, so "@fwzh"
      // serves ":FWZH". Unnamed values never match a named marker.
      if (!pn.empty() && (pn.front() == ':' || pn.front() == '@')) pn.remove_prefix(1);
      if (!pn.empty() && common::EqualsIgnoreCase(pn, name)) return &p.value;
    }
    return nullptr;
  };

  size_t next_positional = 0;
  size_t question_marks = 0;
  out.sql.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    // A '$' right after a name character, as in "a$b", belongs to that name and opens no dollar
    // quote.
    const bool after_name = i > 0 && IsNameChar(sql[i - 1]);
    size_t end = i;
    if (c == '\'' || c == '"') {
      end = SkipQuoted(sql, i, c);
    } else if (c == '[') {
      end = SkipQuoted(sql, i, ']');
    } else if (c == '-' && sql.compare(i, 2, "--") == 0) {
      end = sql.find('\n', i);
      if (end == std::string_view::npos) end = sql.size();
    } else if (c == '/' && sql.compare(i, 2, "/*") == 0) {
      end = SkipBlockComment(sql, i);
    } else if (c == '$' && !after_name) {
      end = SkipDollarQuoted(sql, i);
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      end = i + 2;
    } else if (c == ':' && i + 1 < sql.size() && IsNameStart(sql[i + 1])) {
      size_t j = i + 1;
      while (j < sql.size() && IsNameChar(sql[j])) ++j;
      std::string_view name = sql.substr(i + 1, j - i - 1);
      const Value* v = find_named(name);
      if (v == nullptr) throw Error("no value was given for the parameter :" + std::string(name));
      out.values.push_back(v);
      out.sql += '?';
      i = j;
      continue;
    } else if (c == '?') {
      ++question_marks;
      // Markers beyond the unnamed values are still counted, so the check after the loop reports
      // them instead of leaving them unbound.
      if (next_positional < positional.size()) out.values.push_back(positional[next_positional]);
      ++next_positional;
    }
    if (end == i) end = i + 1;
    out.sql.append(sql.substr(i, end - i));
    i = end;
  }
  if (question_marks != positional.size()) {
    throw Error("the statement has " + std::to_string(question_marks) +
                " '?' parameter markers but " + std::to_string(positional.size()) +
                " positional values were given");
  }
  return out;
}

}  // namespace db::odbc
