#include "study/XK_Controller.h"

#include <algorithm>
#include <optional>
#include <string>

#include "navigation/MultiInputHelper.h"
#include "navigation/PopupManager.h"
#include "platform/App.h"
#include "platform/Button.h"
#include "platform/GraphicWalker.h"
#include "platform/GridLayout.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/Mask.h"
#include "platform/Text.h"
#include "platform/Texture.h"
#include "platform/rx/FrameStreams.h"
#include "services/CacheHelper.h"
#include "study/Data_Controller.h"
#include "study/GetDayIndexManager.h"
#include "study/SeenList.h"
#include "utilities/ResourceLookup.h"

namespace {

using platform::Color;

constexpr Color Rgb(int r, int g, int b, int a = 255) { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }
constexpr Color kUnseenFrame = Rgb(169, 216, 235);
constexpr Color kUnseenPicture = Rgb(0, 0, 0, 40);
constexpr Color kUnseenLabel = Rgb(169, 216, 235);
constexpr Color kSeenOddBack = Rgb(255, 235, 4);
constexpr Color kSeenEvenBack = Rgb(255, 135, 215);
// White on the seen yellow or pink is too faint from the sofa: seen labels get a dark edge.
constexpr Color kSeenLabelOutline = Rgb(30, 20, 15);
constexpr float kSeenLabelOutlineWidth = 4;
// World units a card's bounds are widened by before they are tested against the clip: the
// renderer rounds its clip outward to whole pixels.
constexpr float kCullMargin = 2;

bool Overlaps(const platform::Rect& a, const platform::Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
platform::Rect Union(const platform::Rect& a, const platform::Rect& b) {
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const float x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

template <class T>
T* ComponentAt(platform::Node* n) {
  return n ? n->GetComponent<T>() : nullptr;
}
// A null parent or an index past the end gives null, so lookups can be nested without a check at
// each level.
platform::Node* Child(platform::Node* n, size_t i) { return n && i < n->childCount() ? n->GetChild(i) : nullptr; }

}  // namespace

int XK_Controller::ParsePosition(const std::string& name) {
  try {
    return std::stoi(name);
  } catch (const std::exception&) {
    return -1;
  }
}

void XK_Controller::HideDots() {
  if (!dian_group) return;
  for (size_t i = 0; i < dian_group->childCount(); ++i) {
    platform::Node* dot = dian_group->GetChild(i);
    dot->SetActive(false);
    if (platform::Node* hl = Child(dot, 1)) hl->SetActive(false);
  }
}

void XK_Controller::OnEnable() {
  const unsigned showing = ++showing_;
  // The dots belong to the cards this showing sets up, which may wait for a slow day check.
  HideDots();
  platform::Ref<XK_Controller> self(this);
  // The store may answer at once from its local copy; cards made while this node's subtree is
  // still being shown would not come alive, so the work starts in the next update.
  platform::rx::AfterFrames(0, [self, showing] {
    if (!self || self->showing_ != showing) return;
    if (self->cardType == CardType::zhuti) {
      self->LoadSeenListThenInit(showing);
      return;
    }
    RootScene::GetDayIndexManager::DayPassYesOrNo(static_cast<int>(self->card_id_list.size()), [self, showing](int) {
      if (self && self->showing_ == showing) self->LoadSeenListThenInit(showing);
    });
  }).AddTo(node());
}

void XK_Controller::LoadSeenListThenInit(unsigned showing) {
  platform::Ref<XK_Controller> self(this);
  // An answer for an earlier showing would build a grid on a closed screen.
  auto apply = [self, showing](const std::vector<int>& seen) {
    if (!self || self->showing_ != showing) return;
    self->card_old_list = seen;
    self->Init();
    self->CloseLoadingPanel();
  };
  CacheHelper::LoadData("card_old_list", 1)
      .Subscribe([apply](const std::string& text) { apply(RootScene::SeenList::Parse(text)); },
                 [apply](const platform::rx::Error& e) {
                   // Choosing from a grid without seen marks beats a screen stuck on its loading panel.
                   platform::Log::Warning("XK_Controller: seen list could not be read, starting empty: " + e.message);
                   apply({});
                 })
      .AddTo(node());
}

void XK_Controller::CloseLoadingPanel() {
  if (platform::Node* loading = loadingPanel.get(); loading && loading->activeSelf())
    OTTUtils_1_0::PopupManager::HidePopup(loading, std::nullopt);
}

void XK_Controller::Init() {
  if (cardType == CardType::today && card_old_list.empty() && !card_id_list.empty())
    card_old_list.push_back(card_id_list.front());
  ReadJson();

  const int n = static_cast<int>(card_id_list.size());
  _card_index = n;
  hang_index_list.clear();
  for (int start = 0; start < n; start += kPerRow) {
    std::vector<int> row;
    for (int i = start; i < std::min(n, start + kPerRow); ++i) row.push_back(i);
    hang_index_list.push_back(row);
  }

  if (card_group) {
    while (card_group->childCount() > 0) app()->DestroyImmediate(card_group->GetChild(card_group->childCount() - 1));
    for (int i = 0; card_prefab && i < n; ++i) {
      platform::Node* card = platform::Node::Instantiate(*card_prefab, card_group.get());
      // Each card findable by its own path ("card7"), not only its button by position.
      card->SetName("card" + std::to_string(i));
      // What lies below the root comes alive once CullCards finds the card in view: the rows
      // out of view never start their buttons and graphics at the grid's opening.
      for (size_t c = 0; c < card->childCount(); ++c) card->GetChild(c)->SetActive(false);
      card->SetActive(true);
      if (platform::Node* button = Child(card, 1)) {
        button->SetName(std::to_string(i));
        if (auto* b = button->GetComponent<platform::Button>()) b->onClick.AddListener([] {});
      }
    }
    // Placed now, not at the grid's next update: drawn where they were made, a theme's hundreds
    // of cards would all be blended over each other in this frame, not just the rows in view.
    if (auto* grid = card_group->GetComponent<platform::GridLayout>()) grid->Layout();
    CullCards();
  }

  if (dn) {
    dn->_targets.clear();
    platform::Node* holder = Child(Child(card_parent.get(), 0), 0);
    for (int i = 0; i < n; ++i)
      if (platform::Node* card = Child(holder, i)) dn->_targets.emplace_back(card);
    dn->Reload();
    // Reload focuses the card nearest to wherever the pointer was left, which may be one below
    // the visible rows; a fresh grid starts on its first card.
    dn->SetPos(0);
  }
  InitData();
  InitView();
  platform::Log::Info("XK_Controller: grid of " + std::to_string(n) + " cards");
}

void XK_Controller::ReadJson() {
  card_id_list.clear();
  wordAttr_list.clear();
  card_english_name_list.clear();
  card_sprite_list.clear();
  RootScene::Data_Controller* dc = RootScene::Data_Controller::OnRootOf(node());
  if (!dc) {
    platform::Log::Error("XK_Controller: no study data holder on the root of the screen's tree");
    return;
  }
  if (cardType == CardType::today) {
    const auto& order = dc->word_list_all;
    if (order.empty()) return;
    const long long size = static_cast<long long>(order.size());
    for (int index : dc->card_id_list) card_id_list.push_back(order[static_cast<size_t>(((index % size) + size) % size)]);
  } else {
    for (const auto& [id, attr] : dc->wordAttr_all_list)
      if (attr.group_id == group_id) card_id_list.push_back(id);
  }
  // A word without a record is left out, as the reading screen leaves it out: a card's position
  // here must be its position there.
  std::vector<int> kept;
  for (int id : card_id_list) {
    auto it = dc->wordAttr_all_list.find(id);
    if (it == dc->wordAttr_all_list.end()) {
      platform::Log::Warning("XK_Controller: word " + std::to_string(id) + " is not in the catalog; left out");
      continue;
    }
    const RootScene::WordAttr& attr = it->second;
    kept.push_back(id);
    wordAttr_list.push_back(attr);
    card_english_name_list.push_back(attr.en);
    card_sprite_list.push_back(Orrery::Tools::LoadResourceByPath<platform::Sprite>("words/" + attr.path + "pic.png"));
  }
  card_id_list = std::move(kept);
  // Two rows show at a time: the pictures of the rows below are decoded when they come into view,
  // not all at once (a theme of hundreds of words held up the frames of the grid's opening).
  for (size_t i = 2 * kPerRow; i < card_sprite_list.size(); ++i)
    if (const auto& sprite = card_sprite_list[i]; sprite && sprite->texture()) sprite->texture()->PostponeDecode();
}

void XK_Controller::InitData() {
  const int rows = static_cast<int>(hang_index_list.size());
  ye_index_list.clear();
  for (int j = 0; 2 * j < rows; ++j) {
    std::vector<int> page{2 * j};
    if (2 * j + 1 < rows) page.push_back(2 * j + 1);
    ye_index_list.push_back(page);
  }
  ye_index = static_cast<int>(ye_index_list.size());
  if (!dian_group) return;
  HideDots();
  if (ye_index > 1) {
    for (int i = 0; i < ye_index; ++i)
      if (platform::Node* dot = Child(dian_group.get(), i)) dot->SetActive(true);
    if (platform::Node* hl = Child(Child(dian_group.get(), 0), 1)) hl->SetActive(true);
  }
}

void XK_Controller::InitView() {
  if (!card_group) return;
  // Stops at the shorter of cards and names, so neither the child lookup nor the two lists are
  // read past their end.
  for (size_t i = 0; i < card_group->childCount() && i < card_english_name_list.size(); ++i) {
    platform::Node* button = Child(card_group->GetChild(i), 1);
    platform::Node* frame = Child(button, 0);
    if (auto* picture = ComponentAt<platform::Image>(Child(frame, 0))) picture->sprite = card_sprite_list[i];
    if (auto* label = ComponentAt<platform::Text>(Child(Child(button, 1), 0))) {
      // No-break spaces keep a phrase on one line in the narrow label.
      std::string text;
      for (char ch : card_english_name_list[i]) text += ch == ' ' ? std::string("\u00A0") : std::string(1, ch);
      label->text = text;
    }
  }
  InitColor();
}

void XK_Controller::PaintCard(platform::Node* card, bool seen, int position) {
  platform::Node* button = Child(card, 1);
  platform::Node* frame = Child(button, 0);
  platform::Node* back = Child(button, 1);
  if (auto* img = ComponentAt<platform::Image>(frame)) img->color = seen ? Color::White() : kUnseenFrame;
  if (auto* img = ComponentAt<platform::Image>(Child(frame, 0))) img->color = seen ? Color::White() : kUnseenPicture;
  if (auto* img = ComponentAt<platform::Image>(back))
    img->color = !seen ? Color::White() : (position % 2 == 1 ? kSeenOddBack : kSeenEvenBack);
  if (auto* text = ComponentAt<platform::Text>(Child(back, 0))) {
    text->color = seen ? Color::White() : kUnseenLabel;
    text->outlineColor = seen ? kSeenLabelOutline : Color::Clear();
    text->outlineWidth = seen ? kSeenLabelOutlineWidth : 0;
  }
}

// An empty seen list paints every card as unseen. Otherwise only cards in the list are painted,
// and the others keep the colours they have.
void XK_Controller::InitColor() {
  if (!card_group) return;
  for (size_t i = 0; i < card_group->childCount(); ++i) {
    platform::Node* card = card_group->GetChild(i);
    platform::Node* button = Child(card, 1);
    int position = button ? ParsePosition(button->name()) : -1;
    if (card_old_list.empty()) {
      PaintCard(card, false, position);
      continue;
    }
    if (position < 0 || position >= static_cast<int>(card_id_list.size())) continue;
    int id = card_id_list[static_cast<size_t>(position)];
    if (std::find(card_old_list.begin(), card_old_list.end(), id) != card_old_list.end()) PaintCard(card, true, position);
  }
}

// Replaces the seen list and repaints the existing cards; the grid, its scroll position and the
// focus stay as they are.
void XK_Controller::LoadDataColor(const std::string& text) {
  card_old_list = RootScene::SeenList::Parse(text);
  InitColor();
}

void XK_Controller::MoveGroup(float dy) {
  if (!card_group) return;
  platform::Vec2 p = card_group->anchoredPosition();
  card_group->SetAnchoredPosition({p.x, p.y + dy});
  // At once, not late in the frame: the event system hit-tests this frame's pointer before then.
  CullCards();
}

void XK_Controller::CullCards() {
  culled_ = 0;
  if (!card_group) return;
  platform::Node* group = card_group.get();
  culled_at_ = group->anchoredPosition();
  culled_cards_ = group->childCount();
  platform::Node* viewport = nullptr;
  for (platform::Node* p = group->parent(); p && !viewport; p = p->parent())
    if (auto* m = p->GetComponent<platform::Mask>(); m && m->enabled()) viewport = p;
  std::optional<platform::Rect> view;
  if (viewport) {
    platform::Rect v = platform::GraphicWalker::ScreenBounds(*viewport, viewport->LocalToWorld());
    view = platform::Rect{v.x - kCullMargin, v.y - kCullMargin, v.width + 2 * kCullMargin, v.height + 2 * kCullMargin};
  }
  const platform::Node* tmpl = card_prefab.get();
  const platform::Affine2D group_to_world = group->LocalToWorld();
  for (size_t i = 0; i < group->childCount(); ++i) {
    platform::Node* card = group->GetChild(i);
    bool shown = true;
    if (view) {
      // A card draws inside its own rectangle and its children's (the shadow sits outside it).
      const platform::Affine2D to_world = group_to_world * card->LocalToParent();
      platform::Rect bounds = platform::GraphicWalker::ScreenBounds(*card, to_world);
      for (size_t c = 0; c < card->childCount(); ++c) {
        platform::Node* child = card->GetChild(c);
        bounds = Union(bounds, platform::GraphicWalker::ScreenBounds(*child, to_world * child->LocalToParent()));
      }
      shown = Overlaps(bounds, *view);
    }
    if (!shown) ++culled_;
    for (size_t c = 0; c < card->childCount(); ++c) {
      // A part the template keeps hidden stays hidden in view too.
      const bool wanted = shown && (!tmpl || c >= tmpl->childCount() || tmpl->GetChild(c)->activeSelf());
      if (platform::Node* child = card->GetChild(c); child->activeSelf() != wanted) child->SetActive(wanted);
    }
  }
}

// The names tell which way the grid moves, not the view: Up shifts it by one page, two rows of
// 518, towards the later cards.
void XK_Controller::UpBtnClick() { MoveGroup(kPageHeight); }
void XK_Controller::DownBtnClick() { MoveGroup(-kPageHeight); }

// Finds the page that holds the focused row and lights its dot alone. With pages {0,1}, {2,3} and
// {4}, row 3 gives page 1. If no page holds the row, now_ye_index keeps its value.
void XK_Controller::SetYeShu() {
  for (size_t j = 0; j < ye_index_list.size(); ++j) {
    const auto& rows = ye_index_list[j];
    if (std::find(rows.begin(), rows.end(), hang_index) != rows.end()) now_ye_index = static_cast<int>(j);
  }
  if (!dian_group) return;
  for (size_t i = 0; i < dian_group->childCount(); ++i)
    if (platform::Node* hl = Child(dian_group->GetChild(i), 1)) hl->SetActive(false);
  if (platform::Node* hl = Child(Child(dian_group.get(), static_cast<size_t>(now_ye_index)), 1)) hl->SetActive(true);
}

// Keeps up_hang_index and down_hang_index as the top and bottom visible rows, always moved
// together with the grid. Two rows or fewer fit on the screen and never scroll.
void XK_Controller::ScrollRows(bool down_pressed, bool up_pressed) {
  const int rows = static_cast<int>(hang_index_list.size());
  if (rows <= 2 || !isEnter) return;
  // hang_index must still be the row the focus is leaving; if it were already updated, moving from
  // row 0 to row 1 would scroll too early. With four rows, pressing down on row 1 shifts the grid
  // by 518 and the visible pair becomes 1 and 2. The last row has nothing below it.
  if (down_pressed && hang_index == down_hang_index && hang_index != rows - 1) {
    MoveGroup(kRowHeight);
    ++up_hang_index;
    ++down_hang_index;
  }
  // Tested against the pair as just updated, so both keys in one frame cancel out: from row 1 of
  // pair 0 and 1, down gives 1 and 2, and up restores 0 and 1.
  if (up_pressed && hang_index == up_hang_index && hang_index != 0) {
    MoveGroup(-kRowHeight);
    --up_hang_index;
    --down_hang_index;
  }
}

void XK_Controller::KeepFocusInView() {
  const int rows = static_cast<int>(hang_index_list.size());
  if (rows <= 2 || !dn || dn->_items.empty()) return;
  // The navigator's items are the cards in order, so its index is the card's position.
  const int row = std::clamp(dn->_cur_index, 0, _card_index - 1) / kPerRow;
  int shift = 0;
  if (row < up_hang_index) shift = row - up_hang_index;
  else if (row > down_hang_index) shift = row - down_hang_index;
  if (shift == 0) return;
  MoveGroup(kRowHeight * static_cast<float>(shift));
  up_hang_index += shift;
  down_hang_index += shift;
}

void XK_Controller::Update() {
  using OTTUtils_1_0::MultiInputHelper;
  ScrollRows(MultiInputHelper::GetKeyDown(MultiInputHelper::DOWN_KEYS), MultiInputHelper::GetKeyDown(MultiInputHelper::UP_KEYS));
  // The window follows the rows one step at a time, on the keys, while the pointer is on a card;
  // a focus that got elsewhere (a navigator that wraps from the last row to the first, a move
  // made while the pointer was off the cards) brings its row into view at once.
  KeepFocusInView();
}

void XK_Controller::LateUpdate() {
  // The grid moved or changed by other hands than this screen's (a template's own scroller).
  if (card_group && (card_group->anchoredPosition() != culled_at_ || card_group->childCount() != culled_cards_))
    CullCards();
}

void XK_Controller::OnDisable() {
  ++showing_;
  // A screen closed before its grid was set up takes the loading panel with it: the panel
  // forbids Back, and the answers that would have closed it are dropped from now on.
  CloseLoadingPanel();
  if (card_group) {
    while (card_group->childCount() > 0) app()->DestroyImmediate(card_group->GetChild(card_group->childCount() - 1));
    card_group->SetAnchoredPosition({0, 0});
  }
  culled_at_ = {};
  culled_cards_ = 0;
  culled_ = 0;
  _card_index = _now_index = now_ye_index = hang_index = up_hang_index = ye_index = 0;
  down_hang_index = 1;
}
