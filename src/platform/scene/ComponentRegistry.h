#pragma once
// ComponentRegistry: the component types scene files may name. Each entry can make the
// component, find it on a node, set its fields by name (the members it describes with
// BOOST_DESCRIBE_CLASS, its described bases' members included) and call its bindable operations
// (described public member functions taking nothing, a string or an int) for event bindings.
//
//   ComponentRegistry::Instance().Register<RootScene>("RootScene");
//
// The platform's own controls are registered when the registry is first used.

#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/Component.h"
#include "platform/scene/FieldReader.h"

namespace platform::scene {

enum class ArgKind { None, String, Int };

struct BoundArg {
  std::string text;
  std::int64_t number = 0;
};

struct ComponentType {
  using FieldSetter = std::function<void(Component&, const JsonData&, SceneContext&)>;
  struct Method {
    ArgKind arg = ArgKind::None;
    std::function<void(Component&, const BoundArg&)> call;
  };
  std::string name;
  std::function<std::unique_ptr<Component>()> create;
  std::function<Component*(Node&)> find;
  std::map<std::string, FieldSetter> fields;
  std::map<std::string, Method> methods;
};

namespace detail {
template <class F>
struct MethodTraits;
template <class C, class R>
struct MethodTraits<R (C::*)()> {
  static constexpr ArgKind kind = ArgKind::None;
  static constexpr bool bindable = true;
};
template <class C, class R, class A>
struct MethodTraits<R (C::*)(A)> {
  using Arg = std::remove_cv_t<std::remove_reference_t<A>>;
  static constexpr bool bindable = std::is_same_v<Arg, std::string> || std::is_same_v<Arg, int>;
  static constexpr ArgKind kind = std::is_same_v<Arg, std::string> ? ArgKind::String : ArgKind::Int;
};
template <class F>
struct MethodTraits {
  static constexpr bool bindable = false;
  static constexpr ArgKind kind = ArgKind::None;
};
}  // namespace detail

class ComponentRegistry {
 public:
  static ComponentRegistry& Instance();

  template <class T>
  ComponentType& Register(const std::string& name) {
    ComponentType type;
    type.name = name;
    if constexpr (std::is_default_constructible_v<T>) type.create = [] { return std::make_unique<T>(); };
    type.find = [](Node& n) -> Component* { return n.GetComponent<T>(); };
    if constexpr (boost::describe::has_describe_members<T>::value) {
      using namespace boost::describe;
      boost::mp11::mp_for_each<describe_members<T, mod_any_access | mod_inherited>>([&](auto member) {
        type.fields[member.name] = [member](Component& c, const JsonData& v, SceneContext& ctx) {
          ReadField(v, static_cast<T&>(c).*member.pointer, ctx);
        };
      });
      boost::mp11::mp_for_each<describe_members<T, mod_public | mod_function | mod_inherited>>([&](auto member) {
        using Traits = detail::MethodTraits<std::remove_cv_t<decltype(member.pointer)>>;
        if constexpr (Traits::bindable) {
          ComponentType::Method m;
          m.arg = Traits::kind;
          m.call = [member](Component& c, const BoundArg& arg) {
            T& self = static_cast<T&>(c);
            if constexpr (Traits::kind == ArgKind::None) (self.*member.pointer)();
            else if constexpr (Traits::kind == ArgKind::String) (self.*member.pointer)(arg.text);
            else (self.*member.pointer)(static_cast<int>(arg.number));
          };
          type.methods[member.name] = std::move(m);
        }
      });
    }
    auto& slot = types_[name];
    slot = std::move(type);
    return slot;
  }

  const ComponentType* Find(const std::string& name) const;
  // The registered type of a component (the most derived match), or nullptr.
  const ComponentType* TypeOf(Component& component) const;

 private:
  ComponentRegistry();
  std::map<std::string, ComponentType> types_;
};

}  // namespace platform::scene
