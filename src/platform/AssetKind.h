/*
 * Two lookups keyed by one enum: the file endings that belong to a kind, and a printable name for
 * it.
 */
#pragma once
// The kinds of asset a resource folder or a package can serve, and the file endings that
// belong to each.

#include <string_view>
#include <vector>

namespace platform {

enum class AssetKind { Text, Bytes, Sprite, AudioClip, Scene };

// The lists are function-local statics, built once, so the returned reference stays valid after
// the call. Endings overlap between kinds (.json is in both text and bytes), so an ending alone
// does not settle the kind.
inline const std::vector<std::string_view>& ExtensionsOf(AssetKind kind) {
  static const std::vector<std::string_view> text{".txt", ".json", ".bytes", ".csv", ".xml"};
  static const std::vector<std::string_view> bytes{".bytes", ".bin", ".txt", ".json"};
  static const std::vector<std::string_view> sprite{".png", ".jpg", ".jpeg"};
  static const std::vector<std::string_view> clip{".mp3", ".wav", ".ogg"};
  static const std::vector<std::string_view> scene{".scene.json", ".scene"};
  switch (kind) {
    case AssetKind::Text: return text;
    case AssetKind::Bytes: return bytes;
    case AssetKind::Sprite: return sprite;
    case AssetKind::AudioClip: return clip;
    case AssetKind::Scene: return scene;
  }
  // Reached only by a value outside the enumerators, which gets the text list.
  return text;
}

inline std::string_view AssetKindName(AssetKind kind) {
  switch (kind) {
    case AssetKind::Text: return "text";
    case AssetKind::Bytes: return "bytes";
    case AssetKind::Sprite: return "sprite";
    case AssetKind::AudioClip: return "audio clip";
    case AssetKind::Scene: return "scene";
  }
  return "asset";
}

}  // namespace platform
