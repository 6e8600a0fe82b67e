#pragma once
// SceneReader: builds a scene from a scene file — JSON, comments allowed:
//
//   {
//     "nodes": [ NODE, ... ],        // children of the scene root
//     "templates": [ NODE, ... ],    // not shown; copied by code through references
//     "materials": [ { "name": "Outline", "shader": "Sprites/Outline",
//                      "properties": { "_StrokeColor": [1, 1, 0, 1], "_StrokeWidth": 2 } } ]
//   }                                // fields naming a material share it
//   NODE: { "name": "Title", "active": true,
//           "anchorMin": [0.5, 0.5], "anchorMax": [0.5, 0.5], "pivot": [0.5, 0.5],
//           "size": [400, 80], "position": [0, 300], "rotation": 0, "scale": [1, 1],
//           "components": [ { "component": "Text", "text": "你好", "fontSize": 48 } ],
//           "children": [ NODE, ... ] }
//
// Component types and their fields come from the ComponentRegistry. References are paths from the
// scene root (from the template's root inside a template). Assets are looked up in the scene's
// package first, then among the built-in resources. Any unknown type or field, bad value or
// broken reference fails the whole scene with a message naming the file and the node path.

#include <memory>
#include <string>

#include "platform/App.h"
#include "platform/Node.h"
#include "platform/Package.h"
#include "platform/Result.h"

namespace platform::scene {

class SceneTemplates;

class SceneReader {
 public:
  // Fills `root` (a fresh scene root) from scene text; `file` names it in messages.
  static Status Read(const std::string& text, const std::string& file, Node& root,
                     std::shared_ptr<Package> package = nullptr);
  static Status ReadFile(const std::string& path, Node& root);
  static Status ReadFromPackage(const std::shared_ptr<Package>& package, const std::string& name, Node& root);
  // Makes the scene file openable by name with App::LoadSceneAsync.
  static void RegisterFile(App& app, const std::string& scene_name, const std::string& path);
};

}  // namespace platform::scene
