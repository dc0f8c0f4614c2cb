// Reads a JSON document with the core's reader and prints it back compactly
// with sorted keys, or the reader's error with its position.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "json_read.h"
#include "json_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.json\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto value = brevlon::json::parse(text);
  if (!value) {
    std::fprintf(stderr, "%s: %s\n", argv[1], value.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", brevlon::json::write(*value).c_str());
  return 0;
}
