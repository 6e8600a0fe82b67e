/*
 * Turns JSON values from a scene file into the typed values that ReadField stores, and finds the
 * nodes, components and methods that references and bindings name. The value readers check the
 * JSON's shape before using it and throw SceneError; ReadField and MakeMaterial add the list
 * index, key or property name as the error passes through. ResolveNodeRef, ResolveComponentRef and
 * ResolveBinding run from functions that ReadField hands to SceneContext::Defer, since the nodes
 * they look for may not exist while fields are being set.
 */
#include "platform/scene/FieldReader.h"

#include <cstdlib>

#include "platform/scene/ComponentRegistry.h"

namespace platform::scene {

// The article is part of each text because callers append it straight after "found ".
std::string JsonKind(const JsonData& v) {
  switch (v.type) {
    case JsonData::Type::Null: return "null";
    case JsonData::Type::Bool: return "a boolean";
    case JsonData::Type::Integer: return "an integer";
    case JsonData::Type::Floating: return "a number";
    case JsonData::Type::String: return "a string";
    case JsonData::Type::Array: return "a list";
    case JsonData::Type::Object: return "an object";
  }
  return "a value";
}

// Float holds 24 significant bits, so whole numbers beyond 16777216 may be rounded.
float ReadFloat(const JsonData& v) {
  if (!v.IsNumber()) throw SceneError("expected a number, found " + JsonKind(v));
  return static_cast<float>(v.GetNumber());
}

// Both bounds are inclusive. Callers may index the first `min` elements unchecked and must test
// the size before reading a later one.
static std::vector<float> Numbers(const JsonData& v, size_t min, size_t max, const char* what) {
  if (!v.IsArray() || v.ArrayValue.size() < min || v.ArrayValue.size() > max)
    throw SceneError(std::string("expected ") + what + ", found " + JsonKind(v));
  std::vector<float> out;
  for (auto& x : v.ArrayValue) out.push_back(ReadFloat(x));
  return out;
}

Vec2 ReadVec2(const JsonData& v) {
  auto n = Numbers(v, 2, 2, "[x, y]");
  return {n[0], n[1]};
}

// Two numbers are enough: [3, 4] gives z = 0.
Vec3 ReadVec3(const JsonData& v) {
  auto n = Numbers(v, 2, 3, "[x, y, z]");
  return {n[0], n[1], n.size() > 2 ? n[2] : 0};
}

Rect ReadRect(const JsonData& v) {
  auto n = Numbers(v, 4, 4, "[x, y, width, height]");
  return {n[0], n[1], n[2], n[3]};
}

Color ReadColor(const JsonData& v) {
  if (v.IsString()) {
    const std::string& s = *v.StringValue;
    // The lengths count the '#', and the digit search starts at 1 to step over it. Checking every
    // digit here matters because strtol would quietly stop at a bad one.
    bool hex = (s.size() == 7 || s.size() == 9) && s[0] == '#' &&
               s.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
    if (!hex) throw SceneError("expected a colour \"#RRGGBB\" or \"#RRGGBBAA\", found \"" + s + "\"");
    // Each pair of digits is scaled from 0..255 to 0..1: "#FF8000" gives 255/255 = 1, 128/255 =
    // about 0.502 and 0, with alpha 1 because there is no fourth pair.
    auto byte = [&](size_t i) { return std::strtol(s.substr(i, 2).c_str(), nullptr, 16) / 255.0f; };
    return {byte(1), byte(3), byte(5), s.size() == 9 ? byte(7) : 1.0f};
  }
  auto n = Numbers(v, 3, 4, "[r, g, b, a]");
  return {n[0], n[1], n[2], n.size() > 3 ? n[3] : 1.0f};
}

// A string is loaded by name through the context; an object builds a new sprite on each read, with
// its texture's name as the sprite's name.
std::shared_ptr<Sprite> ReadSprite(const JsonData& v, SceneContext& ctx) {
  if (v.IsString()) return ctx.LoadSprite(*v.StringValue);
  if (!v.IsObject()) throw SceneError("expected a sprite name or {\"texture\", \"rect\", ...}, found " + JsonKind(v));
  auto tex = v.ObjectValue.find("texture");
  if (tex == v.ObjectValue.end() || !tex->second.IsString()) throw SceneError("a sprite needs its \"texture\" by name");
  // The texture is loaded before the other keys are read, because the default rect is the whole
  // texture and the bounds check needs its size.
  auto texture = ctx.LoadTexture(*tex->second.StringValue);
  Rect rect{0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())};
  Vec2 pivot{0.5f, 0.5f};
  float ppu = 100;
  for (auto& [key, value] : v.ObjectValue) {
    if (key == "texture") continue;
    else if (key == "rect") rect = ReadRect(value);
    else if (key == "pivot") pivot = ReadVec2(value);
    else if (key == "pixelsPerUnit") ppu = ReadFloat(value);
    else throw SceneError("sprite: unknown key \"" + key + "\"");
  }
  // The rect may touch the texture's far edge but not cross it: on a texture 64 wide, x = 32 with
  // width 32 passes (64 > 64 is false), while x = 33 fails.
  if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 || rect.x + rect.width > texture->width() ||
      rect.y + rect.height > texture->height())
    throw SceneError("sprite: the rect lies outside the " + std::to_string(texture->width()) + "x" +
                     std::to_string(texture->height()) + " texture");
  if (ppu <= 0) throw SceneError("sprite: pixelsPerUnit must be above 0");
  return Sprite::Create(texture, rect, pivot, ppu, *tex->second.StringValue);
}

// Starts from the default shader, so "shader" may be left out. The material's name comes from the
// parameter; a "name" key is accepted but not read here.
std::shared_ptr<Material> MakeMaterial(const JsonData& v, SceneContext& ctx, const std::string& name) {
  if (!v.IsObject()) throw SceneError("a material is {\"shader\", \"properties\"}, found " + JsonKind(v));
  auto m = std::make_shared<Material>(Material::kDefaultShader, name);
  for (auto& [key, value] : v.ObjectValue) {
    if (key == "name") continue;
    if (key == "shader") {
      if (!value.IsString()) throw SceneError("a shader is named by a string");
      m->SetShader(*value.StringValue);
    } else if (key == "properties") {
      if (!value.IsObject()) throw SceneError("properties is an object of names and values");
      for (auto& [prop, pv] : value.ObjectValue) {
        try {
          // The JSON kind picks the setter: 2 sets a float, [1, 1, 0, 1] or "#FFFF00" a colour,
          // and other strings load a texture. A string beginning with '#' is therefore never taken
          // as a texture name.
          if (pv.IsNumber()) m->SetFloat(prop, ReadFloat(pv));
          else if (pv.IsArray() || (pv.IsString() && !pv.StringValue->empty() && (*pv.StringValue)[0] == '#'))
            m->SetColor(prop, ReadColor(pv));
          else if (pv.IsString()) m->SetTexture(prop, ctx.LoadTexture(*pv.StringValue));
          else throw SceneError("expected a number, a colour or a texture name, found " + JsonKind(pv));
        } catch (const SceneError& e) {
          throw SceneError("property " + prop + ": " + e.what());
        }
      }
    } else {
      throw SceneError("material: unknown key \"" + key + "\"");
    }
  }
  return m;
}

// A name returns the scene's shared material, so a change made through one field shows in the
// others that name it. An object makes a separate, unnamed material for this field.
std::shared_ptr<Material> ReadMaterial(const JsonData& v, SceneContext& ctx) {
  if (v.IsString()) {
    auto m = ctx.FindMaterial(*v.StringValue);
    if (!m) throw SceneError("no material \"" + *v.StringValue + "\" in the scene's materials");
    return m;
  }
  return MakeMaterial(v, ctx, "");
}

// Failure always throws, so callers can dereference the result without a null check. A path is
// resolved from `base`; a template is looked up by name alone, and its object may hold no other
// key.
Node* ResolveNodeRef(const JsonData& v, SceneContext& ctx, Node* base) {
  if (v.IsString()) {
    Node* n = ctx.ResolveNode(base, *v.StringValue);
    if (!n) throw SceneError("no node \"" + *v.StringValue + "\"");
    return n;
  }
  if (v.IsObject() && v.ObjectValue.size() == 1 && v.ObjectValue.find("template") != v.ObjectValue.end()) {
    const JsonData& name = v.ObjectValue.at("template");
    if (!name.IsString()) throw SceneError("a template is named by a string");
    Node* t = ctx.FindTemplate(*name.StringValue);
    if (!t) throw SceneError("no template \"" + *name.StringValue + "\"");
    return t;
  }
  throw SceneError("expected a node path or {\"template\": name}, found " + JsonKind(v));
}

// `type` is written only when a component is named, so the caller passes it in empty and tests it
// afterwards. The "node" value may itself be a template reference, as in {"node": {"template":
// "Row"}, "component": "Text"}.
Node* ResolveComponentRef(const JsonData& v, SceneContext& ctx, Node* base, std::string& type) {
  if (v.IsObject()) {
    auto node = v.ObjectValue.find("node");
    auto comp = v.ObjectValue.find("component");
    if (node == v.ObjectValue.end() || v.ObjectValue.size() > 2)
      throw SceneError("expected {\"node\": path, \"component\": type}");
    if (comp != v.ObjectValue.end()) {
      if (!comp->second.IsString()) throw SceneError("a component is named by a string");
      type = *comp->second.StringValue;
    }
    return ResolveNodeRef(node->second, ctx, base);
  }
  return ResolveNodeRef(v, ctx, base);
}

// Drops one leading slash, so "/Menu/Title" is shown as "Menu/Title".
std::string ShownPath(const Node& node) {
  std::string p = node.Path();
  return !p.empty() && p[0] == '/' ? p.substr(1) : p;
}

// Throws rather than returning null. The result has the registered type, which need not be the
// type of the field being set, so ReadField still casts it and checks.
Component* FindComponentByType(Node& node, const std::string& type, SceneContext& ctx) {
  const ComponentType* t = ctx.registry().Find(type);
  if (!t) throw SceneError("unknown component type \"" + type + "\"");
  Component* c = t->find(node);
  if (!c) throw SceneError("no " + type + " on " + ShownPath(node));
  return c;
}

// Collects the keys first and resolves them afterwards, so their order in the file does not
// matter. Each lookup depends on the one before: node, component type, component on that node,
// then method.
BoundCall ResolveBinding(const JsonData& b, SceneContext& ctx, Node* base) {
  if (!b.IsObject()) throw SceneError("a binding is {\"target\", \"component\", \"method\", \"arg\"}");
  std::string target_path, type, method;
  // Points into `b`, so it is valid only during this call; the value is copied into `bound` below.
  const JsonData* arg = nullptr;
  // Named, not bound: clang before 16 cannot capture structured bindings in a lambda.
  for (auto& entry : b.ObjectValue) {
    const auto& key = entry.first;
    auto& value = entry.second;
    auto text = [&](std::string& out) {
      if (!value.IsString()) throw SceneError("binding: " + key + " must be a string");
      out = *value.StringValue;
    };
    if (key == "target") text(target_path);
    else if (key == "component") text(type);
    else if (key == "method") text(method);
    else if (key == "arg") arg = &value;
    else throw SceneError("binding: unknown key \"" + key + "\"");
  }
  if (type.empty() || method.empty()) throw SceneError("binding: needs a component and a method");
  Node* n = ctx.ResolveNode(base, target_path);
  if (!n) throw SceneError("binding: no node \"" + target_path + "\"");
  const ComponentType* t = ctx.registry().Find(type);
  if (!t) throw SceneError("binding: unknown component type \"" + type + "\"");
  Component* target = t->find(*n);
  if (!target) throw SceneError("binding: no " + type + " on " + ShownPath(*n));
  auto m = t->methods.find(method);
  if (m == t->methods.end()) throw SceneError("binding: " + type + " has no bindable operation \"" + method + "\"");
  BoundArg bound;
  ArgKind kind = m->second.arg;
  // A null argument counts as missing, even for a method that takes none. Otherwise the JSON kind
  // must match without conversion: "12" for an int method is refused as a string.
  if (arg && !arg->IsNull()) {
    if (kind == ArgKind::String && arg->IsString()) bound.text = *arg->StringValue;
    else if (kind == ArgKind::Int && arg->IsInteger()) bound.number = arg->IntegerValue;
    else if (kind == ArgKind::None) throw SceneError("binding: " + type + "." + method + " takes no argument");
    else
      throw SceneError("binding: " + type + "." + method + " takes " +
                       (kind == ArgKind::String ? "a string" : "an int") + ", found " + JsonKind(*arg));
  }
  // A missing argument is the empty text or 0, as an unset binding argument is.
  auto call = m->second.call;
  // The call and its argument are captured by copy, so the function outlives the JSON it was read
  // from. It must be given a component of type `t`, because the registry's wrapper does an
  // unchecked static_cast; `target` meets this, having come from t->find.
  return {target, [call, bound](Component& c) { call(c, bound); }};
}

}  // namespace platform::scene
