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
      {"GB2312", "GBK"},            {"x-gbk", "GBK"},            {" gb18030 ", "gb18030"},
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

// GBK is decoded by the gb18030 decoder, on every platform.
TEST(TextEncodingDecode, Gb18030AndGbkDecodeOneTwoAndFourByteSequences) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"5_\x80", "5_\xE2\x82\xAC"},                          // U+20AC
      {"5_\xC4\xE3", "5_\xE4\xBD\xA0"},                      // 你
      {"\xA8\xBC", "\xE1\xB8\xBF"},                          // U+1E3F
      {"\xA3\xA0", "\xE3\x80\x80"},                          // U+3000, as A1A1
      {"\xA6\xD9\xFE\x59", "\xEF\xB8\x90\xE9\xBE\xB4"},      // U+FE10, U+9FB4
      {"\x81\x30\x81\x30", "\xC2\x80"},                      // the first four-byte pointer
      {"\x81\x35\xF4\x37", "\xEE\x9F\x87"},                  // pointer 7457: U+E7C7
      {"\x84\x31\xA4\x39", "\xEF\xBF\xBF"},                  // the last one below U+10000
      {"\x90\x30\x81\x30", "\xF0\x90\x80\x80"},              // U+10000
      {"\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF"},              // U+10FFFF
      // Errors: each is one U+FFFD, and the bytes the decoder did not use
      // are read again.
      {"\x84\x31\xA5\x30" "a", "\xEF\xBF\xBD" "a"},          // a pointer past the ranges
      {"\xE3\x32\x9A\x36" "a", "\xEF\xBF\xBD" "a"},          // past U+10FFFF
      {"\xFF" "a", "\xEF\xBF\xBD" "a"},
      {"\x81\x7F", "\xEF\xBF\xBD\x7F"},                      // an ASCII byte after a lead
      {"\x81\xFF" "a", "\xEF\xBF\xBD" "a"},                  // a byte that is no trail
      {"\x81\x30\x81\x41", "\xEF\xBF\xBD" "0\xE4\xB8\x84"},  // U+4E04 from 81 41
      {"\x81\x30\x20", "\xEF\xBF\xBD" "0 "},
      {"\x81\x30\xFF", "\xEF\xBF\xBD" "0\xEF\xBF\xBD"},
      {"a\x81", "a\xEF\xBF\xBD"},                            // cut short
      {"a\x81\x30", "a\xEF\xBF\xBD"},
      {"a\x81\x30\x81", "a\xEF\xBF\xBD"},
  };
  for (const std::string_view label : {"gb18030", "gbk"}) {
    for (const auto& c : cases) {
      EXPECT_EQ(decode(*for_label(label), c.bytes), c.text) << label << " " << ::testing::PrintToString(c.bytes);
    }
  }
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
