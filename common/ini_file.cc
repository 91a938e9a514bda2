/*
 * Reads and edits INI text the way a private-profile reader sees it. Lines are split on LF with
 * one trailing CR dropped, section and key names match ignoring case, only the first section of a
 * name counts, and within it the first matching key counts. FindIniValue, ReadIniString and
 * ReadIniSwitch only read. SetIniValue returns a rewritten text, and WriteIniValues applies
 * several such edits in one UpdateSettingsFile call, turning its SettingsFileError into IniError.
 */
#include "common/ini_file.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "common/settings_file.h"
#include "common/text_util.h"

namespace common {

namespace {

// A final newline adds no empty line: "a\r\nb\n" gives {"a", "b"}, and empty text gives no lines.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// If `line` is a section header, stores its name and returns true.
bool SectionName(std::string_view line, std::string_view& name) {
  std::string_view t = TrimView(line);
  // "[x" without "]" and a lone "[" are not headers.
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  name = TrimView(t.substr(1, close - 1));
  return true;
}

// If `line` is a key line, stores key and value and returns true.
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
  std::string_view t = TrimView(line);
  // Lines starting with ";" are comments, and a line starting with "[" never counts as a key even
  // when no header matched it.
  if (t.empty() || t.front() == ';' || t.front() == '[') return false;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = TrimView(line.substr(0, eq));
  // The split is at the first "=", so "a=b=c" gives key "a" and value "b=c". The value keeps its
  // blanks here; ReadValue trims them.
  value = line.substr(eq + 1);
  return !key.empty();
}

// The value as the private-profile reader returns it: surrounding blanks and then one pair
// of surrounding quotes removed.
std::string_view ReadValue(std::string_view stored) {
  const size_t first = stored.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = stored.find_last_not_of(" \t");
  std::string_view v = stored.substr(first, last - first + 1);
  // Example: `  "x y"  ` gives `x y`. Quotes that do not match, such as `'a"`, are left in place.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return v;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace

std::string FindIniValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view default_value) {
  bool in_section = false;
  bool seen_section = false;
  for (std::string_view line : SplitLines(text)) {
    std::string_view name;
    if (SectionName(line, name)) {
      // At the next header after the matching section the search stops, so a later section of the
      // same name is never read.
      if (in_section) break;  // the first section of that name wins
      in_section = !seen_section && EqualsIgnoreCase(name, section);
      seen_section = seen_section || in_section;
      continue;
    }
    if (!in_section) continue;
    std::string_view k, v;
    if (KeyValue(line, k, v) && EqualsIgnoreCase(k, key)) return std::string(ReadValue(v));
  }
  return std::string(default_value);
}

std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view default_value) {
  std::string text;
  // A file that is missing or cannot be opened gives the default, just like an absent key.
  if (!ReadWholeFile(path, text)) return std::string(default_value);
  return FindIniValue(text, section, key, default_value);
}

bool ReadIniSwitch(const std::string& path, std::string_view section, std::string_view key,
                   bool default_value) {
  long long v = 0;
  // An absent key reads as "" and falls back to the default, as does any text ParseInt rejects;
  // "0" gives false and every other integer gives true.
  if (!ParseInt(ReadIniString(path, section, key, ""), v)) return default_value;
  return v != 0;
}

std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value) {
  // A line break would split the entry into two lines on the next read, so it is refused.
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    throw IniError("INI value for " + std::string(key) + " may not contain a line break");
  }
  // Every output line ends in CR LF if the text holds one anywhere, otherwise in LF; mixed endings
  // are unified and an empty text gets LF.
  const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<std::string_view> lines = SplitLines(text);
  const std::string new_line = std::string(key) + "=" + std::string(value);

  // Locate the first section of that name, the key inside it and its last non-blank line.
  long section_at = -1, key_at = -1, last_in_section = -1;
  bool in_section = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (SectionName(lines[i], name)) {
      if (in_section) break;
      if (section_at < 0 && EqualsIgnoreCase(name, section)) {
        in_section = true;
        section_at = last_in_section = static_cast<long>(i);
      }
      continue;
    }
    if (!in_section) continue;
    if (!TrimView(lines[i]).empty()) last_in_section = static_cast<long>(i);
    std::string_view k, v;
    if (key_at < 0 && KeyValue(lines[i], k, v) && EqualsIgnoreCase(k, key)) {
      key_at = static_cast<long>(i);
    }
  }

  std::vector<std::string> out(lines.begin(), lines.end());
  if (key_at >= 0) {
    // Keep the stored spelling of the key; only the value changes.
    std::string_view k, v;
    KeyValue(lines[key_at], k, v);
    // Example: "[A]\nX=1\n" set with key "x" to "2" gives "[A]\nX=2\n".
    out[key_at] = std::string(k) + "=" + std::string(value);
  } else if (section_at >= 0) {
    // Example: "[A]\nx=1\n\n[B]\n" with section "A", key "y" and value "2" inserts at index 2,
    // giving "[A]\nx=1\ny=2\n\n[B]\n".
    out.insert(out.begin() + last_in_section + 1, new_line);
  } else {
    // A missing section is appended at the end, spelled as the caller passed it.
    out.push_back("[" + std::string(section) + "]");
    out.push_back(new_line);
  }
  std::string result;
  for (const auto& l : out) result += l + eol;
  return result;
}

void WriteIniValues(const std::string& path, const std::vector<IniValue>& values) {
  // Checked before anything is written: one bad value leaves the whole file alone.
  for (const IniValue& v : values) SetIniValue("", v.section, v.key, v.value);
  try {
    // A missing file arrives as nullopt and is treated as empty. Values are applied in order, so a
    // repeated key ends with the last value.
    UpdateSettingsFile(path, [&values](const std::optional<std::string>& current) {
      std::string text = current.value_or("");
      for (const IniValue& v : values) text = SetIniValue(text, v.section, v.key, v.value);
      return std::optional<std::string>(std::move(text));
    });
  } catch (const SettingsFileError& e) {
    // Callers only ever see IniError from these writers.
    throw IniError(e.what());
  }
}

void WriteIniString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value) {
  WriteIniValues(path, {{std::string(section), std::string(key), std::string(value)}});
}

}  // namespace common
