#pragma once
// SceneContext: what reading one scene file needs while fields are set — where assets come from
// (the scene's package, then the built-in resources), the templates, the node that paths are
// relative to, and the references that can only be resolved once the whole tree exists.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/AudioClip.h"
#include "platform/Material.h"
#include "platform/Node.h"
#include "platform/Package.h"
#include "platform/Sprite.h"

namespace platform::scene {

class ComponentRegistry;

class SceneContext {
 public:
  SceneContext(std::string file, std::shared_ptr<Package> package, const ComponentRegistry& registry)
      : file_(std::move(file)), package_(std::move(package)), registry_(registry) {}

  const std::string& file() const { return file_; }
  const ComponentRegistry& registry() const { return registry_; }

  // "node PATH: component TYPE: field NAME" — the place being read, for messages.
  std::string where() const;
  void SetNode(const std::string& path) { node_path_ = path; }
  void SetComponent(const std::string& type) { component_ = type; }
  void SetField(const std::string& field) { field_ = field; }

  // Paths in the scene are relative to the scene root; inside a template, to the template's root.
  Node* base() const { return base_; }
  void SetBase(Node* base) { base_ = base; }
  Node* ResolveNode(Node* base, const std::string& path) const;
  Node* FindTemplate(const std::string& name) const;
  void AddTemplate(const std::string& name, Node* node) { templates_[name] = node; }

  std::shared_ptr<Sprite> LoadSprite(const std::string& name);
  std::shared_ptr<AudioClip> LoadClip(const std::string& name);
  std::shared_ptr<Texture> LoadTexture(const std::string& name);

  // The scene's named materials, shared by every field that names them.
  void AddMaterial(const std::string& name, std::shared_ptr<Material> material) { materials_[name] = std::move(material); }
  std::shared_ptr<Material> FindMaterial(const std::string& name) const {
    auto it = materials_.find(name);
    return it == materials_.end() ? nullptr : it->second;
  }

  // Runs after the tree is built; the function throws SceneError. The current place is kept
  // for its message.
  void Defer(std::function<void()> resolve);
  void RunDeferred();

 private:
  std::string file_;
  std::shared_ptr<Package> package_;
  const ComponentRegistry& registry_;
  std::string node_path_, component_, field_;
  Node* base_ = nullptr;
  std::map<std::string, Node*> templates_;
  std::map<std::string, std::shared_ptr<Sprite>> sprites_;
  std::map<std::string, std::shared_ptr<AudioClip>> clips_;
  std::map<std::string, std::shared_ptr<Material>> materials_;
  struct Deferred {
    std::string where;
    std::function<void()> fn;
  };
  std::vector<Deferred> deferred_;
};

}  // namespace platform::scene
