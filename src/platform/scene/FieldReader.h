#pragma once
// FieldReader: sets a component's field from its JSON value in a scene file, by the field's C++
// type. Numbers, strings, enums by name, vectors ([x, y]), colours ([r, g, b, a] in 0..1 or
// "#RRGGBB[AA]"), lists, described records, assets by name (sprites, clips, textures), references
// to nodes ("path/from/root" or {"template": "Name"}) and components ("path" or
// {"node": "path", "component": "Type"}), and event bindings
// ([{"target": "path", "component": "Type", "method": "Name", "arg": "text" | 12}]).

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "json/JsonData.h"
#include "platform/AudioClip.h"
#include "platform/Event.h"
#include "platform/Material.h"
#include "platform/Math.h"
#include "platform/Node.h"
#include "platform/Sprite.h"
#include "platform/scene/SceneContext.h"
#include "platform/scene/SceneError.h"

namespace platform::scene {

using JsonMapper_1_0::JsonData;

template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<Ref<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsEvent : std::false_type {};
template <class... A>
struct IsEvent<Event<A...>> : std::true_type {};

std::string JsonKind(const JsonData& v);
float ReadFloat(const JsonData& v);
Vec2 ReadVec2(const JsonData& v);
Vec3 ReadVec3(const JsonData& v);
Color ReadColor(const JsonData& v);
Rect ReadRect(const JsonData& v);
std::shared_ptr<Sprite> ReadSprite(const JsonData& v, SceneContext& ctx);
// A material field: a name from the scene's list, or a material of its own.
std::shared_ptr<Material> ReadMaterial(const JsonData& v, SceneContext& ctx);
// A material described in full: {"shader", "properties"} (and "name" in the scene's list).
std::shared_ptr<Material> MakeMaterial(const JsonData& v, SceneContext& ctx, const std::string& name);
// The node a reference names: a path string or {"template": name}.
Node* ResolveNodeRef(const JsonData& v, SceneContext& ctx, Node* base);
// A component reference: the node, and the type name when one was given.
Node* ResolveComponentRef(const JsonData& v, SceneContext& ctx, Node* base, std::string& type);
Component* FindComponentByType(Node& node, const std::string& type, SceneContext& ctx);
// A node's path as the scene file writes it (without the unnamed scene root).
std::string ShownPath(const Node& node);
// An event binding: the target component and a call that passes the bound argument.
struct BoundCall {
  Component* target;
  std::function<void(Component&)> call;
};
BoundCall ResolveBinding(const JsonData& binding, SceneContext& ctx, Node* base);

template <class T>
void ReadField(const JsonData& v, T& out, SceneContext& ctx);

template <class T>
void ReadField(const JsonData& v, T& out, SceneContext& ctx) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.IsBool()) throw SceneError("expected true or false, found " + JsonKind(v));
    out = v.BoolValue;
  } else if constexpr (std::is_enum_v<T>) {
    if (v.IsString()) {
      bool found = false;
      boost::mp11::mp_for_each<boost::describe::describe_enumerators<T>>([&](auto e) {
        if (*v.StringValue == e.name) out = e.value, found = true;
      });
      if (!found) throw SceneError("unknown value \"" + *v.StringValue + "\"");
    } else if (v.IsInteger()) {
      out = static_cast<T>(v.IntegerValue);
    } else {
      throw SceneError("expected a name, found " + JsonKind(v));
    }
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.IsInteger()) throw SceneError("expected an integer, found " + JsonKind(v));
    out = static_cast<T>(v.IntegerValue);
  } else if constexpr (std::is_floating_point_v<T>) {
    out = static_cast<T>(ReadFloat(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.IsString()) throw SceneError("expected a string, found " + JsonKind(v));
    out = *v.StringValue;
  } else if constexpr (std::is_same_v<T, Vec2>) {
    out = ReadVec2(v);
  } else if constexpr (std::is_same_v<T, Vec3>) {
    out = ReadVec3(v);
  } else if constexpr (std::is_same_v<T, Color>) {
    out = ReadColor(v);
  } else if constexpr (std::is_same_v<T, Rect>) {
    out = ReadRect(v);
  } else if constexpr (std::is_same_v<T, std::shared_ptr<Sprite>>) {
    if (v.IsNull()) return out.reset();
    out = ReadSprite(v, ctx);
  } else if constexpr (std::is_same_v<T, std::shared_ptr<Material>>) {
    if (v.IsNull()) return out.reset();
    out = ReadMaterial(v, ctx);
  } else if constexpr (std::is_same_v<T, std::shared_ptr<AudioClip>>) {
    if (v.IsNull()) return out.reset();
    if (!v.IsString()) throw SceneError("expected a clip name, found " + JsonKind(v));
    out = ctx.LoadClip(*v.StringValue);
  } else if constexpr (std::is_same_v<T, std::shared_ptr<Texture>>) {
    if (v.IsNull()) return out.reset();
    if (!v.IsString()) throw SceneError("expected a texture name, found " + JsonKind(v));
    out = ctx.LoadTexture(*v.StringValue);
  } else if constexpr (IsRef<T>::value) {
    using Target = std::remove_cv_t<std::remove_reference_t<decltype(*out.get())>>;
    if (v.IsNull()) return void(out = nullptr);
    JsonData value = v;
    Node* base = ctx.base();
    T* slot = &out;
    ctx.Defer([value, base, slot, &ctx] {
      if constexpr (std::is_same_v<Target, Node>) {
        *slot = ResolveNodeRef(value, ctx, base);
      } else {
        std::string type;
        Node* n = ResolveComponentRef(value, ctx, base, type);
        Target* found = nullptr;
        if (!type.empty()) {
          found = dynamic_cast<Target*>(FindComponentByType(*n, type, ctx));
          if (!found) throw SceneError("the component " + type + " on " + ShownPath(*n) + " is not of the field's type");
        } else {
          found = n->GetComponent<Target>();
          if (!found) throw SceneError("no component of the field's type on " + ShownPath(*n));
        }
        *slot = found;
      }
    });
  } else if constexpr (IsVector<T>::value) {
    if (!v.IsArray()) throw SceneError("expected a list, found " + JsonKind(v));
    out.clear();
    out.resize(v.ArrayValue.size());
    for (size_t i = 0; i < v.ArrayValue.size(); ++i) {
      try {
        ReadField(v.ArrayValue[i], out[i], ctx);
      } catch (const SceneError& e) {
        throw SceneError("item " + std::to_string(i) + ": " + e.what());
      }
    }
  } else if constexpr (IsEvent<T>::value) {
    if (!v.IsArray()) throw SceneError("expected a list of bindings, found " + JsonKind(v));
    Node* base = ctx.base();
    T* slot = &out;
    for (const JsonData& b : v.ArrayValue) {
      JsonData binding = b;
      ctx.Defer([binding, base, slot, &ctx] {
        BoundCall bound = ResolveBinding(binding, ctx, base);
        auto call = bound.call;
        slot->AddPersistentListener(Ref<Object>(bound.target), [call](Object& target, auto&&...) {
          if (auto* c = dynamic_cast<Component*>(&target)) call(*c);
        });
      });
    }
  } else if constexpr (boost::describe::has_describe_members<T>::value) {
    if (!v.IsObject()) throw SceneError("expected an object, found " + JsonKind(v));
    // Named, not bound: clang before 16 cannot capture structured bindings in a lambda.
    for (auto& entry : v.ObjectValue) {
      const auto& key = entry.first;
      auto& value = entry.second;
      bool found = false;
      boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_any_access |
                                                                        boost::describe::mod_inherited>>(
          [&](auto member) {
            if (found || key != member.name) return;
            found = true;
            try {
              ReadField(value, out.*member.pointer, ctx);
            } catch (const SceneError& e) {
              throw SceneError(key + ": " + e.what());
            }
          });
      if (!found) throw SceneError("unknown field \"" + key + "\"");
    }
  } else {
    static_assert(sizeof(T) == 0, "this field type cannot be read from a scene file");
  }
}

}  // namespace platform::scene
