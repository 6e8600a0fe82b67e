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

// Cards made by another component's update (or its routines) are in their cells in the frame
// they appear: drawn a frame where they were made, a grid's cards all show in one spot.
TEST(GridLayoutTest, ChildrenAddedDuringTheUpdatesArePlacedBeforeTheFrameIsDrawn) {
  struct Filler : ComponentOf<Filler> {
    Node* grid = nullptr;
    int made = 0;
    void Update() override {
      if (made++ == 0)
        for (int i = 0; i < 4; ++i) grid->AddChild("card" + std::to_string(i));
    }
  };
  App app;
  // The filler's node comes after the grid's, so its update runs after the grid's.
  Node* grid = app.sceneRoot()->AddChild("grid");
  grid->rect().sizeDelta = {1000, 800};
  auto* layout = grid->AddComponent<GridLayout>();
  layout->cellSize = {200, 100};
  layout->columns = 2;
  app.sceneRoot()->AddChild("filler")->AddComponent<Filler>()->grid = grid;
  app.Step(0.1);
  ASSERT_EQ(grid->childCount(), 4u);
  const Vec2 expected[] = {{100, -50}, {300, -50}, {100, -150}, {300, -150}};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(grid->GetChild(i)->anchoredPosition(), expected[i]) << "card " << i;
}

}  // namespace
}  // namespace platform
