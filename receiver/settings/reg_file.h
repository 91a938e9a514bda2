// Registry keys kept in a REGEDIT4 text file.
//
// File form (UTF-8):
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Brellix\03020101]
//   "ServerIP"="127.0.0.1"            string; \\ and \" escaped (\r and \n for line breaks)
//   "ListenPort"=dword:000004c9       32-bit DWORD, eight hex digits
//   "Zero"=hex:fc,a9,f1,d2,4d,62,50,3f  binary bytes (a double is its 8 little-endian bytes)
//   "Other"=hex(7):41,00,00,00        binary data of another registry type, kept as it is
//
// Reader contract:
//  - the first non-blank line must be "REGEDIT4" (a UTF-8 byte-order mark before it is
//    skipped); otherwise RegFileError;
//  - blank lines, lines starting with ";" and CR LF line ends are accepted; a line ending in
//    "\" continues on the next line (as regedit writes long hex values);
//  - key names and value names match without regard to ASCII case; a later value of the same
//    name replaces an earlier one; a key line that repeats a key adds to it;
//  - a value line that cannot be read (bad quoting, unknown escape, bad number, stray text)
//    does not fail the file: the value is kept as malformed, exists, and fails every typed
//    read with RegTypeError, as a registry read of the wrong type does; value lines before
//    the first key line are ignored.
// Writer contract: Serialize() gives back text the reader reads to the same keys and values;
// malformed values are written back unchanged; WriteRegFileAtomically replaces the file
// through the settings-file writer (common/settings_file.h).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace receiver {

class RegFileError : public std::runtime_error {
 public:
  // what() is "line <n>: <problem>" for a problem at a line, else the problem.
  explicit RegFileError(const std::string& problem, int line = 0)
      : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + problem : problem),
        problem_(problem),
        line_(line) {}
  const std::string& problem() const { return problem_; }
  int line() const { return line_; }

 private:
  std::string problem_;
  int line_;
};

// A typed read of a value that has another type, or is malformed.
class RegTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RegValue {
  enum class Kind { kString, kDword, kBinary, kOther, kMalformed };
  Kind kind = Kind::kString;
  std::string text;                 // kString: the text; kMalformed: the raw data text
  std::uint32_t dword = 0;          // kDword
  std::vector<std::uint8_t> bytes;  // kBinary, kOther
  int other_type = 0;               // kOther: the n of hex(n)
  int line = 0;                     // the file line it was read from (1-based); 0: not read

  // Equal type and data; where each was read does not count.
  bool operator==(const RegValue& other) const {
    return kind == other.kind && text == other.text && dword == other.dword &&
           bytes == other.bytes && other_type == other.other_type;
  }
};

class RegKey {
 public:
  explicit RegKey(std::string path = {}) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  bool ValueExists(std::string_view name) const;
  // Null when absent.
  const RegValue* Find(std::string_view name) const;
  // Stores a value, replacing one of the same name (keeping the stored name's spelling and
  // place) or appending it.
  void Set(std::string_view name, RegValue value);
  bool Remove(std::string_view name);

  // Typed reads of an existing value; RegTypeError when it has another type or is
  // malformed, std::out_of_range when absent.
  std::string ReadString(std::string_view name) const;
  std::int32_t ReadInteger(std::string_view name) const;
  bool ReadBool(std::string_view name) const;     // any non-zero DWORD is yes
  double ReadFloat(std::string_view name) const;  // binary value of exactly 8 bytes

  void WriteString(std::string_view name, std::string_view text);
  void WriteInteger(std::string_view name, std::int32_t value);
  void WriteBool(std::string_view name, bool value);
  void WriteFloat(std::string_view name, double value);

  const std::vector<std::pair<std::string, RegValue>>& values() const { return values_; }

 private:
  std::string path_;
  std::vector<std::pair<std::string, RegValue>> values_;
};

class RegFile {
 public:
  // Parses REGEDIT4 text by the reader contract; throws RegFileError when the text is not a
  // REGEDIT4 file.
  static RegFile Parse(std::string_view text);

  // The key of that path (ASCII case ignored), or null.
  const RegKey* FindKey(std::string_view path) const;
  // The key of that path, created (appended) when missing.
  RegKey& OpenKey(std::string_view path);

  std::string Serialize() const;

  const std::vector<RegKey>& keys() const { return keys_; }

  // The first value of the file that could not be read (in file order), or null.
  const RegValue* FirstMalformed() const;

 private:
  std::vector<RegKey> keys_;
};

// Reads the file at `path`. Absent file: std::nullopt. Unreadable file or not REGEDIT4:
// RegFileError.
std::optional<RegFile> ReadRegFile(const std::string& path);

// Writes `file` to `path` through UpdateSettingsFile: a new file gets `mode`, an existing one
// keeps its mode and owner; missing folders are created. Throws RegFileError on failure (the
// file at `path` is then unchanged).
void WriteRegFileAtomically(const std::string& path, const RegFile& file, unsigned mode = 0600);

}  // namespace receiver
