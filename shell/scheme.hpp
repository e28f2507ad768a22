// A request to one of our private URL schemes, as the web engine hands it over, and the answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentik::shell {

struct Header {
  std::string name;   // compared without regard to ASCII case
  std::string value;  // the raw bytes the engine gave; need not be valid text
};

struct SchemeRequest {
  std::string method;
  std::string uri;
  std::vector<Header> headers;
  std::vector<std::uint8_t> body;
};

struct SchemeResponse {
  int status = 200;
  std::vector<Header> headers;
  std::vector<std::uint8_t> body;
};

}  // namespace zentik::shell
