#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brevlon::text_encoding {
namespace {

using namespace std::string_literals;

TEST(TextEncodingLabels, FindEveryFamilyIgnoringCaseAndSurroundingSpace) {
  const struct {
    std::string_view label;
    std::string_view name;  // empty: not a label
  } cases[] = {
      {"utf-8", "UTF-8"},           {" UTF8\t", "UTF-8"},        {"latin1", "windows-1252"},
      {"US-ASCII", "windows-1252"}, {"iso-8859-2", "ISO-8859-2"}, {"l2", "ISO-8859-2"},
      {"koi8_r", "KOI8-R"},         {"logical", "ISO-8859-8-I"}, {"tis-620", "windows-874"},
      {"sjis", "Shift_JIS"},        {"windows-949", "EUC-KR"},   {"hz-gb-2312", "replacement"},
      {"unicode", "UTF-16LE"},      {"x-user-defined", "x-user-defined"},
      {"utf-7", ""},                {"iso-8859-2x", ""},         {"", ""},
      {"utf-8\v", ""},  // only ASCII whitespace is ignored, and a vertical tab is not
  };
  for (const auto& c : cases) {
    const Encoding* encoding = for_label(c.label);
    EXPECT_EQ(encoding ? encoding->name : "", c.name) << c.label;
  }
}

struct DecodeCase {
  std::string_view label;
  std::string bytes;
  std::string text;
};

TEST(TextEncodingDecode, DecodesEachFamilyIntoUtf8) {
  const DecodeCase cases[] = {
      {"iso-8859-2", "5_\xB1\xE6", "5_\xC4\x85\xC4\x87"},                  // ąć
      {"koi8-r", "5_\xC1\xC2", "5_\xD0\xB0\xD0\xB1"},                      // аб
      {"windows-1251", "5_\xE0", "5_\xD0\xB0"},                            // а
      {"iso-8859-7", "5_\xE1", "5_\xCE\xB1"},                              // α
      {"shift_jis", "5_\x82\xA0", "5_\xE3\x81\x82"},                       // あ
      {"euc-jp", "5_\xA4\xA2", "5_\xE3\x81\x82"},                          // あ
      {"gbk", "5_\xC4\xE3", "5_\xE4\xBD\xA0"},                             // 你
      {"big5", "5_\xA7\x41", "5_\xE4\xBD\xA0"},                            // 你
      {"euc-kr", "5_\xB0\xA1", "5_\xEA\xB0\x80"},                          // 가
      {"windows-1252", "5_\x80\x81", "5_\xE2\x82\xAC\xC2\x81"},            // €, U+0081
      {"x-user-defined", "5_\x80\xFF", "5_\xEF\x9E\x80\xEF\x9F\xBF"},     // U+F780, U+F7FF
      {"replacement", "5_x", "\xEF\xBF\xBD"},
      {"replacement", "", ""},
      {"utf-16be", "\0" "5\0_"s, "5_"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(*for_label(c.label), c.bytes), c.text) << c.label;
}

#ifndef _WIN32  // the Windows code pages put their own default character there
TEST(TextEncodingDecode, MalformedSequencesBecomeReplacementCharacters) {
  const DecodeCase cases[] = {
      {"shift_jis", "5_\x82", "5_\xEF\xBF\xBD"},                          // cut short
      {"euc-kr", "\xFF" "5_x", "\xEF\xBF\xBD" "5_x"},                      // no such byte
      {"windows-1253", "5_\xAA" "a", "5_\xEF\xBF\xBD" "a"},               // undefined in the code page
  };
  for (const auto& c : cases) EXPECT_EQ(decode(*for_label(c.label), c.bytes), c.text) << c.label;
}
#endif

}  // namespace
}  // namespace brevlon::text_encoding
