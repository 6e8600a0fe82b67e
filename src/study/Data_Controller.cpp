#include "study/Data_Controller.h"

#include <exception>
#include <stdexcept>

#include "json/JsonMapper.h"
#include "platform/App.h"
#include "platform/Log.h"
#include "study/GetDayIndexManager.h"
#include "study/GetWordManager.h"
#include "utilities/ResourceLookup.h"

namespace RootScene {

using platform::Log;

platform::Ref<Data_Controller> Data_Controller::instance;

Data_Controller* Data_Controller::OnRootOf(platform::Node* node) {
  if (!node) return nullptr;
  platform::App* app = node->app();
  platform::Node* top = node;
  while (platform::Node* up = top->parent()) {
    if (app && (up == app->sceneRoot() || up == app->persistentRoot())) break;
    top = up;
  }
  return top->GetComponent<Data_Controller>();
}

void Data_Controller::Awake() {
  instance = this;
  if (!ReadContent()) return;
  ReadDayList();
}

bool Data_Controller::ReadContent() {
  try {
    auto order = Orrery::Tools::LoadResourceByPath<Orrery::Tools::TextAsset>(kStudyOrderPath);
    if (!order) throw std::runtime_error(std::string(kStudyOrderPath) + " not found");
    word_list_all = JsonMapper_1_0::JsonMapper::ToObject<std::vector<int>>(order->text);
    Log::Info("Data_Controller: word_list_all " + std::to_string(word_list_all.size()));
    wordAttr_all_list = ReadJsonManager::ReadJsonWordAll();
  } catch (const std::exception& e) {
    load_error = e.what();
    Log::Error("Data_Controller: the study data cannot be loaded: " + load_error);
    return false;
  }
  return true;
}

void Data_Controller::ReadDayList() {
  platform::Ref<Data_Controller> self(this);
  GetDayIndexManager::LoadDay([self](int stored_day) {
    if (!self) return;
    // The check compares the study index saved with the stored day's list against that
    // list's length.
    // Only the stored day's length is needed: the list itself is drawn once, for the day the
    // check settles on.
    int total_index = GetWordManager::NowDayWillStudyWordCount(stored_day);
    GetDayIndexManager::DayPassYesOrNo(total_index, [self](int day) {
      // The home scene may have gone while the store was answering.
      if (!self) return;
      self->card_id_list = GetWordManager::NowDayWillStudyWord(day);
      self->study_day = day;
      Log::Info("Data_Controller: day " + std::to_string(day) + ", card_id_list " +
                std::to_string(self->card_id_list.size()));
      self->isReadOK = true;
    });
  });
}

}  // namespace RootScene
