/*
 * Implements the self-inverse password cipher and the text form of its output. CipherBytes builds
 * a key stream from the key number and a rotated alphabet, then XORs it into the input.
 * EncipherPassword converts UTF-8 to GBK, runs CipherBytes, then BytesToStoredText.
 * DecipherPassword reverses this with StoredTextToBytes, CipherBytes and GBK to UTF-8. The
 * process-wide alphabet is a function-local string guarded by its own mutex, and the overloads
 * without an alphabet read a copy of it on each call.
 */
#include "database/reference/password_cipher.h"

#include <cctype>
#include <charconv>
#include <mutex>
#include <stdexcept>

#include "common/gbk.h"

namespace db::reference {
namespace {

std::mutex& AlphabetMutex() {
  static std::mutex m;
  return m;
}

std::string& AlphabetSetting() {
  static std::string alphabet(kDefaultCipherAlphabet);
  return alphabet;
}

// Runs before any other work, so an invalid alphabet never reaches the transform.
void CheckAlphabet(std::string_view alphabet) {
  if (!IsValidCipherAlphabet(alphabet)) {
    throw std::invalid_argument(
        "the password cipher alphabet must be 13 distinct printable punctuation characters");
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsEscapeForm(std::string_view stored) {
  // substr clamps to the string's length, so a text shorter than the marker compares unequal
  // instead of throwing.
  if (stored.substr(0, kStoredEscapeMarker.size()) != kStoredEscapeMarker) return false;
  std::string_view hex = stored.substr(kStoredEscapeMarker.size());
  // An odd digit count cannot form whole bytes, so such text is read as GBK instead.
  if (hex.size() % 2 != 0) return false;
  for (char c : hex) {
    if (HexDigit(c) < 0) return false;
  }
  return true;
}

}  // namespace

bool IsValidCipherAlphabet(std::string_view alphabet) {
  if (alphabet.size() != 13) return false;
  for (size_t i = 0; i < alphabet.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(alphabet[i]);
    // Bytes at or above 0x80 are rejected before ispunct sees them, which keeps the check to ASCII
    // whatever the locale.
    if (c >= 0x80 || !std::ispunct(c)) return false;
    // Searching from i + 1 finds any later repeat of this character.
    if (alphabet.find(alphabet[i], i + 1) != std::string_view::npos) return false;
  }
  return true;
}

std::string CipherAlphabet() {
  std::lock_guard<std::mutex> lock(AlphabetMutex());
  return AlphabetSetting();
}

void SetCipherAlphabet(std::string_view alphabet) {
  CheckAlphabet(alphabet);
  std::lock_guard<std::mutex> lock(AlphabetMutex());
  AlphabetSetting() = std::string(alphabet);
}

int32_t CipherKeyNumber(std::string_view key) {
  std::string_view digits = key;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A lone "+" or "-" has no digits and gives 0.
  if (digits.empty()) return 0;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    // Checking after each digit keeps value far inside int64. The bound INT32_MAX + 1 still admits
    // "-2147483648", and the final range check rejects 2147483648 without a minus sign.
    value = value * 10 + (c - '0');
    // Beyond the 32-bit range the text is not such a number.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<int32_t>(value);
}

std::string CipherBytes(std::string_view bytes, std::string_view key, std::string_view alphabet) {
  CheckAlphabet(alphabet);
  if (bytes.empty()) return {};
  const int32_t n = CipherKeyNumber(key);

  std::string rotated(alphabet);
  // A negative N leaves the alphabet unrotated. For N = 15 the shift is 2, so the alphabet starts
  // at its third character and its first two move to the end.
  if (n > 0) {
    size_t shift = static_cast<size_t>(n % 13);
    rotated = std::string(alphabet.substr(shift)) + std::string(alphabet.substr(0, shift));
  }
  const std::string s = std::to_string(n);
  std::string stream;
  // For key "123" and a 2-byte input, S = "123" is not shorter than the input, so the stream is
  // byte 30 (123 mod 31), then "123", then the rotated alphabet.
  if (s.size() < bytes.size()) {
    stream = s + rotated;
  } else {
    // The remainder keeps the sign of N; as a byte it wraps (-5 becomes 251).
    stream.push_back(static_cast<char>(static_cast<uint8_t>(n % 31)));
    stream += s;
    stream += rotated;
  }

  std::string out(bytes.size(), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The stream depends only on the key, the alphabet and the position, so a second pass XORs the
    // same k and restores each byte. Because k is at most 30, only the low five bits of a byte
    // change.
    uint8_t k = static_cast<uint8_t>(stream[i % stream.size()]) % 31;
    out[i] = static_cast<char>(k ^ static_cast<uint8_t>(bytes[i]));
  }
  return out;
}

std::string CipherBytes(std::string_view bytes, std::string_view key) {
  return CipherBytes(bytes, key, CipherAlphabet());
}

std::string BytesToStoredText(std::string_view bytes) {
  std::string text;
  if (common::TryGbkToUtf8(bytes, text) && text.find('\0') == std::string::npos &&
      text.substr(0, kStoredEscapeMarker.size()) != kStoredEscapeMarker) {
    try {
      // The GBK text is kept only when it converts back to exactly these bytes; any mismatch or
      // conversion error falls through to the escape form.
      if (common::Utf8ToGbk(text) == bytes) return text;
    } catch (const common::EncodingError&) {
      // Falls through to the escape form.
    }
  }
  // Each byte becomes two upper-case hex digits, high nibble first: 0x3A gives "3A".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped(kStoredEscapeMarker);
  for (unsigned char c : bytes) {
    escaped.push_back(kHex[c >> 4]);
    escaped.push_back(kHex[c & 0xF]);
  }
  return escaped;
}

std::string StoredTextToBytes(std::string_view stored) {
  if (IsEscapeForm(stored)) {
    std::string_view hex = stored.substr(kStoredEscapeMarker.size());
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
      // IsEscapeForm has already checked every digit, so HexDigit cannot return -1 here.
      bytes.push_back(static_cast<char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1])));
    }
    return bytes;
  }
  return common::Utf8ToGbk(stored);
}

std::string EncipherPassword(std::string_view password, std::string_view key,
                             std::string_view alphabet) {
  return BytesToStoredText(CipherBytes(common::Utf8ToGbk(password), key, alphabet));
}

std::string EncipherPassword(std::string_view password, std::string_view key) {
  return EncipherPassword(password, key, CipherAlphabet());
}

std::string DecipherPassword(std::string_view stored, std::string_view key,
                             std::string_view alphabet) {
  // The steps run in the reverse order of EncipherPassword.
  return common::GbkToUtf8(CipherBytes(StoredTextToBytes(stored), key, alphabet));
}

std::string DecipherPassword(std::string_view stored, std::string_view key) {
  return DecipherPassword(stored, key, CipherAlphabet());
}

}  // namespace db::reference
