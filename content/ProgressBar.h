#pragma once
// A one-line progress bar on stderr, drawn only when stderr is a terminal (logs and CI get the
// summary lines alone).

#include <cstddef>
#include <string>

namespace content {

class ProgressBar {
 public:
  enum class Display { Auto, Off };
  ProgressBar(std::string label, Display display = Display::Auto);
  ~ProgressBar();

  void Update(size_t done, size_t total);
  void Finish();

 private:
  std::string label_;
  bool enabled_ = false;
  bool drawn_ = false;
  int last_width_ = -1;
  size_t last_done_ = static_cast<size_t>(-1);
};

}  // namespace content
