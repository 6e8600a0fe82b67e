// Template part of Orrery::Tools::RandomSubsetWithValidElements.
#include <algorithm>
#include <random>

namespace Orrery::Tools {

std::mt19937& ToolsRandomEngine();

template <class T>
std::vector<T> RandomSubsetWithValidElements(const std::vector<T>& full_set, const std::function<bool(const T&)>& is_valid,
                                             int subset_count, int min_valid_count, int max_valid_count) {
  std::vector<size_t> order(full_set.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), ToolsRandomEngine());
  std::vector<T> taken;
  int valid = 0, invalid = 0;
  for (size_t index : order) {
    if (static_cast<int>(taken.size()) >= subset_count) break;
    const T& e = full_set[index];
    if (is_valid(e)) {
      if (max_valid_count < min_valid_count || valid < max_valid_count) {
        taken.push_back(e);
        ++valid;
      }
    } else if (invalid < subset_count - min_valid_count) {
      taken.push_back(e);
      ++invalid;
    }
  }
  std::shuffle(taken.begin(), taken.end(), ToolsRandomEngine());
  return taken;
}

}  // namespace Orrery::Tools
