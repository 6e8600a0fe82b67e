#pragma once
// Data_Controller: the study data of the home scene, loaded once when its node is created and
// held for the card screens and the unit list: the study order, the word catalog and the
// current day list. The screens reach it through the root of their node tree; the card reading
// screen also through `instance`.
//
// Loading reads the two content files, then the study day, runs the day check and takes the
// day list of the resulting day. `isReadOK` turns true when `card_id_list` holds that list and
// never goes back. When the content files cannot be read the load stops: `isReadOK` stays
// false and `load_error` says why, so a screen can tell the learner instead of waiting. The
// store part always ends, since the day check answers even when the store does not.

#include <boost/describe.hpp>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Object.h"
#include "study/ReadJsonManager.h"

namespace RootScene {

class Data_Controller : public platform::ComponentOf<Data_Controller> {
 public:
  static constexpr const char* kStudyOrderPath = "words/contents/list1.json";

  // The instance created last.
  static platform::Ref<Data_Controller> instance;

  WordCatalog wordAttr_all_list;   // word id -> word
  std::vector<int> word_list_all;  // the study order: word ids in teaching order
  std::vector<int> card_id_list;   // the current day list of word indices; empty until ready
  bool isReadOK = false;           // true once card_id_list holds the current day list
  int study_day = 0;               // the study day whose list card_id_list is
  // Why the study data could not be loaded; empty while loading and once ready.
  std::string load_error;

  std::string TypeName() const override { return "Data_Controller"; }

  // The holder on the root of `node`'s tree: the scene's top node above it (the App's own root
  // containers do not count), or null when that node carries none.
  static Data_Controller* OnRootOf(platform::Node* node);

 protected:
  void Awake() override;

 private:
  // Steps 1 to 3: the content files. False (with load_error set) when they cannot be read.
  bool ReadContent();
  void ReadDayList();
};

}  // namespace RootScene
