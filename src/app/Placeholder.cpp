/*
 * Builds a plain screen under the given root: a canvas, a coloured background over all of it, and
 * one line of text.
 */
#include "app/Placeholder.h"

#include "platform/Canvas.h"
#include "platform/Image.h"
#include "platform/Text.h"

namespace app {

std::string BuildPlaceholderScene(platform::Node& root) {
  using namespace platform;
  Node* canvas = root.AddChild("Canvas");
  // Anchors in opposite corners with a zero sizeDelta keep the rect as large as its parent.
  canvas->rect().anchorMin = {0, 0};
  canvas->rect().anchorMax = {1, 1};
  canvas->rect().sizeDelta = {0, 0};
  canvas->AddComponent<Canvas>();
  auto* bg = canvas->AddChild("Background");
  bg->rect().anchorMin = {0, 0};
  bg->rect().anchorMax = {1, 1};
  bg->rect().sizeDelta = {0, 0};
  bg->AddComponent<Image>()->color = {0.31f, 0.79f, 1.0f, 1};
  auto* label = canvas->AddChild("Message");
  label->rect().sizeDelta = {1200, 160};
  auto* text = label->AddComponent<Text>();
  text->text = "TAVI 正在准备中";
  text->fontSize = 96;
  return "";
}

}  // namespace app
