/*
 * Gets each JSON literal from the platform helper, which appends to a fresh string.
 */
#include "JsonText.h"

#include "platform/JsonString.h"

namespace content {

std::string JsonText::Quote(std::string_view text) {
  std::string out;
  platform::AppendJsonString(out, text, platform::NonAscii::Keep);
  return out;
}

}  // namespace content
