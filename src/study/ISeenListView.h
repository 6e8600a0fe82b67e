#pragma once
// ISeenListView: a screen that shows which cards have been seen (the card selection grid). The
// reading screen hands it the seen-list text each time it closes, so the grid is up to date when
// the learner comes back to it. An interface, so the reading screen does not depend on the
// selection screen's class.
#include <string>

namespace RootScene {

class ISeenListView {
 public:
  virtual ~ISeenListView() = default;
  // The seen list in its stored form: "[" + ids joined by "," + "]" ("[" alone when empty).
  virtual void LoadDataColor(const std::string& text) = 0;
};

}  // namespace RootScene
