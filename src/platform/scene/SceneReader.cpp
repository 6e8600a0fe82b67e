/*
 * Turns scene text into a node tree under a given root. Read parses the JSON and then works in a
 * fixed order: materials, templates, nodes, and last the references that were put off until the
 * nodes exist. ReadNode calls itself for children and hands each component to ReadComponent, which
 * looks up the type and its field readers in the registry. All of them share one SceneContext,
 * which follows the place being read. Errors travel as SceneError up to Read, which turns them
 * into a failed Status.
 */
#include "platform/scene/SceneReader.h"

#include "json/JsonException.h"
#include "json/JsonMapper.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/scene/ComponentRegistry.h"
#include "platform/scene/SceneTemplates.h"

namespace platform::scene {
namespace {

using JsonMapper_1_0::JsonData;

void ReadNode(const JsonData& json, Node& node, SceneContext& ctx, const std::string& path);

// Expects one of the seven keys that ReadNode lets through; any other key would pass without
// effect. A new key has to be added in both places.
void ReadRectField(const std::string& key, const JsonData& value, Node& node) {
  RectTransform& r = node.rect();
  if (key == "anchorMin") r.anchorMin = ReadVec2(value);
  else if (key == "anchorMax") r.anchorMax = ReadVec2(value);
  else if (key == "pivot") r.pivot = ReadVec2(value);
  else if (key == "size") r.sizeDelta = ReadVec2(value);
  else if (key == "position") r.anchoredPosition = ReadVec2(value);
  else if (key == "rotation") node.SetLocalRotation(ReadFloat(value));
  else if (key == "scale") node.SetLocalScale(ReadVec3(value.IsArray() && value.ArrayValue.size() == 2
                                                           ? JsonData{value}
                                                           : value));
}

void ReadComponent(const JsonData& json, Node& node, SceneContext& ctx) {
  // The type is under "component": "type" is a field name of its own (Image.type).
  if (!json.IsObject()) throw SceneError("a component is an object with a \"component\" type name");
  auto type_it = json.ObjectValue.find("component");
  if (type_it == json.ObjectValue.end() || !type_it->second.IsString())
    throw SceneError("a component needs its type name under \"component\"");
  const std::string& type_name = *type_it->second.StringValue;
  ctx.SetComponent(type_name);
  const ComponentType* type = ctx.registry().Find(type_name);
  if (!type) throw SceneError("unknown component type \"" + type_name + "\"");
  if (!type->create) throw SceneError("component type \"" + type_name + "\" cannot be made from scene data");
  auto component = type->create();
  Component& c = *component;
  for (auto& [key, value] : json.ObjectValue) {
    if (key == "component") continue;
    if (key == "enabled") {
      if (!value.IsBool()) throw SceneError("enabled must be true or false");
      c.SetEnabled(value.BoolValue);
      continue;
    }
    // The field name is set before the reader runs because Defer copies the current place. A
    // reference that fails much later can then still name its node, component and field. When a
    // reader throws, the resets below are skipped, so Read finds the failing place still set.
    ctx.SetField(key);
    auto f = type->fields.find(key);
    if (f == type->fields.end()) throw SceneError("unknown field \"" + key + "\"");
    try {
      f->second(c, value, ctx);
    } catch (const SceneError& e) {
      throw SceneError("field " + key + ": " + e.what());
    }
    ctx.SetField("");
  }
  // Attached only after every field has been read, so a component with a bad field never reaches
  // the node. Deferred references may hold addresses of its fields; handing over the pointer does
  // not move the object, so they stay good.
  node.AttachComponent(std::move(component));
  ctx.SetComponent("");
}

// Handles the node's own keys first, then components, then children, whatever their order in the
// file. The keys skipped at the top of the loop are dealt with elsewhere: the name by the caller,
// the two lists below.
void ReadNode(const JsonData& json, Node& node, SceneContext& ctx, const std::string& path) {
  ctx.SetNode(path);
  if (!json.IsObject()) throw SceneError("a node is an object");
  for (auto& [key, value] : json.ObjectValue) {
    if (key == "name" || key == "children" || key == "components") continue;
    if (key == "active") {
      if (!value.IsBool()) throw SceneError("active must be true or false");
      node.SetActive(value.BoolValue);
    } else if (key == "anchorMin" || key == "anchorMax" || key == "pivot" || key == "size" ||
               key == "position" || key == "rotation" || key == "scale") {
      try {
        ReadRectField(key, value, node);
      } catch (const SceneError& e) {
        throw SceneError(key + ": " + e.what());
      }
    } else {
      throw SceneError("unknown node key \"" + key + "\"");
    }
  }
  if (auto it = json.ObjectValue.find("components"); it != json.ObjectValue.end()) {
    if (!it->second.IsArray()) throw SceneError("components must be a list");
    for (const JsonData& c : it->second.ArrayValue) ReadComponent(c, node, ctx);
  }
  if (auto it = json.ObjectValue.find("children"); it != json.ObjectValue.end()) {
    if (!it->second.IsArray()) throw SceneError("children must be a list");
    for (const JsonData& child : it->second.ArrayValue) {
      // A child without a string name becomes "Node", while top-level nodes must have one (see
      // NameOf). A child that is not an object also gets this far and is then refused by ReadNode.
      std::string name = "Node";
      if (child.IsObject())
        if (auto n = child.ObjectValue.find("name"); n != child.ObjectValue.end() && n->second.IsString())
          name = *n->second.StringValue;
      Node* c = node.AddChild(name);
      // The path is only used in messages: "Play" under "Menu" gives "Menu/Play".
      ReadNode(child, *c, ctx, path.empty() ? name : path + "/" + name);
    }
  }
  // The children moved the current place to their own paths, so it is set back to this node.
  ctx.SetNode(path);
}

std::string NameOf(const JsonData& json) {
  if (json.IsObject())
    if (auto n = json.ObjectValue.find("name"); n != json.ObjectValue.end() && n->second.IsString())
      return *n->second.StringValue;
  throw SceneError("a top-level node needs a \"name\"");
}

}  // namespace

// Nothing is rolled back on failure: the nodes and components added before the error stay under
// root. A null package means that assets come from the built-in resources alone.
Status SceneReader::Read(const std::string& text, const std::string& file, Node& root,
                         std::shared_ptr<Package> package) {
  SceneContext ctx(file, std::move(package), ComponentRegistry::Instance());
  try {
    JsonData json;
    try {
      json = JsonMapper_1_0::JsonMapper::ToObject<JsonData>(text);
    } catch (const JsonMapper_1_0::JsonException& e) {
      throw SceneError(std::string("not valid JSON: ") + e.what());
    }
    if (!json.IsObject()) throw SceneError("a scene file is a JSON object");
    for (auto& [key, value] : json.ObjectValue)
      if (key != "nodes" && key != "templates" && key != "materials") throw SceneError("unknown key \"" + key + "\"");
    // Materials before anything that names them.
    if (auto it = json.ObjectValue.find("materials"); it != json.ObjectValue.end()) {
      if (!it->second.IsArray()) throw SceneError("materials must be a list");
      for (const JsonData& m : it->second.ArrayValue) {
        auto name = m.IsObject() ? m.ObjectValue.find("name") : m.ObjectValue.end();
        if (!m.IsObject() || name == m.ObjectValue.end() || !name->second.IsString())
          throw SceneError("a material in the list needs a \"name\"");
        try {
          // When two materials have the same name, the later one replaces the earlier.
          ctx.AddMaterial(*name->second.StringValue, MakeMaterial(m, ctx, *name->second.StringValue));
        } catch (const SceneError& e) {
          throw SceneError("material " + *name->second.StringValue + ": " + e.what());
        }
      }
    }
    // Templates first, so scene references can name them; their paths start at their own root.
    if (auto it = json.ObjectValue.find("templates"); it != json.ObjectValue.end()) {
      if (!it->second.IsArray()) throw SceneError("templates must be a list");
      // The component on the root owns the template trees; the context keeps plain pointers that
      // are used only during this read.
      auto* store = root.AddComponent<SceneTemplates>();
      for (const JsonData& t : it->second.ArrayValue) {
        std::string name = NameOf(t);
        Node* node = store->Add(Node::Create(name));
        // A reference field captures the base when it is read, not when it is resolved. References
        // inside this template therefore still start at its root, although the base has changed
        // again by the time RunDeferred runs.
        ctx.SetBase(node);
        ctx.AddTemplate(name, node);
        ReadNode(t, *node, ctx, "template " + name);
      }
    }
    ctx.SetBase(&root);
    if (auto it = json.ObjectValue.find("nodes"); it != json.ObjectValue.end()) {
      if (!it->second.IsArray()) throw SceneError("nodes must be a list");
      for (const JsonData& n : it->second.ArrayValue) {
        std::string name = NameOf(n);
        ReadNode(n, *root.AddChild(name), ctx, name);
      }
    }
    // Must stay last: a reference may name a node that comes later in the file.
    ctx.RunDeferred();
  } catch (const SceneError& e) {
    std::string where = ctx.where();
    std::string message = e.what();
    // Deferred errors carry their own place already; file-level errors have none.
    if (message.rfind("node ", 0) == 0 || where == "node (root)")
      return Status::Fail("scene " + file + ": " + message);
    return Status::Fail("scene " + file + ": " + where + ": " + message);
  }
  return Ok();
}

Status SceneReader::ReadFile(const std::string& path, Node& root) {
  auto text = Resources::ReadFile(path);
  if (!text) return Status::Fail("scene " + path + ": " + text.error());
  return Read(text.value(), path, root);
}

// The package must not be null. It is also passed on to Read, so the scene's assets are looked up
// in it first.
Status SceneReader::ReadFromPackage(const std::shared_ptr<Package>& package, const std::string& name, Node& root) {
  auto text = package->LoadScene(name);
  if (!text) return Status::Fail(text.error());
  return Read(text.value(), package->path() + ":" + name, root, package);
}

// The file is read each time the callback runs, not here, so a missing or broken file shows up
// only when the scene is opened. An empty string reports success.
void SceneReader::RegisterFile(App& app, const std::string& scene_name, const std::string& path) {
  app.RegisterScene(scene_name, [path](Node& root) {
    Status s = ReadFile(path, root);
    return s ? std::string() : s.error();
  });
}

}  // namespace platform::scene
