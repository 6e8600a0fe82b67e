#pragma once
// The outline component's entry in the scene-file registry, so scenes can name it.

namespace CommonShaders_1_0 {

class ShaderComponents {
 public:
  static void Register();
};

}  // namespace CommonShaders_1_0
