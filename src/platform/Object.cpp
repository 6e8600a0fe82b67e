/*
 * Gives each object its own shared liveness flag, which outlives it so that a Ref can still read
 * it.
 */
#include "platform/Object.h"

namespace platform {

Object::Object() : liveness_(std::make_shared<Liveness>()) {}
Object::Object(const Object&) : liveness_(std::make_shared<Liveness>()) {}
Object& Object::operator=(const Object&) { return *this; }
Object::~Object() { liveness_->alive = false; }

}  // namespace platform
