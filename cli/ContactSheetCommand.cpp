// tavi-cli contact-sheet: a page of word pictures with their English and Chinese captions, taken
// through the application's own resource lookup from built content packages, so authors can
// check pictures and meanings at a glance.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Command.h"
#include "frame/AppConfig.h"
#include "json/JsonMapper.h"
#include "platform/App.h"
#include "platform/Canvas.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/Renderer.h"
#include "platform/Text.h"
#include "study/ReadJsonManager.h"
#include "utilities/ResourceLookup.h"

namespace {

using namespace platform;

int Fail(const std::string& why) {
  std::fprintf(stderr, "tavi-cli contact-sheet: %s\n", why.c_str());
  return 1;
}

// Anchors on opposite corners of the parent with no extra size make the node fill its parent.
Node* Stretch(Node* node) {
  node->rect().anchorMin = {0, 0};
  node->rect().anchorMax = {1, 1};
  node->rect().sizeDelta = {0, 0};
  return node;
}

Text* Caption(Node* cell, const std::string& name, const std::string& text, float y, int size, Color color) {
  Node* n = cell->AddChild(name);
  n->rect().anchorMin = n->rect().anchorMax = {0.5f, 0};
  n->rect().sizeDelta = {200, 40};
  n->rect().anchoredPosition = {0, y};
  auto* t = n->AddComponent<Text>();
  t->text = text;
  t->fontSize = size;
  t->color = color;
  return t;
}

int RunContactSheet(const std::vector<std::string>& args) {
  std::string content, out = "contact-sheet.png";
  int count = 40, first = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    // Moves i past the value it takes. With no word left it returns false and leaves i alone, so a
    // trailing option falls through the tests below to the usage text.
    auto next = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    if (args[i] == "--content" && next(content)) continue;
    if (args[i] == "--out" && next(out)) continue;
    // atoi turns text that is no number into 0, which the range check on count then refuses.
    if (args[i] == "--count" && next(v)) { count = std::atoi(v.c_str()); continue; }
    if (args[i] == "--first" && next(v)) { first = std::atoi(v.c_str()); continue; }
    std::fprintf(stderr, "usage: tavi-cli contact-sheet --content DIR [--out FILE.png] [--count N] [--first N]\n");
    return 2;
  }
  // The limit of 40 is the capacity of the 8 by 5 grid; a further cell would start a sixth row
  // below it.
  if (content.empty() || count <= 0 || count > 40 || first < 0) {
    std::fprintf(stderr, "usage: tavi-cli contact-sheet --content DIR [--out FILE.png] [--count 1..40] [--first N]\n");
    return 2;
  }
  // The last argument 0 keeps a driver already chosen in the environment; the dummy one is only
  // the default, so no display or sound device is needed.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);

  // The content folder is laid out like the application's cache directory.
  AppConfig::SetCacheDirectory(content);
  Orrery::Tools::SetBundleFilterSource(&AppConfig::GetBundleFilters);
  RootScene::WordCatalog words;
  std::vector<int> order;
  try {
    words = RootScene::ReadJsonManager::ReadJsonWordAll();
    auto list = Orrery::Tools::LoadResourceByPath<Orrery::Tools::TextAsset>("words/contents/list1.json");
    if (!list) return Fail("the study order is missing");
    order = JsonMapper_1_0::JsonMapper::ToObject<std::vector<int>>(list->text);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  // The cell loop takes an index modulo the order's size, so an empty order must not get past
  // here.
  if (order.empty()) return Fail("the study order is empty");

  auto renderer = Renderer::CreateHeadless();
  if (!renderer) return Fail(renderer.error());
  App app;
  Node* canvas = Stretch(app.sceneRoot()->AddChild("Canvas"));
  canvas->AddComponent<Canvas>();
  auto* background = Stretch(canvas->AddChild("Background"))->AddComponent<Image>();
  background->color = {0.96f, 0.95f, 0.90f, 1};

  // 8 × 5 cells inside the TV safe area (5 % margin on each side).
  const int columns = 8;
  // Canvas y grows upward, so rows count down from 1026. Eight columns end at 96 + 8 * 216 = 1824
  // and five rows at 1026 - 5 * 194 = 56.
  const float left = 96, top = 1080 - 54, cell_w = 216, cell_h = 194;
  int missing = 0;
  for (int k = 0; k < count; ++k) {
    int index = first + k;
    // Positions past the end wrap round: with 100 entries and first 95, the sixth cell has index
    // 100 and shows entry 0.
    int id = order[static_cast<size_t>(index) % order.size()];
    auto it = words.find(id);
    // An id without a word ends the run before anything is written, unlike a missing picture,
    // which is only marked and counted.
    if (it == words.end()) return Fail("word id " + std::to_string(id) + " is not in the catalog");
    const RootScene::WordAttr& w = it->second;
    Node* cell = canvas->AddChild("Cell" + std::to_string(k));
    cell->rect().anchorMin = cell->rect().anchorMax = {0, 0};
    // With the pivot at the upper left, the position set below is that of the cell's top left
    // corner.
    cell->rect().pivot = {0, 1};
    // Each cell is 12 units smaller than its grid step, which leaves the gaps between cells.
    cell->rect().sizeDelta = {cell_w - 12, cell_h - 12};
    // Cell 10 is in column 2 of row 1: x = 96 + 2 * 216 = 528, y = 1026 - 194 = 832.
    cell->rect().anchoredPosition = {left + (k % columns) * cell_w, top - (k / columns) * cell_h};
    cell->AddComponent<Image>()->color = {1, 1, 1, 1};

    Node* pic = cell->AddChild("Picture");
    pic->rect().anchorMin = pic->rect().anchorMax = {0.5f, 1};
    pic->rect().pivot = {0.5f, 1};
    pic->rect().sizeDelta = {112, 112};
    pic->rect().anchoredPosition = {0, -6};
    auto* image = pic->AddComponent<Image>();
    image->sprite = Orrery::Tools::LoadResourceByPath<Sprite>("words/" + w.path + "pic.png");
    // The red block keeps the gap visible on the sheet, and the count decides the exit code.
    if (!image->sprite) {
      ++missing;
      image->color = {0.9f, 0.2f, 0.2f, 1};
    }
    Caption(cell, "English", w.en, 50, 24, {0.12f, 0.16f, 0.22f, 1});
    Caption(cell, "Chinese", w.zh, 18, 24, {0.75f, 0.15f, 0.1f, 1});
  }
  app.Step(1.0 / 60);
  renderer.value()->Render(app);
  if (auto s = renderer.value()->Screenshot(out); !s) return Fail(s.error());
  std::printf("%s: %d words from study position %d (%d pictures missing)\n", out.c_str(), count, first, missing);
  // The sheet has been written in both cases; 1 tells a calling script that pictures were missing.
  return missing == 0 ? 0 : 1;
}

cli::RegisterCommand contact_sheet_command("contact-sheet", {
    "contact-sheet --content DIR", "renders word pictures with captions from built packages to a PNG",
    RunContactSheet});

}  // namespace
