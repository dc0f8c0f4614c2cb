// IDNA through the Windows IDN API (IdnToAscii, IdnToUnicode). The API's
// mapping and validity rules are the system's (see url_idna.h for where
// they can differ); around it this file adds what not every version of it
// does: ASCII letters lower-cased, empty labels kept, the hyphen rules, and
// "xn--" labels checked to be valid Punycode of a valid label.
#include "platform/url_idna.h"
#include "platform/windows/wide_text.h"

#include <windows.h>

#include <climits>
#include <string_view>
#include <utility>
#include <vector>

namespace brevlon::url {

namespace {

// The dots that separate labels: the ASCII full stop and the ideographic,
// fullwidth and halfwidth ones that IDNA maps to it.
bool is_dot(wchar_t c) { return c == L'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

bool is_ace(std::wstring_view label) { return label.size() >= 4 && label.substr(0, 4) == L"xn--"; }

// The hyphen rules: no "-" at either end, and no "--" in the third and
// fourth places.
bool hyphens_allowed(std::wstring_view label) {
  if (!label.empty() && (label.front() == L'-' || label.back() == L'-')) return false;
  return label.size() < 4 || label.substr(2, 2) != L"--";
}

// Calls one of IdnToAscii and IdnToUnicode on `input`; nothing when it fails.
template <class Convert>
std::optional<std::wstring> convert(Convert idn_function, std::wstring_view input) {
  if (input.empty() || input.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(input.size());
  const int output_size = idn_function(0, input.data(), size, nullptr, 0);
  if (output_size <= 0) return std::nullopt;
  std::wstring output(static_cast<std::size_t>(output_size), L'\0');
  if (idn_function(0, input.data(), size, output.data(), output_size) != output_size) return std::nullopt;
  return output;
}

// Flags 0: unassigned code points are rejected and the STD3 rules are off.
std::optional<std::wstring> to_ascii(std::wstring_view input) { return convert(IdnToAscii, input); }
std::optional<std::wstring> to_unicode(std::wstring_view input) { return convert(IdnToUnicode, input); }

// Whether a label of IdnToAscii's output may stand: ASCII, and when it is an
// "xn--" label, the Punycode of a non-ASCII label that is itself in mapped
// form (it converts back to the same "xn--" label).
bool label_valid(std::wstring_view label) {
  for (wchar_t c : label) {
    if (c >= 0x80) return false;
  }
  if (!is_ace(label)) return hyphens_allowed(label);
  const auto decoded = to_unicode(label);
  if (!decoded || !hyphens_allowed(*decoded)) return false;
  bool non_ascii = false;
  for (wchar_t c : *decoded) non_ascii = non_ascii || c >= 0x80;
  if (!non_ascii) return false;
  const auto encoded = to_ascii(*decoded);
  return encoded && *encoded == label;
}

}  // namespace

std::optional<std::string> idna_to_ascii(const std::string& domain) {
  if (domain.empty()) return std::string();
  // Invalid UTF-8 is rejected rather than replaced.
  auto converted_domain = wide_text::to_wide(domain);
  if (!converted_domain) return std::nullopt;
  std::wstring wide = std::move(*converted_domain);
  for (wchar_t& c : wide) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }

  // The API refuses empty labels, which this mapping keeps: they are taken
  // out, and put back where they were once the others are converted
  // together (some checks look at the whole domain).
  std::vector<bool> empty_at;
  std::wstring joined;
  for (std::size_t start = 0;;) {
    std::size_t end = start;
    while (end < wide.size() && !is_dot(wide[end])) ++end;
    empty_at.push_back(end == start);
    if (end != start) {
      if (!joined.empty()) joined += L'.';
      joined.append(wide, start, end - start);
    }
    if (end == wide.size()) break;
    start = end + 1;
  }

  std::wstring ascii;
  if (!joined.empty()) {
    auto converted = to_ascii(joined);
    if (!converted) return std::nullopt;
    ascii = std::move(*converted);
  }

  std::string result;
  std::size_t position = 0;  // in `ascii`
  bool first = true;
  for (const bool empty : empty_at) {
    if (!first) result += '.';
    first = false;
    if (empty) continue;
    if (position > ascii.size()) return std::nullopt;  // fewer labels came back
    std::size_t end = ascii.find(L'.', position);
    if (end == std::wstring::npos) end = ascii.size();
    const std::wstring_view label = std::wstring_view(ascii).substr(position, end - position);
    if (label.empty() || !label_valid(label)) return std::nullopt;
    for (wchar_t c : label) result += static_cast<char>(c);
    position = end + 1;
  }
  if (position <= ascii.size()) return std::nullopt;  // more labels came back
  return result;
}

}  // namespace brevlon::url
