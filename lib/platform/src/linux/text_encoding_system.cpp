#include <errno.h>
#include <iconv.h>

#include <string>

#include "platform/text_encoding.h"
#include "platform/this_process.h"
#include "platform/url_encoding.h"

namespace brevlon::text_encoding {

namespace {

// An iconv descriptor, closed when it goes. Its members are the library's
// only calls into iconv, each inside the fork's gate (this_process.h):
// glibc opens and closes descriptors under a lock of its own, which a fork
// must not find held.
class Converter {
 public:
  explicit Converter(const std::string& from)
      : descriptor_(this_process::in_other_library([&] { return iconv_open("UTF-8", from.c_str()); })) {}
  ~Converter() {
    if (valid()) this_process::in_other_library([this] { iconv_close(descriptor_); });
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

  // iconv's conversion, as iconv takes its arguments (no input flushes the
  // shift state of stateful encodings): 0, or the errno it failed with.
  int convert(char** in, std::size_t* in_left, char** out, std::size_t* out_left) const {
    return this_process::in_other_library([&] {
      return iconv(descriptor_, in, in_left, out, out_left) == static_cast<std::size_t>(-1) ? errno : 0;
    });
  }

 private:
  iconv_t descriptor_;
};

}  // namespace

std::string decode_with_system(const Encoding& encoding, std::string_view bytes) {
  Converter converter{std::string(encoding.iconv_name)};
  if (!converter.valid()) return url::repair_utf8(bytes);
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());  // iconv's signature; it only reads
  std::size_t in_left = bytes.size();
  while (true) {
    char* next = buffer;
    std::size_t out_left = sizeof buffer;
    const int error = in_left > 0 ? converter.convert(&in, &in_left, &next, &out_left)
                                  : converter.convert(nullptr, nullptr, &next, &out_left);
    out.append(buffer, static_cast<std::size_t>(next - buffer));
    if (error == E2BIG) continue;
    if (error == EILSEQ) {  // one U+FFFD for the first byte of a malformed sequence, and on after it
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
      continue;
    }
    if (error == EINVAL) {  // a sequence cut short by the end of the input
      out += "\xEF\xBF\xBD";
      in += in_left;
      in_left = 0;
      continue;
    }
    if (error != 0 || next == buffer) return out;  // all converted and flushed, or a failure of iconv itself
  }
}

}  // namespace brevlon::text_encoding
