#pragma once
// Material: how a graphic's pixels are drawn — a shader by name and the named properties it is
// handed (colours, floats, textures). Materials are shared: several graphics may draw with one,
// so a per-graphic difference goes into a MaterialPropertyBlock on that graphic instead of a
// change to the shared material. A copy (copy constructor) is a new, independent material.
//
// The renderer knows two shaders: the plain sprite shader (the default, and any name it does
// not know) and the outline shader, kOutlineShader, which draws the sprite with a stroke around
// its opaque pixels (see OutlineEffect).

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Math.h"
#include "platform/Texture.h"

namespace platform {

// Named values shared by materials and property blocks.
class MaterialProperties {
 public:
  void SetColor(const std::string& name, Color value) { colors_[name] = value; }
  void SetFloat(const std::string& name, float value) { floats_[name] = value; }
  void SetTexture(const std::string& name, std::shared_ptr<Texture> value) { textures_[name] = std::move(value); }
  bool HasColor(const std::string& name) const { return colors_.count(name) != 0; }
  bool HasFloat(const std::string& name) const { return floats_.count(name) != 0; }
  bool HasTexture(const std::string& name) const { return textures_.count(name) != 0; }
  std::optional<Color> FindColor(const std::string& name) const;
  std::optional<float> FindFloat(const std::string& name) const;
  std::shared_ptr<Texture> FindTexture(const std::string& name) const;
  // Unset properties read as clear black, 0 and no texture.
  Color GetColor(const std::string& name) const { return FindColor(name).value_or(Color::Clear()); }
  float GetFloat(const std::string& name) const { return FindFloat(name).value_or(0.0f); }
  std::shared_ptr<Texture> GetTexture(const std::string& name) const { return FindTexture(name); }
  bool isEmpty() const { return colors_.empty() && floats_.empty() && textures_.empty(); }
  void Clear();

 private:
  std::map<std::string, Color> colors_;
  std::map<std::string, float> floats_;
  std::map<std::string, std::shared_ptr<Texture>> textures_;
};

class Material : public MaterialProperties {
 public:
  static constexpr const char* kDefaultShader = "Sprites/Default";
  static constexpr const char* kOutlineShader = "Sprites/Outline";

  explicit Material(std::string shader = kDefaultShader, std::string name = "") : shader_(std::move(shader)), name_(std::move(name)) {}
  Material(const Material&) = default;
  Material& operator=(const Material&) = default;

  const std::string& shader() const { return shader_; }
  void SetShader(std::string shader) { shader_ = std::move(shader); }
  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  std::string shader_;
  std::string name_;
};

// Per-graphic overrides of a material's properties: a property set here wins over the
// material's own value for that one graphic.
class MaterialPropertyBlock : public MaterialProperties {};

// What a graphic draws with: its material (null: the plain sprite shader) and its block.
struct MaterialUse {
  const Material* material = nullptr;
  const MaterialPropertyBlock* block = nullptr;

  std::optional<Color> FindColor(const std::string& name) const;
  std::optional<float> FindFloat(const std::string& name) const;
};

}  // namespace platform
