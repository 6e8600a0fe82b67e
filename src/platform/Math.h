/*
 * Plain arithmetic on small values that are copied freely and hold no shared state. Affine2D ties
 * the types together: TRS builds a node's matrix, the product chains matrices up through the
 * parents, Apply carries points outward and Inverse brings them back. Equality throughout is exact
 * float comparison, so results reached by different routes may differ by rounding.
 */
#pragma once
// Small value types shared by the framework: vectors, colours, rectangles and the 2D affine
// transform that places a node in its parent.

#include <cmath>

namespace platform {

struct Vec2 {
  float x = 0, y = 0;
  constexpr Vec2() = default;
  constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  constexpr Vec2 operator*(Vec2 o) const { return {x * o.x, y * o.y}; }
  constexpr bool operator==(const Vec2&) const = default;
  float Length() const { return std::sqrt(x * x + y * y); }
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
  constexpr Vec3() = default;
  constexpr Vec3(float x_, float y_, float z_ = 0) : x(x_), y(y_), z(z_) {}
  constexpr Vec3(Vec2 v) : x(v.x), y(v.y), z(0) {}
  constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr bool operator==(const Vec3&) const = default;
  constexpr Vec2 xy() const { return {x, y}; }
  float Length() const { return std::sqrt(x * x + y * y + z * z); }
};

struct Color {
  // A default colour is opaque white, not clear black.
  float r = 1, g = 1, b = 1, a = 1;
  constexpr bool operator==(const Color&) const = default;
  static constexpr Color White() { return {1, 1, 1, 1}; }
  static constexpr Color Black() { return {0, 0, 0, 1}; }
  static constexpr Color Clear() { return {0, 0, 0, 0}; }
};

// An axis-aligned rectangle: x, y of the lower-left corner (y up), width and height.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  constexpr bool operator==(const Rect&) const = default;
  constexpr bool Contains(Vec2 p) const {
    // All four edges count as inside, so a point on the border between two touching rectangles is
    // in both. A negative width or height contains nothing.
    return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height;
  }
  constexpr Vec2 center() const { return {x + width / 2, y + height / 2}; }
};

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;

// Row-major 2x3 affine matrix [a b tx; c d ty] mapping local points to the parent's space.
struct Affine2D {
  float a = 1, b = 0, tx = 0;
  float c = 0, d = 1, ty = 0;

  static Affine2D TRS(Vec2 translation, float rotation_degrees, Vec2 scale) {
    float r = rotation_degrees * kDegToRad;
    float cs = std::cos(r), sn = std::sin(r);
    // Scales first, then rotates counter-clockwise, then translates. With scale (2, 1), 90 degrees
    // and translation (5, 0), the point (1, 0) becomes (2, 0), then (0, 2), then (5, 2), up to
    // rounding.
    return {cs * scale.x, -sn * scale.y, translation.x, sn * scale.x, cs * scale.y, translation.y};
  }
  Affine2D operator*(const Affine2D& o) const {
    // The right operand acts first: (A * B).Apply(p) is A.Apply(B.Apply(p)), so the parent's
    // matrix goes on the left.
    return {a * o.a + b * o.c, a * o.b + b * o.d, a * o.tx + b * o.ty + tx,
            c * o.a + d * o.c, c * o.b + d * o.d, c * o.tx + d * o.ty + ty};
  }
  Vec2 Apply(Vec2 p) const { return {a * p.x + b * p.y + tx, c * p.x + d * p.y + ty}; }
  // Leaves out the translation: for directions and offsets, not positions.
  Vec2 ApplyVector(Vec2 v) const { return {a * v.x + b * v.y, c * v.x + d * v.y}; }
  float Determinant() const { return a * d - b * c; }
  Affine2D Inverse() const {
    float det = Determinant();
    // A zero scale on either axis cannot be undone. The identity is returned instead of
    // infinities, so a caller that must notice has to test Determinant itself.
    if (det == 0) return {};
    float ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    // The translation is undone through the inverted 2x2 part: for x' = 2x + 6, ia is 0.5 and the
    // new tx is -3, which takes 10 back to 2.
    return {ia, ib, -(ia * tx + ib * ty), ic, id, -(ic * tx + id * ty)};
  }
};

// t is not clamped: Lerp(0, 10, 1.5) gives 15.
inline float Lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace platform
