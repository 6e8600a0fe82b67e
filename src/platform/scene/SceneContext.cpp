/*
 * Holds what the reading of one scene shares: the current place, the loaded assets, the templates
 * and the queue of postponed references. The asset methods try their cache, then the package, then
 * the built-in resources, and throw SceneError when a name leads nowhere. Defer queues work during
 * the read, and RunDeferred runs it in the same order afterwards.
 */
#include "platform/scene/SceneContext.h"

#include "platform/Resources.h"
#include "platform/scene/SceneError.h"

namespace platform::scene {

// SceneReader::Read tests messages for the leading "node " and compares this text with "node
// (root)", so the wording here must change together with it.
std::string SceneContext::where() const {
  std::string w = "node " + (node_path_.empty() ? std::string("(root)") : node_path_);
  if (!component_.empty()) w += ": component " + component_;
  if (!field_.empty()) w += ": field " + field_;
  return w;
}

Node* SceneContext::ResolveNode(Node* base, const std::string& path) const {
  if (!base) return nullptr;
  return path.empty() || path == "." ? base : base->Find(path);
}

Node* SceneContext::FindTemplate(const std::string& name) const {
  auto it = templates_.find(name);
  return it == templates_.end() ? nullptr : it->second;
}

std::shared_ptr<Sprite> SceneContext::LoadSprite(const std::string& name) {
  if (auto it = sprites_.find(name); it != sprites_.end()) return it->second;
  std::string package_error;
  // A sprite the package contains but cannot load is an error; it does not fall back to a built-in
  // one of that name.
  if (package_ && package_->Contains(name, AssetKind::Sprite)) {
    auto s = package_->LoadSprite(name);
    if (!s) throw SceneError(s.error());
    return sprites_[name] = s.value();
  }
  auto s = Resources::LoadSprite(name);
  if (!s) throw SceneError("sprite \"" + name + "\" is neither in the scene's package nor built in");
  return sprites_[name] = s.value();
}

std::shared_ptr<Texture> SceneContext::LoadTexture(const std::string& name) {
  auto sprite = LoadSprite(name);
  return sprite ? sprite->texture() : nullptr;
}

std::shared_ptr<AudioClip> SceneContext::LoadClip(const std::string& name) {
  if (auto it = clips_.find(name); it != clips_.end()) return it->second;
  if (package_ && package_->Contains(name, AssetKind::AudioClip)) {
    auto c = package_->LoadClip(name);
    if (!c) throw SceneError(c.error());
    return clips_[name] = c.value();
  }
  if (!Resources::Find(name, AssetKind::AudioClip))
    throw SceneError("clip \"" + name + "\" is neither in the scene's package nor built in");
  auto c = Resources::LoadClip(name);
  if (!c) throw SceneError(c.error());
  return clips_[name] = c.value();
}

// The place is taken now, because by the time RunDeferred runs it has moved on to later nodes.
void SceneContext::Defer(std::function<void()> resolve) { deferred_.push_back({where(), std::move(resolve)}); }

void SceneContext::RunDeferred() {
  for (auto& d : deferred_) {
    try {
      d.fn();
    } catch (const SceneError& e) {
      throw SceneError(d.where + ": " + e.what());
    }
  }
  deferred_.clear();
}

}  // namespace platform::scene
