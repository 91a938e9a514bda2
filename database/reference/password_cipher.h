// The operator password cipher: a keyed transform of the password's GBK bytes that is its own
// inverse (applying it twice with the same key gives back the input). Operator passwords are
// stored in t_czy.czy_mm enciphered with the operator's code as the key.
//
// The transform works on bytes:
//   - key number N = the key text read as a decimal 32-bit integer (optional sign, digits);
//     0 when it is not such a number ("0012" gives 12, "12a" and "" give 0);
//   - the 13-character alphabet, rotated left by N mod 13 positions when N > 0;
//   - S = decimal text of N; when S is shorter than the input the key stream is S + rotated
//     alphabet, otherwise the byte (N mod 31, sign of N) + S + rotated alphabet;
//   - output byte i = (key stream byte i, cycling, mod 31) XOR input byte i.
//
// Passwords are entered in Unicode and enciphered as their code page 936 (GBK) bytes.
// Storing in a text column: the enciphered bytes are stored as the text they decode to in
// GBK when they are valid GBK and convert back to exactly the same bytes; otherwise (and
// when that text would itself begin with the escape marker) the column holds the escape form
// kStoredEscapeMarker followed by the bytes in upper-case hexadecimal. Reading recognises the
// escape form (marker plus an even number of hex digits) and decodes anything else as GBK
// text, so every byte sequence is stored and read back without loss.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace db::reference {

// The alphabet the system ships with: 13 distinct printable punctuation characters.
inline constexpr std::string_view kDefaultCipherAlphabet = "~!@#$%^&*()_+";
// Begins the escape form of a stored enciphered password.
inline constexpr std::string_view kStoredEscapeMarker = "#hex:";
// Longest password in GBK bytes that the operator table stores (the escape form of that many
// bytes still fits in czy_mm).
inline constexpr size_t kMaxPasswordBytes = 50;

// True when `alphabet` has exactly 13 distinct printable ASCII punctuation characters.
bool IsValidCipherAlphabet(std::string_view alphabet);
// The process-wide alphabet used by the functions without an alphabet argument; the default
// until SetCipherAlphabet changes it. Thread-safe.
std::string CipherAlphabet();
// Sets the process-wide alphabet; throws std::invalid_argument when it is not valid.
void SetCipherAlphabet(std::string_view alphabet);

// The key number of a key text (see above).
int32_t CipherKeyNumber(std::string_view key);

// The transform on bytes; throws std::invalid_argument for an invalid alphabet.
std::string CipherBytes(std::string_view bytes, std::string_view key, std::string_view alphabet);
std::string CipherBytes(std::string_view bytes, std::string_view key);

// Text form of enciphered bytes for the text column, and back (see above). StoredTextToBytes
// throws common::EncodingError when a non-escaped text is not valid UTF-8.
std::string BytesToStoredText(std::string_view bytes);
std::string StoredTextToBytes(std::string_view stored);

// Enciphers a UTF-8 password for t_czy.czy_mm: GBK bytes (characters GBK cannot hold become
// "?"), transformed, in stored text form. Throws common::EncodingError on invalid UTF-8.
std::string EncipherPassword(std::string_view password, std::string_view key,
                             std::string_view alphabet);
std::string EncipherPassword(std::string_view password, std::string_view key);

// Deciphers a stored czy_mm back to the UTF-8 password. Bytes that do not form GBK text
// (a password stored under another key) come out as U+FFFD, so the comparison with what the
// operator typed fails as it should.
std::string DecipherPassword(std::string_view stored, std::string_view key,
                             std::string_view alphabet);
std::string DecipherPassword(std::string_view stored, std::string_view key);

}  // namespace db::reference
