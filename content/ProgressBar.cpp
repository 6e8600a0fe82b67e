/*
 * Redraws one line on stderr by returning to its start with "\r"; Finish, also run by the
 * destructor, ends a drawn line with a single newline.
 */
#include "ProgressBar.h"

#include <cstdio>
#include <unistd.h>

namespace content {

ProgressBar::ProgressBar(std::string label, Display display)
    : label_(std::move(label)), enabled_(display == Display::Auto && isatty(STDERR_FILENO)) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(size_t done, size_t total) {
  // last_done_ starts at the largest size_t, so a first Update(0, n) still draws.
  if (!enabled_ || total == 0 || done == last_done_) return;
  constexpr int kWidth = 40;
  // Rounds down: 3 of 8 fills 15 of 40 cells. done must not exceed total.
  const int filled = static_cast<int>(done * kWidth / total);
  last_done_ = done;
  last_width_ = filled;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  std::fprintf(stderr, "\r%s [%s] %zu/%zu", label_.c_str(), bar.c_str(), done, total);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (drawn_) {
    std::fputc('\n', stderr);
    drawn_ = false;
  }
}

}  // namespace content
