#pragma once
// XK_Controller: the card selection screen. All cards of one list (today's or one theme's) as a
// grid of picture cards, five to a row and two rows to a page, with page dots; seen cards in
// colour. The focus moves through a dynamic navigator; the grid scrolls a row when the focus
// leaves the visible pair of rows, and the reading screen repaints it through LoadDataColor.

#include <boost/describe.hpp>
#include <memory>
#include <string>
#include <vector>

#include "navigation/DynamicNavi.h"
#include "platform/Component.h"
#include "platform/Node.h"
#include "platform/Sprite.h"
#include "study/ISeenListView.h"
#include "study/WordAttr.h"

class XK_Controller : public platform::ComponentOf<XK_Controller>, public RootScene::ISeenListView {
 public:
  enum class CardType { today = 0, zhuti = 1 };
  BOOST_DESCRIBE_NESTED_ENUM(CardType, today, zhuti)

  static constexpr int kPerRow = 5;
  static constexpr float kRowHeight = 518;
  static constexpr float kPageHeight = 1036;
  // A card button is named after its position in the grid ("7"); -1 for a name that is no number.
  static int ParsePosition(const std::string& name);

  std::string TypeName() const override { return "XK_Controller"; }

  CardType cardType = CardType::today;
  int group_id = 0;
  platform::Ref<OTTUtils_1_0::DynamicNavi> dn;
  platform::Ref<platform::Node> card_parent;
  platform::Ref<platform::Node> card_group;
  platform::Ref<platform::Node> card_prefab;
  int _card_index = 0;
  int _now_index = 0;
  bool isEnter = false;
  int hang_index = 0;
  int up_hang_index = 0;
  int down_hang_index = 1;
  int ye_index = 0;
  int now_ye_index = 0;
  platform::Ref<platform::Node> dian_group;
  std::vector<std::vector<int>> hang_index_list;
  std::vector<std::vector<int>> ye_index_list;
  std::vector<int> card_id_list;
  std::vector<int> card_old_list;
  std::vector<RootScene::WordAttr> wordAttr_list;
  std::vector<std::string> card_english_name_list;
  std::vector<std::shared_ptr<platform::Sprite>> card_sprite_list;
  platform::Ref<platform::Node> loadingPanel;

  // Called by the reading screen as it closes: the new seen list, then a repaint.
  void LoadDataColor(const std::string& text) override;
  void UpBtnClick();
  void DownBtnClick();

  // The set-up steps, public so that tests can drive the screen without a store.
  void Init();
  void ReadJson();
  void InitData();
  // Every page dot hidden and unlit.
  void HideDots();
  void InitView();
  void InitColor();
  void SetYeShu();
  // One frame of row scrolling for the keys that went down this frame.
  void ScrollRows(bool down_pressed, bool up_pressed);
  // Scrolls the rows so that the navigator's focused card is in the visible pair of rows.
  void KeepFocusInView();
  // Switches off what lies below each card's root where the card lies wholly outside the clip of
  // the mask above the grid, and back on where it comes into it: a theme's hundreds of cards
  // would otherwise all be updated, walked for drawing and hit-tested every frame. The roots stay
  // on, so the layout still places every card and the navigator still measures every card.
  void CullCards();
  // Cards whose drawing is switched off now.
  int culledCount() const { return culled_; }

  BOOST_DESCRIBE_CLASS(XK_Controller, (),
                       (cardType, group_id, dn, card_parent, card_group, card_prefab, dian_group, loadingPanel,
                        LoadDataColor, UpBtnClick, DownBtnClick),
                       (), ())

 protected:
  void OnEnable() override;
  void Update() override;
  void LateUpdate() override;
  void OnDisable() override;

 private:
  void LoadSeenListThenInit(unsigned showing);
  void CloseLoadingPanel();
  void MoveGroup(float dy);
  void PaintCard(platform::Node* card, bool seen, int position);

  // Bumped at every showing and hiding, so answers meant for an earlier showing are dropped.
  unsigned showing_ = 0;
  // Where the grid stood when its cards were last culled; a move by anyone culls again.
  platform::Vec2 culled_at_{};
  size_t culled_cards_ = 0;
  int culled_ = 0;
};
