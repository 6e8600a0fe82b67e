/*
 * Disposes the bound subscription when the component is disabled, then asks the app, if there is
 * one, to destroy the node.
 */
#include "scenes/DestroyOnDisable.h"

#include "platform/App.h"

platform::Node* DestroyOnDisable::Create(platform::Node* parent) {
  platform::Node* node = parent->AddChild("DestroyOnDisable");
  node->AddComponent<DestroyOnDisable>();
  return node;
}

void DestroyOnDisable::OnDisable() {
  bound.Dispose();
  if (platform::App* a = app()) a->Destroy(node());
}

void DestroyOnDisable::OnDestroy() { bound.Dispose(); }
