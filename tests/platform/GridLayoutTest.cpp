#include <gtest/gtest.h>

#include "platform/App.h"
#include "platform/GridLayout.h"

namespace platform {
namespace {

TEST(GridLayoutTest, ShownChildrenFillRowsFromTheTopLeft) {
  App app;
  Node* grid = app.sceneRoot()->AddChild("grid");
  grid->rect().sizeDelta = {1000, 800};
  auto* layout = grid->AddComponent<GridLayout>();
  layout->cellSize = {200, 100};
  layout->spacing = {10, 20};
  layout->columns = 3;
  layout->padding = {5, 7};
  std::vector<Node*> cards;
  for (int i = 0; i < 5; ++i) cards.push_back(grid->AddChild("card" + std::to_string(i)));
  cards[1]->SetActive(false);  // hidden children take no cell
  app.Step(0.1);
  struct Expect {
    int card;
    Vec2 position;
  };
  const Expect expected[] = {{0, {105, -57}}, {2, {315, -57}}, {3, {525, -57}}, {4, {105, -177}}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.card);
    EXPECT_EQ(cards[e.card]->anchoredPosition(), e.position);
    EXPECT_EQ(cards[e.card]->rect().sizeDelta, Vec2(200, 100));
  }
  // Placed relative to the grid's top-left corner: world y of the first row's centre.
  EXPECT_NEAR(cards[0]->WorldPosition().y, grid->WorldPosition().y + 400 - 57, 1e-3);
}

}  // namespace
}  // namespace platform
