// json-check FILE: lints a content file. The whole file must be one JSON value (comments and
// single-quoted strings allowed, as the mapper reads them); anything after the value other than
// whitespace or comments is an error. Exit 0 when well-formed, 1 with the error and its byte
// offset otherwise, 2 when the file cannot be read.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Command.h"
#include "json/JsonException.h"
#include "json/JsonReader.h"

namespace {

int JsonCheck(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: tavi-cli json-check FILE\n");
    return 2;
  }
  const std::string& path = args[0];
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open the file\n", path.c_str());
    return 2;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  try {
    JsonMapper_1_0::JsonReader reader(text);
    while (reader.Read()) {
    }
  } catch (const JsonMapper_1_0::JsonException& e) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    return 1;
  }
  std::printf("%s: well-formed\n", path.c_str());
  return 0;
}

cli::RegisterCommand json_check_command("json-check", {
    "json-check FILE", "checks that FILE is one well-formed JSON value (comments allowed)", JsonCheck});

}  // namespace
