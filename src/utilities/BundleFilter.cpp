/*
 * Gives a store type its declared name, or "" for an undeclared value.
 */
#include "utilities/BundleFilter.h"

#include <boost/describe/enum_to_string.hpp>

namespace Orrery::Tools {

std::string_view StoreTypeName(BundleFilter::StoreType type) {
  return boost::describe::enum_to_string(type, "");
}

}  // namespace Orrery::Tools
