/*
 * Makes mangled type names readable, returning them unchanged on failure; the demangler's
 * malloc'ed buffer is copied, then freed.
 */
#include "json/TypeOf.h"

#include <cxxabi.h>

#include <cstdlib>

namespace JsonMapper_1_0::detail {

std::string Demangle(const char* mangled) {
  int status = 0;
  char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return mangled;
  std::string result(text);
  std::free(text);
  return result;
}

}  // namespace JsonMapper_1_0::detail
