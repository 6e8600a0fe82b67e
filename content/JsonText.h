#pragma once
// JSON string literals for the files this tool writes (catalog, study order, asset list).

#include <string>
#include <string_view>

namespace content {

class JsonText {
 public:
  // Quoted and escaped; non-ASCII UTF-8 is kept as it is, which JSON allows.
  static std::string Quote(std::string_view text);
};

}  // namespace content
