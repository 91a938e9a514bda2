#include "database/reference/password_cipher.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/gbk.h"
#include "database/reference/reference.h"

namespace db::reference {
namespace {

// Worked by hand from the transform's definition with the default alphabet
// "~!@#$%^&*()_+" (rotated left by 12 for key 12: "+~!@#$%^&*()_").
TEST(PasswordCipher, KnownOutputs) {
  struct Case {
    const char* input;
    const char* key;
    const char* output;
  } cases[] = {
      // "12" is shorter than the input: stream "12+~!...": 49%31=18, 50%31=19, 43%31=12.
      {"abc", "12", "sqo"},
      // "12" is not shorter: stream byte 12, then "12...": 12, 18.
      {"ab", "12", "mp"},
      // Negative key: first stream byte (-5 mod 31 = -5) as a byte is 251; 251 % 31 = 3.
      {"x", "-5", "{"},
      // Key 0, input longer than "0": stream "0~!@...": 48%31=17, '~'=126%31=2.
      {"ab", "0", "p`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CipherBytes(c.input, c.key, kDefaultCipherAlphabet), c.output)
        << c.input << " / " << c.key;
  }
}

TEST(PasswordCipher, KeyNumber) {
  EXPECT_EQ(CipherKeyNumber("12"), 12);
  EXPECT_EQ(CipherKeyNumber("0012"), 12);
  EXPECT_EQ(CipherKeyNumber("+7"), 7);
  EXPECT_EQ(CipherKeyNumber("-7"), -7);
  EXPECT_EQ(CipherKeyNumber("2147483647"), 2147483647);
  EXPECT_EQ(CipherKeyNumber("-2147483648"), INT32_MIN);
  for (const char* not_a_number : {"", "-", "12a", " 12", "abc", "2147483648", "1e3"}) {
    EXPECT_EQ(CipherKeyNumber(not_a_number), 0) << not_a_number;
  }
  // A key that is not a number enciphers like "0"; leading zeros do not matter.
  EXPECT_EQ(CipherBytes("secret", "abc"), CipherBytes("secret", "0"));
  EXPECT_EQ(CipherBytes("secret", "0012"), CipherBytes("secret", "12"));
}

TEST(PasswordCipher, IsItsOwnInverseAndKeepsLength) {
  std::string all_bytes;
  for (int b = 1; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  for (const char* key : {"0", "1", "13", "0012", "-7", "abc", "99999", "2147483647"}) {
    std::string out = CipherBytes(all_bytes, key);
    EXPECT_EQ(out.size(), all_bytes.size());
    EXPECT_EQ(CipherBytes(out, key), all_bytes) << key;
  }
  EXPECT_EQ(CipherBytes("", "12"), "");
}

TEST(PasswordCipher, PasswordsRoundTripThroughTheStoredText) {
  std::string longest;  // 50 GBK bytes: 25 Chinese characters
  for (int i = 0; i < 25; ++i) longest += "码";
  ASSERT_EQ(common::GbkLength(longest), kMaxPasswordBytes);
  const std::string passwords[] = {
      "",
      "a",
      "中文密码",
      std::string(kDefaultCipherAlphabet),
      "AZaz09 ,.;'\"",
      longest,
      "混合Mixed123!",
      std::string(kMaxPasswordBytes, 'x'),
      "한"  // "한" is outside GBK
  };
  const char* keys[] = {"0", "1", "0012", "12", "-3", "abc", "654321", "99"};
  for (const auto& pw : passwords) {
    for (const char* key : keys) {
      std::string stored = EncipherPassword(pw, key);
      std::string expected = pw == "한" ? "?" : pw;  // GBK cannot hold it: "?" as on Windows
      EXPECT_EQ(DecipherPassword(stored, key), expected) << pw << " / " << key;
      EXPECT_EQ(StoredTextToBytes(stored), CipherBytes(common::Utf8ToGbk(pw), key));
    }
  }
  for (const auto& op : DemoOperators()) {
    EXPECT_EQ(DecipherPassword(EncipherPassword(op.password, op.czy_dm), op.czy_dm), op.password)
        << op.czy_mc;
  }
}

TEST(PasswordCipher, WrongKeyDoesNotGiveThePasswordBack) {
  std::string stored = EncipherPassword("zs2011", "0002");
  EXPECT_NE(DecipherPassword(stored, "0003"), "zs2011");
}

TEST(PasswordCipher, StoredFormOfBytesThatAreNotGbkText) {
  // A lead byte without a valid trail byte, and a NUL: escaped, and read back exactly.
  for (std::string bytes : {std::string("\x81\x20", 2), std::string("a\0b", 3), std::string("\xFF"),
                            std::string("\xFE\x7F")}) {
    std::string stored = BytesToStoredText(bytes);
    EXPECT_EQ(stored.rfind(kStoredEscapeMarker, 0), 0u) << stored;
    EXPECT_EQ(StoredTextToBytes(stored), bytes);
  }
  // Valid GBK text is stored as that text.
  EXPECT_EQ(BytesToStoredText(common::Utf8ToGbk("密码")), "密码");
  EXPECT_EQ(BytesToStoredText("plain"), "plain");
  // Text that itself looks like the escape form is escaped too, so reading is unambiguous.
  std::string lookalike = std::string(kStoredEscapeMarker) + "41";
  std::string stored = BytesToStoredText(lookalike);
  EXPECT_NE(stored, lookalike);
  EXPECT_EQ(StoredTextToBytes(stored), lookalike);
  // A marker followed by something that is not hex is ordinary text.
  EXPECT_EQ(StoredTextToBytes(std::string(kStoredEscapeMarker) + "zz"),
            std::string(kStoredEscapeMarker) + "zz");

  // Chinese passwords encipher into non-GBK bytes for some keys ("稹" is F0 A1; key 15 turns
  // the lead byte into FF); all of them round-trip.
  EXPECT_EQ(EncipherPassword("稹", "15").rfind(kStoredEscapeMarker, 0), 0u);
  int escaped = 0;
  for (const char* pw : {"中文密码测试", "稹", "稹a", "管理员"}) {
    for (int k = -50; k < 300; ++k) {
      std::string key = std::to_string(k);
      std::string stored_pw = EncipherPassword(pw, key);
      escaped += stored_pw.rfind(kStoredEscapeMarker, 0) == 0;
      EXPECT_EQ(DecipherPassword(stored_pw, key), pw) << key;
    }
  }
  EXPECT_GT(escaped, 0);
}

TEST(PasswordCipher, AlphabetIsASetting) {
  EXPECT_TRUE(IsValidCipherAlphabet(kDefaultCipherAlphabet));
  EXPECT_FALSE(IsValidCipherAlphabet("~!@#$%^&*()_"));   // 12
  EXPECT_FALSE(IsValidCipherAlphabet("~!@#$%^&*()_~"));  // repeated
  EXPECT_FALSE(IsValidCipherAlphabet("~!@#$%^&*()_a"));  // not punctuation
  EXPECT_THROW(SetCipherAlphabet("abc"), std::invalid_argument);
  EXPECT_EQ(CipherAlphabet(), kDefaultCipherAlphabet);

  const std::string other = "+_)(*&^%$#@!~";
  std::string with_default = CipherBytes("password123", "42");
  EXPECT_NE(CipherBytes("password123", "42", other), with_default);
  SetCipherAlphabet(other);
  EXPECT_EQ(CipherBytes("password123", "42"), CipherBytes("password123", "42", other));
  EXPECT_EQ(DecipherPassword(EncipherPassword("密码", "7"), "7"), "密码");
  SetCipherAlphabet(kDefaultCipherAlphabet);
  EXPECT_EQ(CipherBytes("password123", "42"), with_default);
}

}  // namespace
}  // namespace db::reference
