#pragma once
// Loading: the caption of the home scene's loading panel. It follows the fill of the panel's
// progress bar, the image on the second child of the first child of its own node's parent.

#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Text.h"

class Loading : public platform::ComponentOf<Loading> {
 public:
  std::string TypeName() const override { return "Loading"; }

  platform::Ref<platform::Text> jiazai_text;
  std::vector<std::string> _texts = {"正在加载图片资源……", "正在加载音频资源……", "正在加载进度数据……",
                                     "正在加载场景……"};

  // The caption for fill amount `f` (half-open ranges, the last one open above).
  std::string CaptionFor(float f) const;

  BOOST_DESCRIBE_CLASS(Loading, (), (jiazai_text, _texts), (), ())

 protected:
  void Update() override;
};
