/*
 * Turns a C++ type into a TypeInfo on first use. TypeOf<T>() keeps one static TypeInfo, filled by
 * detail::Describe<T>(), which takes the first branch that fits the type; Base<T>() supplies the
 * common fields and the branch adds a pointer to a static description of the shape. The traits and
 * concepts make that choice at compile time, and lambdas without captures become the plain
 * function pointers through which callers work on void*. Descriptions refer to other types by
 * getter, not by reference, so a record may contain a collection of or a pointer to itself.
 */
#pragma once
// TypeOf<T>(): the run-time description of a C++ type, made once per type from its declaration.
//
// Records and enums are described with Boost.Describe, one line beside the declaration:
//   struct WordAttr { std::string zh; std::string en; int level = 0; };
//   BOOST_DESCRIBE_STRUCT(WordAttr, (), (zh, en, level))
//   enum class CardType { today, zhuti };
//   BOOST_DESCRIBE_ENUM(CardType, today, zhuti)
// Everything else is recognised by shape: bool, 16/32/64-bit signed integers, float, double,
// std::string, Bytes, JsonData, std::pair (key-value pair), Tuple<...>, std::array (fixed array),
// maps (OrderedMap, std::map, std::unordered_map), other collections with begin/end/size and
// push_back or insert (std::vector, std::list, std::deque, std::set ...), and std::any as the most
// general object type. std::optional, std::shared_ptr and std::unique_ptr around any of these make
// the declared type able to hold JSON null. A record whose members are all const is a request
// record: written, never read. A type that fits none of these does not compile.

#include <any>
#include <array>
#include <boost/describe.hpp>
#include <boost/mp11.hpp>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <utility>
#include <vector>

#include "json/JsonData.h"
#include "json/JsonException.h"
#include "json/OrderedMap.h"
#include "json/Tuple.h"
#include "json/TypeInfo.h"

namespace JsonMapper_1_0 {

using Bytes = std::vector<std::uint8_t>;

// Declared ahead because the helpers below take its address or call it for element types, while
// its definition needs Describe().
template <class T>
const TypeInfo& TypeOf();

namespace detail {

std::string Demangle(const char* mangled);

// Depends on T so that the static_assert in Describe() fires when its last branch is instantiated,
// not when the template is parsed.
template <class T>
constexpr bool kAlwaysFalse = false;

// --- nullable wrappers ---------------------------------------------------------------------
template <class T>
struct NullableTraits {
  static constexpr bool kIs = false;
};
// The functions take void* to match the pointers in NullableDescription; the caller must pass an
// object of exactly the wrapper type, not of the type inside.
template <class T>
struct NullableTraits<std::optional<T>> {
  static constexpr bool kIs = true;
  using Inner = T;
  static bool IsNull(const void* o) { return !static_cast<const std::optional<T>*>(o)->has_value(); }
  static void SetNull(void* o) { static_cast<std::optional<T>*>(o)->reset(); }
  static void* Emplace(void* o) {
    auto* opt = static_cast<std::optional<T>*>(o);
    // A value already present is kept, so filling it again changes it in place instead of starting
    // from a default.
    if (!opt->has_value()) opt->emplace();
    return &**opt;
  }
  static const void* Value(const void* o) {
    auto* opt = static_cast<const std::optional<T>*>(o);
    return opt->has_value() ? &**opt : nullptr;
  }
};
template <class T>
struct NullableTraits<std::shared_ptr<T>> {
  static constexpr bool kIs = true;
  using Inner = T;
  static bool IsNull(const void* o) { return !*static_cast<const std::shared_ptr<T>*>(o); }
  static void SetNull(void* o) { static_cast<std::shared_ptr<T>*>(o)->reset(); }
  static void* Emplace(void* o) {
    auto* ptr = static_cast<std::shared_ptr<T>*>(o);
    // An object already held is kept, so filling it is seen by other owners of the same pointer. A
    // new one needs T to be default constructible.
    if (!*ptr) *ptr = std::make_shared<T>();
    return ptr->get();
  }
  static const void* Value(const void* o) { return static_cast<const std::shared_ptr<T>*>(o)->get(); }
};
// Matches unique_ptr with the default deleter; one with a custom deleter is a different type and
// is not taken as nullable here.
template <class T>
struct NullableTraits<std::unique_ptr<T>> {
  static constexpr bool kIs = true;
  using Inner = T;
  static bool IsNull(const void* o) { return !*static_cast<const std::unique_ptr<T>*>(o); }
  static void SetNull(void* o) { static_cast<std::unique_ptr<T>*>(o)->reset(); }
  static void* Emplace(void* o) {
    auto* ptr = static_cast<std::unique_ptr<T>*>(o);
    if (!*ptr) *ptr = std::make_unique<T>();
    return ptr->get();
  }
  static const void* Value(const void* o) { return static_cast<const std::unique_ptr<T>*>(o)->get(); }
};

// --- shapes --------------------------------------------------------------------------------
template <class T>
struct PairTraits {
  static constexpr bool kIs = false;
};
template <class A, class B>
struct PairTraits<std::pair<A, B>> {
  static constexpr bool kIs = true;
  using First = A;
  using Second = B;
};

template <class T>
struct TupleTraits {
  static constexpr bool kIs = false;
};
template <class... A>
struct TupleTraits<Tuple<A...>> {
  static constexpr bool kIs = true;
  // The getters stand in field order, so index i here and index i in TupleField() mean the same
  // field.
  static std::vector<TypeGetter> ElementTypes() { return {&TypeOf<A>...}; }
};

template <class T>
struct ArrayTraits {
  static constexpr bool kIs = false;
};
template <class E, std::size_t N>
struct ArrayTraits<std::array<E, N>> {
  static constexpr bool kIs = true;
  using Element = E;
  static constexpr std::size_t kLength = N;
};

// std::map also meets CollectionLike through insert, so NameOf() and Describe() must test this
// concept first. A set fails it for want of mapped_type.
template <class T>
concept MapLike = requires(T& m, const typename T::key_type& k) {
  typename T::mapped_type;
  m.find(k);
  m.size();
  m.begin();
  m.end();
};

// Needs either emplace_back, as in vector, list and deque, or insert of one value, as in the sets;
// DescribeCollection() picks its way of adding by the same test. Bytes fits as well, which is why
// it is matched by exact type earlier.
template <class T>
concept CollectionLike = requires(T& c, const T& cc) {
  typename T::value_type;
  cc.size();
  cc.begin();
  cc.end();
} && (requires(T& c) { c.emplace_back(); } ||
      requires(T& c, typename T::value_type&& v) { c.insert(std::move(v)); });

// Goes by size rather than by type name, so long and long long both count as int64 where both have
// 8 bytes.
template <class T>
constexpr bool kIsSignedInteger = std::is_integral_v<T> && std::is_signed_v<T> &&
                                  !std::is_same_v<T, char> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

// --- names ---------------------------------------------------------------------------------
template <class T>
std::string NameOf() {
  // The exact types come before the shapes, as in Describe(): std::string and Bytes have to be
  // caught before the collection branch is tried. Names of composite types are built from the
  // names of their parts, which describes those parts too.
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (kIsSignedInteger<T>) return "int" + std::to_string(sizeof(T) * 8);
  else if constexpr (std::is_same_v<T, float>) return "float";
  else if constexpr (std::is_same_v<T, double>) return "double";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, Bytes>) return "bytes";
  else if constexpr (std::is_same_v<T, JsonData>) return "JsonMapper_1_0::JsonData";
  else if constexpr (std::is_same_v<T, std::any>) return "object";
  else if constexpr (PairTraits<T>::kIs)
    return "pair<" + TypeOf<typename PairTraits<T>::First>().name + "," +
           TypeOf<typename PairTraits<T>::Second>().name + ">";
  else if constexpr (TupleTraits<T>::kIs) {
    std::string name = "JsonMapper_1_0::Tuple<";
    bool first = true;
    // A tuple of int and std::string comes out as JsonMapper_1_0::Tuple<int32,string>.
    for (TypeGetter g : TupleTraits<T>::ElementTypes()) {
      name += (first ? "" : ",") + g().name;
      first = false;
    }
    return name + ">";
  } else if constexpr (ArrayTraits<T>::kIs)
    return TypeOf<typename ArrayTraits<T>::Element>().name + "[" +
           std::to_string(ArrayTraits<T>::kLength) + "]";
  else if constexpr (MapLike<T>) {
    std::string outer = Demangle(typeid(T).name());
    // Cutting at the first '<' drops the C++ arguments, including comparators and allocators; the
    // mapped names take their place, as in JsonMapper_1_0::OrderedMap<string,int32>.
    outer = outer.substr(0, outer.find('<'));
    return outer + "<" + TypeOf<typename T::key_type>().name + "," + TypeOf<typename T::mapped_type>().name + ">";
  } else if constexpr (CollectionLike<T>) {
    std::string outer = Demangle(typeid(T).name());
    outer = outer.substr(0, outer.find('<'));
    return outer + "<" + TypeOf<typename T::value_type>().name + ">";
  } else
    return Demangle(typeid(T).name());
}

template <class T>
TypeInfo Base(TypeKind kind) {
  // Value initialisation leaves the description pointers null; the branch that called Base() sets
  // those that apply.
  TypeInfo t{};
  // Each call draws a new id, so Base() should run once per type, from inside the static
  // initialisation in TypeOf().
  t.id = TypeInfo::NextId();
  t.name = NameOf<T>();
  t.kind = kind;
  t.size = sizeof(T);
  t.align = alignof(T);
  t.default_constructible = std::is_default_constructible_v<T>;
  // T() value-initialises, so a plain int starts at 0. The storage must have the size and
  // alignment given above, and destroy runs the destructor without freeing that storage.
  if constexpr (std::is_default_constructible_v<T>)
    t.construct = [](void* p) { ::new (p) T(); };
  else
    t.construct = nullptr;
  t.destroy = [](void* p) { static_cast<T*>(p)->~T(); };
  return t;
}

// Moves a finished entry into the map, or throws when the key is there; the entry already held
// keeps its value.
template <class M>
void AddEntry(M& map, typename M::key_type&& key, typename M::mapped_type&& value) {
  bool inserted;
  // OrderedMap offers TryEmplace, which hands back a default value to assign to, or null for a
  // known key. The standard maps take key and value together through try_emplace.
  if constexpr (requires { map.TryEmplace(std::move(key)); }) {
    auto* slot = map.TryEmplace(std::move(key));
    inserted = slot != nullptr;
    if (slot) *slot = std::move(value);
  } else {
    inserted = map.try_emplace(std::move(key), std::move(value)).second;
  }
  if (!inserted)
    throw JsonException(JsonErrorKind::DuplicateKey, "duplicate key: " + TypeOf<M>().name + " already holds it");
}

// Describes a map twice: as a collection of key-value pairs, which works for all key types, and as
// a map with direct access by string key. Both descriptions are function statics, so the pointers
// stored in the returned TypeInfo stay valid when it is copied.
template <class T>
TypeInfo DescribeMap() {
  using K = typename T::key_type;
  using V = typename T::mapped_type;
  using Entry = std::pair<K, V>;
  TypeInfo t = Base<T>(TypeKind::Collection);
  static const MapDescription map = [] {
    MapDescription d{};
    d.key_type = &TypeOf<K>;
    d.value_type = &TypeOf<V>;
    d.string_keys = std::is_same_v<K, std::string>;
    // For other key types both functions stay null, so string_keys must be checked before calling
    // them.
    if constexpr (std::is_same_v<K, std::string>) {
      d.add_string_key = [](void* m, const std::string& key, FillFunction fill, void* context) -> bool {
        auto& map = *static_cast<T*>(m);
        V* slot;
        if constexpr (requires { map.TryEmplace(key); }) {
          slot = map.TryEmplace(key);
        } else {
          auto [it, inserted] = map.try_emplace(key);
          slot = inserted ? &it->second : nullptr;
        }
        if (!slot) return false;
        // The value is filled where it lies in the map. fill must not add to this same map:
        // OrderedMap keeps its entries in a vector, and growth would move the slot.
        fill(context, slot);
        return true;
      };
      d.for_each_string_key = [](const void* m, VisitEntryFunction visit, void* context) {
        for (const auto& entry : *static_cast<const T*>(m)) visit(context, entry.first, &entry.second);
      };
    }
    return d;
  }();
  static const CollectionDescription collection = [] {
    CollectionDescription d{};
    d.element_type = &TypeOf<Entry>;
    d.is_fixed_array = false;
    // The key is unknown until fill has run, so the pair is built outside the map first. A
    // duplicate key throws from AddEntry() here, whereas add_string_key reports it by returning
    // false.
    d.add = [](void* m, FillFunction fill, void* context) {
      Entry entry{};
      fill(context, &entry);
      AddEntry(*static_cast<T*>(m), std::move(entry.first), std::move(entry.second));
    };
    d.count = [](const void* m) { return static_cast<const T*>(m)->size(); };
    d.for_each = [](const void* m, VisitFunction visit, void* context) {
      for (const auto& entry : *static_cast<const T*>(m)) {
        // OrderedMap stores pair<K, V>, the declared element type, and can pass its entries
        // directly. The standard maps store pair<const K, V>, a different type, so the visitor
        // gets a copy that lives just for the duration of the call.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(entry)>, Entry>) {
          visit(context, &entry);
        } else {
          Entry copy(entry.first, entry.second);
          visit(context, &copy);
        }
      }
    };
    return d;
  }();
  t.map = &map;
  t.collection = &collection;
  return t;
}

template <class T>
TypeInfo DescribeCollection() {
  using E = std::remove_cv_t<typename T::value_type>;
  // Its elements are packed bits reached through proxy objects, so there is no element address to
  // give to fill or visit.
  static_assert(!std::is_same_v<T, std::vector<bool>>, "std::vector<bool> has no addressable elements");
  TypeInfo t = Base<T>(TypeKind::Collection);
  static const CollectionDescription collection = [] {
    CollectionDescription d{};
    d.element_type = &TypeOf<E>;
    d.is_fixed_array = false;
    d.add = [](void* c, FillFunction fill, void* context) {
      auto& coll = *static_cast<T*>(c);
      // With emplace_back the new last element is filled in place. A set orders or hashes an
      // element by its value and does not let it change afterwards, so there the element is
      // completed before it is inserted.
      if constexpr (requires { coll.emplace_back(); }) {
        fill(context, &coll.emplace_back());
      } else {
        E element{};
        fill(context, &element);
        coll.insert(std::move(element));  // a set keeps one of equal elements
      }
    };
    d.count = [](const void* c) { return static_cast<std::size_t>(static_cast<const T*>(c)->size()); };
    d.for_each = [](const void* c, VisitFunction visit, void* context) {
      for (const auto& element : *static_cast<const T*>(c)) visit(context, &element);
    };
    return d;
  }();
  t.collection = &collection;
  return t;
}

// Maps the zero-based index to the one-based field names. The requires tests drop fields that a
// shorter tuple lacks: for a two-field tuple, index 1 gives field2 and index 2 falls through to
// null.
template <class T>
void* TupleField(T* t, std::size_t i) {
  switch (i) {
    case 0: return &t->field1;
    case 1: return &t->field2;
    case 2: if constexpr (requires { t->field3; }) return &t->field3; else break;
    case 3: if constexpr (requires { t->field4; }) return &t->field4; else break;
    case 4: if constexpr (requires { t->field5; }) return &t->field5; else break;
    case 5: if constexpr (requires { t->field6; }) return &t->field6; else break;
  }
  return nullptr;
}

// Lists the public data members that Boost.Describe knows, inherited ones included. A member's
// type is stored as a getter and not called here, so describing a record does not describe its
// members yet.
template <class T>
TypeInfo DescribeRecord() {
  TypeInfo t = Base<T>(TypeKind::Record);
  static const RecordDescription record = [] {
    RecordDescription d{};
    using Members = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;
    // The lambda runs once per member with a descriptor whose pointer is a compile-time constant.
    // That is why the accessors inside need no captures and can convert to plain function
    // pointers.
    boost::mp11::mp_for_each<Members>([&](auto member) {
      using D = decltype(member);
      using M = std::remove_reference_t<decltype(std::declval<T&>().*D::pointer)>;
      using V = std::remove_cv_t<M>;
      MemberDescription m{};
      m.name = D::name;
      // V has const removed because Describe() accepts plain types only; the const is recorded in
      // read_only instead.
      m.type = &TypeOf<V>;
      m.read_only = std::is_const_v<M>;
      // The address of a const member does not convert to void*, so the mutable accessor exists
      // for non-const members alone.
      if constexpr (!std::is_const_v<M>)
        m.get = [](void* r) -> void* { return &(static_cast<T*>(r)->*D::pointer); };
      else
        m.get = nullptr;
      m.get_const = [](const void* r) -> const void* { return &(static_cast<const T*>(r)->*D::pointer); };
      d.members.push_back(std::move(m));
    });
    // Starts true when there are members and stays true while all are const. A record without
    // members is therefore no request record, and one const member beside a mutable one gives
    // false.
    d.request_record = !d.members.empty();
    for (const auto& m : d.members) d.request_record = d.request_record && m.read_only;
    return d;
  }();
  t.record = &record;
  return t;
}

// The order of the branches is part of the meaning. Wrappers are peeled first, exact types come
// before the general shapes they would also fit, and maps come before collections. A new branch
// must stand ahead of any broader one that would catch its type.
template <class T>
TypeInfo Describe() {
  static_assert(std::is_same_v<T, std::remove_cvref_t<T>>, "describe the plain type");
  if constexpr (NullableTraits<T>::kIs) {
    using Inner = typename NullableTraits<T>::Inner;
    // With two layers, one JSON null could mean an empty outer wrapper or an empty inner one.
    static_assert(!NullableTraits<Inner>::kIs, "a nullable type inside a nullable type is not mapped");
    TypeInfo t = TypeOf<Inner>();
    // Id, size, alignment and construction belong to the wrapper, while kind and shape come from
    // the inner type. std::optional<int> thus has kind Int32 and the name int32, but the size of
    // the optional and an id of its own.
    TypeInfo own = Base<T>(t.kind);
    own.name = t.name;  // null is a state of the value, not another type in messages
    own.enumeration = t.enumeration;
    own.collection = t.collection;
    own.map = t.map;
    own.pair = t.pair;
    own.tuple = t.tuple;
    own.record = t.record;
    static const NullableDescription nullable{&NullableTraits<T>::IsNull, &NullableTraits<T>::SetNull,
                                              &NullableTraits<T>::Emplace, &NullableTraits<T>::Value};
    own.nullable = &nullable;
    return own;
  } else if constexpr (std::is_same_v<T, bool>) {
    return Base<T>(TypeKind::Bool);
  } else if constexpr (kIsSignedInteger<T>) {
    return Base<T>(sizeof(T) == 2 ? TypeKind::Int16 : sizeof(T) == 4 ? TypeKind::Int32 : TypeKind::Int64);
  } else if constexpr (std::is_same_v<T, float>) {
    return Base<T>(TypeKind::Float);
  } else if constexpr (std::is_same_v<T, double>) {
    return Base<T>(TypeKind::Double);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Base<T>(TypeKind::String);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return Base<T>(TypeKind::Bytes);
  } else if constexpr (std::is_same_v<T, JsonData>) {
    return Base<T>(TypeKind::JsonData);
  } else if constexpr (std::is_enum_v<T>) {
    // Without the description there would be no enumerator names to list, so the build stops here
    // with a clear message.
    static_assert(boost::describe::has_describe_enumerators<T>::value,
                  "describe the enum with BOOST_DESCRIBE_ENUM");
    TypeInfo t = Base<T>(TypeKind::Enum);
    static const EnumDescription enumeration = [] {
      EnumDescription d{};
      // Enumerators are stored with their names as declared and their values widened to 64 bits:
      // CardType { today, zhuti } gives today = 0 and zhuti = 1.
      boost::mp11::mp_for_each<boost::describe::describe_enumerators<T>>([&](auto e) {
        d.values.push_back({e.name, static_cast<std::int64_t>(e.value)});
      });
      d.get = [](const void* o) { return static_cast<std::int64_t>(*static_cast<const T*>(o)); };
      // A plain cast that does not look v up in values; a caller that accepts just the listed
      // enumerators has to compare first.
      d.set = [](void* o, std::int64_t v) { *static_cast<T*>(o) = static_cast<T>(v); };
      return d;
    }();
    t.enumeration = &enumeration;
    return t;
  } else if constexpr (std::is_same_v<T, std::any>) {
    // The most general object type: a record without members; an empty std::any is null.
    TypeInfo t = Base<T>(TypeKind::Record);
    static const RecordDescription record{{}, false};
    // Unlike the other wrappers, std::any does not reveal the type inside, so emplace and value
    // return the std::any object itself and not its content.
    static const NullableDescription nullable{
        [](const void* o) { return !static_cast<const std::any*>(o)->has_value(); },
        [](void* o) { static_cast<std::any*>(o)->reset(); },
        [](void* o) -> void* {
          auto* a = static_cast<std::any*>(o);
          // An empty std::any counts as null, so a std::monostate is put in to make it hold
          // something; existing content is left alone.
          if (!a->has_value()) a->emplace<std::monostate>();
          return a;
        },
        [](const void* o) -> const void* { return static_cast<const std::any*>(o)->has_value() ? o : nullptr; }};
    t.record = &record;
    t.nullable = &nullable;
    return t;
  } else if constexpr (PairTraits<T>::kIs) {
    using A = typename PairTraits<T>::First;
    using B = typename PairTraits<T>::Second;
    TypeInfo t = Base<T>(TypeKind::KeyValuePair);
    static const PairDescription pair{
        &TypeOf<A>, &TypeOf<B>, [](void* p) -> void* { return &static_cast<T*>(p)->first; },
        [](void* p) -> void* { return &static_cast<T*>(p)->second; },
        [](const void* p) -> const void* { return &static_cast<const T*>(p)->first; },
        [](const void* p) -> const void* { return &static_cast<const T*>(p)->second; },
        [](void* p, void* key, void* value) {
          // key and value must point to objects of exactly types A and B; both are left
          // moved-from.
          auto& pair = *static_cast<T*>(p);
          pair.first = std::move(*static_cast<A*>(key));
          pair.second = std::move(*static_cast<B*>(value));
        }};
    t.pair = &pair;
    return t;
  } else if constexpr (TupleTraits<T>::kIs) {
    TypeInfo t = Base<T>(TypeKind::Tuple);
    static const TupleDescription tuple{
        TupleTraits<T>::ElementTypes(),
        [](void* p, std::size_t i) -> void* { return TupleField(static_cast<T*>(p), i); },
        [](const void* p, std::size_t i) -> const void* {
          // The cast lets one TupleField() serve both accessors; the field is handed back as a
          // const pointer and is not changed here.
          return TupleField(const_cast<T*>(static_cast<const T*>(p)), i);
        }};
    t.tuple = &tuple;
    return t;
  } else if constexpr (ArrayTraits<T>::kIs) {
    using E = typename ArrayTraits<T>::Element;
    TypeInfo t = Base<T>(TypeKind::Collection);
    // A fixed array cannot grow, so add is null and elements are reached through at. Growable
    // collections are the other way round, with at null, so callers choose by is_fixed_array.
    static const CollectionDescription collection{
        &TypeOf<E>,
        true,
        ArrayTraits<T>::kLength,
        nullptr,
        [](void* c, std::size_t i) -> void* { return &(*static_cast<T*>(c))[i]; },
        [](const void*) { return ArrayTraits<T>::kLength; },
        [](const void* c, VisitFunction visit, void* context) {
          for (const auto& element : *static_cast<const T*>(c)) visit(context, &element);
        }};
    t.collection = &collection;
    return t;
  } else if constexpr (MapLike<T>) {
    return DescribeMap<T>();
  } else if constexpr (CollectionLike<T>) {
    return DescribeCollection<T>();
  } else if constexpr (boost::describe::has_describe_members<T>::value) {
    return DescribeRecord<T>();
  } else {
    static_assert(kAlwaysFalse<T>,
                  "JsonMapper: describe this type with BOOST_DESCRIBE_STRUCT or BOOST_DESCRIBE_ENUM, "
                  "or use a supported standard type");
  }
}

}  // namespace detail

template <class T>
const TypeInfo& TypeOf() {
  // Initialised once, on the first call, even when several threads arrive together. The reference
  // stays valid until program exit and the id stays the same, so both can identify the type.
  // Describing a wrapper or naming a container calls TypeOf() for the inner type during this
  // initialisation; coming back to the same T in that chain would be undefined, which the stored
  // getters avoid for records.
  static const TypeInfo info = detail::Describe<T>();
  return info;
}

}  // namespace JsonMapper_1_0
