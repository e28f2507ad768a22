// The launch a second copy forwards. The first byte picks the tag (the current form, the older
// "|" form, an unknown one, or Linux's form with a token, which this decoder does not read), the
// rest is the payload. Invariants: decoding gives UTF-8 only; joining the decoded pieces with the
// form's separator gives back the payload's text; and a launch made of the input's lines survives
// encoding and decoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/single_instance_payload.hpp"
#include "fuzz/check.hpp"

using zentik::fuzz::require;
namespace desktop = zentik::desktop;

namespace {

bool is_utf8(std::string_view text) {
  return desktop::replace_invalid_utf8(text) == text;
}

std::string join(const desktop::ForwardedLaunch& launch, char separator) {
  std::string text = launch.working_directory;
  for (const auto& argument : launch.arguments) text += separator + argument;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t tags[] = {desktop::kForwardTag, desktop::kLegacyForwardTag, 1544,
                                desktop::kForwardWithTokenTag};
  const std::uint32_t tag = tags[data[0] % 4];
  const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string clean = desktop::replace_invalid_utf8(payload);
  require(is_utf8(clean), "replacement gives UTF-8");

  const auto launch = desktop::decode_launch_payload(tag, payload);
  require(launch.has_value() == (tag == desktop::kForwardTag || tag == desktop::kLegacyForwardTag),
          "only the two known forms are read");
  if (!launch) return 0;
  require(is_utf8(launch->working_directory), "the directory is UTF-8");
  for (const auto& argument : launch->arguments) require(is_utf8(argument), "elements are UTF-8");
  if (tag == desktop::kForwardTag) {
    require(join(*launch, '\0') == clean, "the 0x00 form splits at every 0x00 and nowhere else");
    require(desktop::encode_launch_payload(launch->working_directory, launch->arguments) == clean,
            "encode(decode(p)) == p, once p is UTF-8");
  } else {
    const std::string_view text = payload.substr(0, payload.find('\0'));
    require(join(*launch, '|') == desktop::replace_invalid_utf8(text),
            "the | form splits at every | before the first 0x00");
  }

  // Command-line elements cannot hold 0x00; the input's lines stand for them.
  std::vector<std::string> lines{""};
  for (char c : payload) {
    if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\0') {
      lines.back().push_back(c);
    }
  }
  const std::vector<std::string> elements(lines.begin() + 1, lines.end());
  const auto back = desktop::decode_launch_payload(
      desktop::kForwardTag, desktop::encode_launch_payload(lines.front(), elements));
  require(back.has_value() && back->working_directory == desktop::replace_invalid_utf8(lines[0]),
          "the directory survives");
  require(back.has_value() && back->arguments.size() == elements.size(),
          "every element survives, empty ones included");
  for (std::size_t i = 0; back && i < elements.size(); ++i) {
    require(back->arguments[i] == desktop::replace_invalid_utf8(elements[i]), "element survives");
  }
  return 0;
}
