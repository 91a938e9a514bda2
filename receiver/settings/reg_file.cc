/*
 * Reads and writes REGEDIT4 text. Parse splits the text into lines and checks the header. It then
 * groups value lines under key lines through OpenKey and turns each value's data into a RegValue
 * with ParseData, keeping an unreadable line as a kMalformed value instead of failing. RegKey
 * holds values in insertion order with names matched without ASCII case, and its typed Read and
 * Write methods convert between C++ types and stored kinds, throwing RegTypeError on a mismatch.
 * Serialize walks keys and values in stored order and emits the forms the reader accepts.
 * ReadRegFile and WriteRegFileAtomically connect this to disk.
 */
#include "receiver/settings/reg_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/settings_file.h"
#include "common/text_util.h"

namespace receiver {

namespace {

bool IsBlank(char c) {
  // Carriage return counts as a blank so that one left at either end of a line is trimmed along
  // with spaces and tabs.
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  // The size check keeps a short input such as "dw" from matching "dword:" on a truncated compare.
  return s.size() >= prefix.size() && common::EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a non-hex character; every caller rejects the whole number or item on it.
  return -1;
}

// Reads a quoted text starting at s[pos] == '"'; moves pos past the closing quote.
// Escapes: \\ \" \r \n. False on a missing closing quote or an unknown escape.
bool ReadQuoted(std::string_view s, size_t& pos, std::string& out) {
  // Precondition: pos must point at the opening quote, otherwise nothing is read and pos is
  // unchanged.
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < s.size()) {
    char c = s[pos++];
    // An unescaped quote ends the text, leaving pos just past it so callers can check what follows
    // the name or data.
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last character has nothing to escape, so the text is unreadable.
    if (pos >= s.size()) return false;
    char e = s[pos++];
    switch (e) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return false;
    }
  }
  // The input ran out before a closing quote.
  return false;
}

// Inverse of ReadQuoted: it escapes exactly the four characters ReadQuoted decodes, so any string
// survives a write and a read. For example, the text a"b is written as "a\"b".
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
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
  out += '"';
  return out;
}

// Reads a comma-separated list of one- or two-digit hex bytes, with blanks allowed around each;
// "FC, a9" gives {0xfc, 0xa9}. An empty list is valid and yields no bytes. An empty item, as left
// by the trailing comma in "1,2,", or a three-digit item fails.
bool ParseHexBytes(std::string_view list, std::vector<std::uint8_t>& out) {
  out.clear();
  list = TrimBlanks(list);
  if (list.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    std::string_view item =
        TrimBlanks(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
    if (item.empty() || item.size() > 2) return false;
    int v = 0;
    for (char c : item) {
      int d = HexDigit(c);
      if (d < 0) return false;
      // With at most two digits, v stays at or below 255, so the cast below loses nothing.
      v = v * 16 + d;
    }
    out.push_back(static_cast<std::uint8_t>(v));
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// Parses the data part of a value line (after "="). False when it cannot be read.
bool ParseData(std::string_view data, RegValue& value) {
  // Forms are tried in order: quoted string, dword:, hex:, hex(n):. Anything else returns false,
  // and Parse then stores the line as kMalformed.
  data = TrimBlanks(data);
  if (!data.empty() && data.front() == '"') {
    size_t pos = 0;
    std::string text;
    if (!ReadQuoted(data, pos, text)) return false;
    // Text after the closing quote, as in "text" trailing, makes the value unreadable rather than
    // being ignored.
    if (!TrimBlanks(data.substr(pos)).empty()) return false;
    value.kind = RegValue::Kind::kString;
    value.text = std::move(text);
    return true;
  }
  if (StartsWithIgnoreCase(data, "dword:")) {
    std::string_view digits = TrimBlanks(data.substr(6));
    // Up to eight digits keeps v within 32 bits; fewer are allowed, so DWORD:4C9 (prefix case
    // ignored) reads as 1225.
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    value.kind = RegValue::Kind::kDword;
    value.dword = v;
    return true;
  }
  if (StartsWithIgnoreCase(data, "hex:")) {
    value.kind = RegValue::Kind::kBinary;
    // The kind is set before the bytes are parsed; on failure Parse replaces the whole value
    // anyway.
    return ParseHexBytes(data.substr(4), value.bytes);
  }
  if (StartsWithIgnoreCase(data, "hex(")) {
    size_t close = data.find("):");
    // close indexes "):". close == 4 is "hex():" with no type digits, and close > 12 would mean
    // more than eight type digits.
    if (close == std::string_view::npos || close == 4 || close > 12) return false;
    int type = 0;
    for (char c : data.substr(4, close - 4)) {
      int d = HexDigit(c);
      if (d < 0) return false;
      type = type * 16 + d;
    }
    value.kind = RegValue::Kind::kOther;
    value.other_type = type;
    return ParseHexBytes(data.substr(close + 2), value.bytes);
  }
  return false;
}

// Lower-case two-digit bytes with no blanks: {0xfc, 0x0a} gives fc,0a, which ParseHexBytes reads
// back.
std::string HexList(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Used only to word RegTypeError messages.
std::string TypeName(const RegValue& v) {
  switch (v.kind) {
    case RegValue::Kind::kString:
      return "string";
    case RegValue::Kind::kDword:
      return "dword";
    case RegValue::Kind::kBinary:
      return "binary";
    case RegValue::Kind::kOther:
      // Written in decimal here, unlike the hex form of Serialize.
      return "hex(" + std::to_string(v.other_type) + ")";
    case RegValue::Kind::kMalformed:
      return "malformed";
  }
  return "unknown";
}

[[noreturn]] void ThrowType(std::string_view name, const RegValue& v, std::string_view wanted) {
  throw RegTypeError("Invalid data type for '" + std::string(name) + "': " + std::string(wanted) +
                     " expected, the stored value is " + TypeName(v));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// RegKey

const RegValue* RegKey::Find(std::string_view name) const {
  // Linear scan without case; Set keeps names unique under this comparison, so the first match is
  // the only one.
  for (const auto& [n, v] : values_) {
    if (common::EqualsIgnoreCase(n, name)) return &v;
  }
  return nullptr;
}

bool RegKey::ValueExists(std::string_view name) const {
  return Find(name) != nullptr;
}

void RegKey::Set(std::string_view name, RegValue value) {
  for (auto& [n, v] : values_) {
    if (common::EqualsIgnoreCase(n, name)) {
      // Replaced in place: the stored spelling and position stay, so Serialize's order does not
      // move.
      v = std::move(value);
      return;
    }
  }
  values_.emplace_back(std::string(name), std::move(value));
}

bool RegKey::Remove(std::string_view name) {
  for (auto it = values_.begin(); it != values_.end(); ++it) {
    if (common::EqualsIgnoreCase(it->first, name)) {
      values_.erase(it);
      return true;
    }
  }
  return false;
}

std::string RegKey::ReadString(std::string_view name) const {
  const RegValue* v = Find(name);
  if (!v) throw std::out_of_range("value '" + std::string(name) + "' does not exist");
  if (v->kind == RegValue::Kind::kString) return v->text;
  if (v->kind == RegValue::Kind::kOther && v->other_type == 2) {
    // An expandable string: its bytes up to the terminating NUL.
    std::string text(v->bytes.begin(), v->bytes.end());
    // With no NUL, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\0'));
  }
  ThrowType(name, *v, "string");
}

std::int32_t RegKey::ReadInteger(std::string_view name) const {
  const RegValue* v = Find(name);
  if (!v) throw std::out_of_range("value '" + std::string(name) + "' does not exist");
  if (v->kind == RegValue::Kind::kDword) return static_cast<std::int32_t>(v->dword);
  // A hex(4) value of exactly four bytes is read little-endian: 3c,00,00,00 gives 60.
  if (v->kind == RegValue::Kind::kOther && v->other_type == 4 && v->bytes.size() == 4) {
    std::uint32_t d = v->bytes[0] | (v->bytes[1] << 8) | (v->bytes[2] << 16) |
                      (static_cast<std::uint32_t>(v->bytes[3]) << 24);
    return static_cast<std::int32_t>(d);
  }
  // Malformed values, strings, binaries and hex(4) values of another length all end here.
  ThrowType(name, *v, "dword");
}

bool RegKey::ReadBool(std::string_view name) const {
  // Accepts exactly the kinds ReadInteger accepts and throws the same errors.
  return ReadInteger(name) != 0;
}

double RegKey::ReadFloat(std::string_view name) const {
  const RegValue* v = Find(name);
  if (!v) throw std::out_of_range("value '" + std::string(name) + "' does not exist");
  if (v->kind != RegValue::Kind::kBinary || v->bytes.size() != 8) {
    ThrowType(name, *v, "8-byte binary");
  }
  std::uint64_t bits = 0;
  // Little-endian, like WriteFloat: bytes[7] is shifted in first and ends up as the top byte.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | v->bytes[i];
  double d;
  // memcpy moves the raw bits into the double without changing them.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void RegKey::WriteString(std::string_view name, std::string_view text) {
  RegValue v;
  v.kind = RegValue::Kind::kString;
  v.text = std::string(text);
  Set(name, std::move(v));
}

void RegKey::WriteInteger(std::string_view name, std::int32_t value) {
  RegValue v;
  v.kind = RegValue::Kind::kDword;
  // A negative value is stored as its two's-complement bits: -1 becomes ffffffff, and ReadInteger
  // casts it back to -1.
  v.dword = static_cast<std::uint32_t>(value);
  Set(name, std::move(v));
}

void RegKey::WriteBool(std::string_view name, bool value) {
  WriteInteger(name, value ? 1 : 0);
}

void RegKey::WriteFloat(std::string_view name, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  RegValue v;
  v.kind = RegValue::Kind::kBinary;
  // Least significant byte first, the order ReadFloat expects.
  for (int i = 0; i < 8; ++i) v.bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  Set(name, std::move(v));
}

// ---------------------------------------------------------------------------------------------
// RegFile

const RegKey* RegFile::FindKey(std::string_view path) const {
  for (const auto& k : keys_) {
    if (common::EqualsIgnoreCase(k.path(), path)) return &k;
  }
  return nullptr;
}

// Returns a reference into keys_. A later OpenKey that appends may reallocate the vector, so the
// reference must not be kept across such a call.
RegKey& RegFile::OpenKey(std::string_view path) {
  for (auto& k : keys_) {
    if (common::EqualsIgnoreCase(k.path(), path)) return k;
  }
  keys_.emplace_back(std::string(path));
  return keys_.back();
}

RegFile RegFile::Parse(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // Using <= makes a text ending in a newline yield a final empty line, and an empty text yield
  // one empty line; both are skipped as blank.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }

  RegFile file;
  RegKey* key = nullptr;
  bool header_seen = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int line_number = static_cast<int>(i + 1);
    std::string_view line = lines[i];
    if (i == 0 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    std::string_view trimmed = TrimBlanks(line);
    if (!header_seen) {
      if (trimmed.empty()) continue;
      // Before the header, only blank lines are skipped; a comment or any other line throws.
      if (trimmed != "REGEDIT4") {
        throw RegFileError("not a REGEDIT4 settings file", line_number);
      }
      header_seen = true;
      continue;
    }
    if (trimmed.empty() || trimmed.front() == ';') continue;
    if (trimmed.front() == '[') {
      // At least "[x]": "[]" is rejected, so every key path is non-empty.
      if (trimmed.back() != ']' || trimmed.size() < 3) {
        throw RegFileError("malformed key line", line_number);
      }
      key = &file.OpenKey(trimmed.substr(1, trimmed.size() - 2));
      continue;
    }

    // A value line, possibly continued by a trailing "\" on the lines after it.
    // (A continuation mark on the last line is dropped.)
    std::string joined(trimmed);
    // Only lines containing "=hex" in any case are joined with the lines that follow them.
    if (common::ToLowerAscii(joined).find("=hex") != std::string::npos) {
      while (true) {
        // Re-trimming on each pass finds a mark that follows blanks. A mark on the last line is
        // popped with nothing appended.
        joined = std::string(TrimBlanks(joined));
        if (joined.empty() || joined.back() != '\\') break;
        joined.pop_back();
        if (i + 1 < lines.size()) joined += TrimBlanks(lines[++i]);
      }
      if (joined.empty()) continue;
    }
    std::string name;
    size_t pos = 0;
    bool name_ok = false;
    // @ names the default value, which is stored under the empty name.
    if (joined.front() == '@') {
      pos = 1;
      name_ok = true;
    } else if (joined.front() == '"') {
      name_ok = ReadQuoted(joined, pos, name);
    }
    size_t eq = std::string::npos;
    if (name_ok) {
      while (pos < joined.size() && (joined[pos] == ' ' || joined[pos] == '\t')) ++pos;
      // eq stays npos when anything but "=" follows the name, as with a bare "A", and the value
      // then becomes malformed below.
      if (pos < joined.size() && joined[pos] == '=') eq = pos;
    } else {
      // An unquoted name: the line still names its value, which is unreadable.
      eq = joined.find('=');
      if (eq == std::string::npos) {
        throw RegFileError("neither a key nor a value", line_number);
      }
      std::string_view raw = TrimBlanks(std::string_view(joined).substr(0, eq));
      if (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
      name = std::string(raw);
    }
    // This runs after the missing-"=" check, so such a line throws even before the first key line.
    if (!key) continue;  // values before the first key line belong to no key
    RegValue value;
    if (!name_ok || eq == std::string::npos ||
        !ParseData(std::string_view(joined).substr(eq + 1), value)) {
      value = RegValue{};
      value.kind = RegValue::Kind::kMalformed;
      // The whole joined line is kept so Serialize writes it back as one line.
      value.text = joined;
    }
    // For a continued value this is the number of its first line, captured before i advanced.
    value.line = line_number;
    key->Set(name, std::move(value));
  }
  // Reached only when every line was blank.
  if (!header_seen) throw RegFileError("not a REGEDIT4 settings file (empty)");
  return file;
}

std::string RegFile::Serialize() const {
  std::string out = "REGEDIT4\n";
  for (const auto& key : keys_) {
    // A blank line comes before each key line; a key with no values still gets its key line, so a
    // second parse keeps it.
    out += "\n[" + key.path() + "]\n";
    for (const auto& [name, v] : key.values()) {
      if (v.kind == RegValue::Kind::kMalformed) {
        out += v.text + "\n";
        continue;
      }
      // An empty name, whether read from @ or from "", is written as @.
      out += name.empty() ? std::string("@") : Quote(name);
      out += '=';
      switch (v.kind) {
        case RegValue::Kind::kString:
          out += Quote(v.text);
          break;
        case RegValue::Kind::kDword: {
          char buf[16];
          // Always eight lower-case digits: 1225 becomes dword:000004c9.
          std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
          out += buf;
          break;
        }
        case RegValue::Kind::kBinary:
          out += "hex:" + HexList(v.bytes);
          break;
        case RegValue::Kind::kOther: {
          char buf[24];
          // The type is written in hex, matching how ParseData reads it: other_type 7 gives
          // hex(7):.
          std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.other_type));
          out += buf + HexList(v.bytes);
          break;
        }
        case RegValue::Kind::kMalformed:
          break;
      }
      out += '\n';
    }
  }
  return out;
}

const RegValue* RegFile::FirstMalformed() const {
  const RegValue* first = nullptr;
  for (const auto& key : keys_) {
    for (const auto& [name, v] : key.values()) {
      // Picks the smallest line, not the first in key order. A value replaced later keeps its
      // earlier position but carries a later line.
      if (v.kind == RegValue::Kind::kMalformed && (!first || v.line < first->line)) first = &v;
    }
  }
  return first;
}

std::optional<RegFile> ReadRegFile(const std::string& path) {
  std::error_code ec;
  // A missing file, or one whose existence check fails and sets ec, counts as absent rather than
  // as an error.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  // Binary mode hands CR LF to Parse unchanged, and Parse strips the carriage returns.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RegFileError("cannot open " + path + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw RegFileError("cannot read " + path);
  return RegFile::Parse(ss.str());
}

void WriteRegFileAtomically(const std::string& path, const RegFile& file, unsigned mode) {
  const std::string text = file.Serialize();
  try {
    // The callback ignores the current content and returns the new text every time. Only
    // SettingsFileError is translated into RegFileError.
    common::UpdateSettingsFile(
        path, [&text](const std::optional<std::string>&) { return std::optional(text); },
        static_cast<mode_t>(mode));
  } catch (const common::SettingsFileError& e) {
    throw RegFileError(e.what());
  }
}

}  // namespace receiver
