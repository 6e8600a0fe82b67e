/*
 * Converts between JSON text and typed values by dispatching on a run-time type description. The
 * static ToObject and ToJson wrap the text in an array, take the lock and hand over to the shared
 * instance. There GetCustomMapper asks the registered judges by priority and caches the answer
 * under the type's id. The chosen function handles one value and passes nested values back through
 * `cont`, so a registered mapper applies inside containers and records too. The registry and its
 * caches are shared state, which is why conversions and registrations run under one recursive
 * lock.
 */
#include "json/JsonMapper.h"

#include <algorithm>
#include <limits>

#include "json/Base64.h"
#include "json/JsonDataBuilder.h"
#include "platform/Utf8.h"
#include "platform/Log.h"

namespace JsonMapper_1_0 {

using platform::Utf8;

// Null until Instance() first needs it, and null again if SetInstance is given nothing; reach it
// through Instance(), which fills the gap under the lock.
std::unique_ptr<JsonMapper> JsonMapper::_instance;

namespace {

// Being noreturn, it lets the readers below check a token and go on without an else branch. The
// message names the declared type, not the token that was found.
[[noreturn]] void FailParse(const TypeInfo& type) {
  throw JsonException(JsonErrorKind::Mapping, "failed to parse " + type.name);
}

// Every reading function ends by stepping past its value; running out of input there is a failure.
void Advance(JsonReader& reader, const TypeInfo& type) {
  // ToObject puts a closing bracket behind the caller's text, so even the last value of a complete
  // text has a token after it and passes this check.
  if (!reader.Read()) FailParse(type);
}

// A null token for a declared type: null where the type can hold it (std::optional<int> too),
// a failure otherwise.
void ReadNull(JsonReader& reader, const TypeInfo& type, void* out) {
  // The check comes first and SetNull last, so a type that cannot hold null, or input that ends
  // here, leaves the target as it was.
  if (!type.CanHoldNull()) FailParse(type);
  Advance(reader, type);
  type.SetNull(out);
}

// Container descriptions call back through a plain function pointer with one untyped argument, so
// what the element reader needs travels in this struct. It lives on the stack of the container
// reader and is valid only during that call.
struct FillContext {
  JsonReader* reader;
  const TypeInfo* type;
  const ToObjectCont* cont;
};

void FillElement(void* context, void* element) {
  // The cast is unchecked: this function must be passed together with a FillContext, just as
  // VisitElement and VisitEntry must be passed with a VisitContext.
  auto* c = static_cast<FillContext*>(context);
  (*c->cont)(*c->reader, *c->type, element);
}

struct VisitContext {
  JsonWriter* writer;
  const TypeInfo* type;
  const ToJsonCont* cont;
};

void VisitElement(void* context, const void* element) {
  auto* c = static_cast<VisitContext*>(context);
  (*c->cont)(*c->writer, element, *c->type);
}

void VisitEntry(void* context, const std::string& key, const void* value) {
  auto* c = static_cast<VisitContext*>(context);
  // The name must be followed by exactly one value. A value that is absent is therefore still
  // written, as null, by the writer it is dispatched to.
  c->writer->WritePropertyName(key);
  (*c->cont)(*c->writer, value, *c->type);
}

// --- basic types ----------------------------------------------------------------------------

void ReadBool(JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont&) {
  if (reader.Token() == JsonToken::Null) return ReadNull(reader, type, out);
  if (reader.Token() != JsonToken::Boolean) FailParse(type);
  // Copied out before Advance, because the next Read replaces the current token. Storing it only
  // afterwards means that input ending here leaves the target unchanged.
  bool value = reader.BoolValue();
  Advance(reader, type);
  *static_cast<bool*>(type.Emplace(out)) = value;
}

void WriteBool(JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont&) {
  // ValueOf gives null when the storage holds no value, so the same writer serves a plain type and
  // its nullable form.
  const void* v = type.ValueOf(obj);
  if (!v) return writer.WriteNull();
  writer.WriteBool(*static_cast<const bool*>(v));
}

template <class I>
I Narrow(std::int64_t value, const TypeInfo& type) {
  // The comparison is made in 64 bits, before the cast can lose anything. For a 16-bit target
  // 40000 exceeds 32767 and throws, where a bare cast would have stored -25536.
  if (value < std::numeric_limits<I>::min() || value > std::numeric_limits<I>::max())
    throw JsonException(JsonErrorKind::Conversion,
                        "value " + std::to_string(value) + " is out of range for " + type.name);
  return static_cast<I>(value);
}

void ReadInteger(JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont&) {
  if (reader.Token() == JsonToken::Null) return ReadNull(reader, type, out);
  // Both integer tokens are accepted whatever the width of the target, since the token reflects
  // the number and Narrow checks the range. A Double token is refused rather than rounded.
  if (reader.Token() != JsonToken::Int && reader.Token() != JsonToken::Long) FailParse(type);
  std::int64_t value = reader.LongValue();
  // Emplace runs before the range check, so after a Conversion error a nullable target may already
  // hold a value. Callers should not use the target of a read that threw.
  void* target = type.Emplace(out);
  switch (type.kind) {
    case TypeKind::Int16: *static_cast<std::int16_t*>(target) = Narrow<std::int16_t>(value, type); break;
    case TypeKind::Int32: *static_cast<std::int32_t*>(target) = Narrow<std::int32_t>(value, type); break;
    // The judge in RegisterBasicTypes admits three integer kinds, so the default branch is Int64
    // and needs no narrowing. A further kind added to the judge needs its own case here.
    default: *static_cast<std::int64_t*>(target) = value; break;
  }
  Advance(reader, type);
}

void WriteInteger(JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont&) {
  const void* v = type.ValueOf(obj);
  if (!v) return writer.WriteNull();
  switch (type.kind) {
    case TypeKind::Int16: return writer.WriteInteger(*static_cast<const std::int16_t*>(v));
    case TypeKind::Int32: return writer.WriteInteger(*static_cast<const std::int32_t*>(v));
    default: return writer.WriteInteger(*static_cast<const std::int64_t*>(v));
  }
}

void ReadEnum(JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont&) {
  if (reader.Token() == JsonToken::Null) return ReadNull(reader, type, out);
  if (reader.Token() != JsonToken::String) FailParse(type);
  // The name refers to the reader's current token, so it is compared before Advance. The match is
  // exact, including case, and a number token was already refused above.
  const std::string& name = reader.StringValue();
  for (const auto& value : type.enumeration->values) {
    if (value.name == name) {
      type.enumeration->set(type.Emplace(out), value.value);
      Advance(reader, type);
      return;
    }
  }
  FailParse(type);
}

void WriteEnum(JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont&) {
  const void* v = type.ValueOf(obj);
  if (!v) return writer.WriteNull();
  std::int64_t number = type.enumeration->get(v);
  // When two enumerators share a number, the first one described gives the name. A number without
  // an enumerator falls out of the loop and is written as null.
  for (const auto& value : type.enumeration->values)
    if (value.value == number) return writer.WriteString(value.name);
  writer.WriteNull();
}

void ReadFloating(JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont&) {
  if (reader.Token() == JsonToken::Null) return ReadNull(reader, type, out);
  JsonToken t = reader.Token();
  // Integer tokens are accepted as well, so the text 3 can fill a floating-point member;
  // DoubleValue is used for all three kinds of token.
  if (t != JsonToken::Int && t != JsonToken::Long && t != JsonToken::Double) FailParse(type);
  double value = reader.DoubleValue();
  void* target = type.Emplace(out);
  if (type.kind == TypeKind::Float)
    *static_cast<float*>(target) = static_cast<float>(value);
  else
    *static_cast<double*>(target) = value;
  Advance(reader, type);
}

void WriteFloating(JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont&) {
  const void* v = type.ValueOf(obj);
  if (!v) return writer.WriteNull();
  // The storage must be read with its real width before widening. The float nearest 0.1 reaches
  // the writer as about 0.100000001490116, because widening keeps the float's exact value.
  if (type.kind == TypeKind::Float)
    writer.WriteFloating(static_cast<double>(*static_cast<const float*>(v)));
  else
    writer.WriteFloating(*static_cast<const double*>(v));
}

void ReadString(JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont&) {
  if (reader.Token() == JsonToken::Null) return ReadNull(reader, type, out);
  if (reader.Token() != JsonToken::String) FailParse(type);
  *static_cast<std::string*>(type.Emplace(out)) = reader.StringValue();
  Advance(reader, type);
}

void WriteString(JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont&) {
  const void* v = type.ValueOf(obj);
  if (!v) return writer.WriteNull();
  writer.WriteString(*static_cast<const std::string*>(v));
}

// Byte sequences travel as "!" + text when they are UTF-8, as Base64 otherwise.
void ReadBytes(JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont&) {
  if (reader.Token() == JsonToken::Null) return ReadNull(reader, type, out);
  if (reader.Token() != JsonToken::String) FailParse(type);
  const std::string& text = reader.StringValue();
  Bytes bytes;
  // The Base64 alphabet has no "!", so the first character alone decides between the two forms.
  // "!Hi" gives the two bytes of "Hi"; the marker itself is not part of the data.
  if (!text.empty() && text[0] == '!') {
    bytes.assign(text.begin() + 1, text.end());
  } else {
    auto decoded = Base64::Decode(text);
    if (!decoded) FailParse(type);
    bytes = std::move(*decoded);
  }
  *static_cast<Bytes*>(type.Emplace(out)) = std::move(bytes);
  Advance(reader, type);
}

void WriteBytes(JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont&) {
  const void* v = type.ValueOf(obj);
  if (!v) return writer.WriteNull();
  const Bytes& bytes = *static_cast<const Bytes*>(v);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The bytes of "Hi" are valid UTF-8 and go out as "!Hi". The single byte 0xFF can never occur in
  // UTF-8 and goes out as "/w==".
  if (Utf8::IsValid(text)) {
    std::string marked = "!";
    marked += text;
    writer.WriteString(marked);
  } else {
    writer.WriteString(Base64::Encode(bytes));
  }
}

// --- JsonData --------------------------------------------------------------------------------

// The general form, for registries where a custom mapper reads JsonData, its list or its member
// map: every nested value goes through the dispatch.
void ReadJsonData(JsonReader& reader, const TypeInfo& type, JsonData& node, const ToObjectCont& cont) {
  switch (reader.Token()) {
    case JsonToken::Null:
      // Null replaces the whole node, which also drops any elements or members it held. The scalar
      // cases below set only the type and the one field that belongs to it.
      node = JsonData{};
      break;
    case JsonToken::Boolean:
      node.type = JsonData::Type::Bool;
      node.BoolValue = reader.BoolValue();
      break;
    case JsonToken::Int:
    case JsonToken::Long:
      node.type = JsonData::Type::Integer;
      node.IntegerValue = reader.LongValue();
      break;
    case JsonToken::Double:
      node.type = JsonData::Type::Floating;
      node.FloatingValue = reader.DoubleValue();
      break;
    case JsonToken::String:
      node.type = JsonData::Type::String;
      node.StringValue = reader.StringValue();
      break;
    case JsonToken::ArrayStart:
      node.type = JsonData::Type::Array;
      cont(reader, TypeOf<std::vector<JsonData>>(), &node.ArrayValue);
      // The list reader has already stepped past the closing bracket. Breaking to the Advance at
      // the end, as the scalars do, would swallow the token that follows; the same holds for
      // objects.
      return;
    case JsonToken::ObjectStart:
      node.type = JsonData::Type::Object;
      cont(reader, TypeOf<OrderedMap<std::string, JsonData>>(), &node.ObjectValue);
      return;
    default:
      // Reached by tokens that cannot start a value, such as a closing bracket or a property name.
      FailParse(type);
  }
  Advance(reader, type);
}

void WriteJsonData(JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont& cont) {
  const auto* node = static_cast<const JsonData*>(type.ValueOf(obj));
  if (!node) return writer.WriteNull();
  // Only the type tag decides what is written; the other fields are ignored. A node built by hand
  // with FloatingValue 2.5 but type Integer writes its IntegerValue, so set both together.
  switch (node->type) {
    case JsonData::Type::Null: return writer.WriteNull();
    case JsonData::Type::Bool: return writer.WriteBool(node->BoolValue);
    case JsonData::Type::Integer: return writer.WriteInteger(node->IntegerValue);
    case JsonData::Type::Floating: return writer.WriteFloating(node->FloatingValue);
    case JsonData::Type::String:
      // The text is optional, so a node tagged String without any text is written as null instead
      // of dereferencing an empty optional.
      if (!node->StringValue) return writer.WriteNull();
      return writer.WriteString(*node->StringValue);
    case JsonData::Type::Array: return cont(writer, &node->ArrayValue, TypeOf<std::vector<JsonData>>());
    case JsonData::Type::Object:
      return cont(writer, &node->ObjectValue, TypeOf<OrderedMap<std::string, JsonData>>());
  }
}

// --- tuples, pairs ---------------------------------------------------------------------------

void ReadTuple(JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont& cont) {
  if (reader.Token() == JsonToken::Null) return ReadNull(reader, type, out);
  if (reader.Token() != JsonToken::ArrayStart) FailParse(type);
  Advance(reader, type);
  void* tuple = type.Emplace(out);
  const auto& elements = type.tuple->element_types;
  // Elements are matched by position. For a tuple of two integers, [1] hands the closing bracket
  // to ReadInteger, which refuses it, and [1,2,3] stops at the check after the loop with the 3
  // still unread.
  for (std::size_t i = 0; i < elements.size(); ++i) cont(reader, elements[i](), type.tuple->field(tuple, i));
  if (reader.Token() != JsonToken::ArrayEnd) FailParse(type);
  Advance(reader, type);
}

void WriteTuple(JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont& cont) {
  const void* tuple = type.ValueOf(obj);
  if (!tuple) return writer.WriteNull();
  writer.WriteArrayStart();
  const auto& elements = type.tuple->element_types;
  for (std::size_t i = 0; i < elements.size(); ++i) cont(writer, type.tuple->field_const(tuple, i), elements[i]());
  writer.WriteArrayEnd();
}

void ReadPair(JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont& cont) {
  if (reader.Token() != JsonToken::ArrayStart) FailParse(type);
  Advance(reader, type);
  void* pair = type.Emplace(out);
  // The pair is an array of two values, first and then second, so the first need not be a string
  // as a JSON member name would have to be. WritePair keeps the same order.
  cont(reader, type.pair->first_type(), type.pair->first(pair));
  cont(reader, type.pair->second_type(), type.pair->second(pair));
  // Exactly two elements: a longer array would leave the reader inside it.
  if (reader.Token() != JsonToken::ArrayEnd) FailParse(type);
  Advance(reader, type);
}

void WritePair(JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont& cont) {
  const void* pair = type.ValueOf(obj);
  if (!pair) return writer.WriteNull();
  writer.WriteArrayStart();
  cont(writer, type.pair->first_const(pair), type.pair->first_type());
  cont(writer, type.pair->second_const(pair), type.pair->second_type());
  writer.WriteArrayEnd();
}

// --- records ---------------------------------------------------------------------------------

void ReadRecord(JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont& cont) {
  if (reader.Token() == JsonToken::Null) return ReadNull(reader, type, out);
  if (reader.Token() != JsonToken::ObjectStart) FailParse(type);
  Advance(reader, type);
  void* record = type.Emplace(out);
  const auto& members = type.record->members;
  // The text decides the order in which members are filled. A member it does not name is left as
  // Emplace provided it, and a name given twice is read twice into the same member, because
  // nothing records which ones were seen.
  for (;;) {
    JsonToken token = reader.Token();
    if (token == JsonToken::ObjectEnd) {
      Advance(reader, type);
      return;
    }
    if (token != JsonToken::PropertyName) FailParse(type);
    const std::string& name = reader.StringValue();
    const MemberDescription* found = nullptr;
    for (const auto& member : members) {
      // Read-only members are skipped in the search, so one that appears in the text takes the
      // path for unknown names: a warning, and its value is dropped. WriteRecord does write them,
      // so its own output can lead here.
      if (!member.read_only && member.name == name) {
        found = &member;
        break;
      }
    }
    if (found) {
      Advance(reader, type);
      cont(reader, found->type(), found->get(record));
    } else {
      // Logged before Advance, while the name still refers to the reader's current token.
      platform::Log::Warning("field \"" + name + "\" not found");
      Advance(reader, type);
      // The unknown value is read into a throwaway tree to bring the reader past it, however
      // deeply it is nested. It must still be well-formed, so an error inside an ignored member
      // fails the whole read.
      JsonData skipped;
      cont(reader, TypeOf<JsonData>(), &skipped);
    }
  }
}

void WriteRecord(JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont& cont) {
  const void* record = type.ValueOf(obj);
  if (!record) return writer.WriteNull();
  writer.WriteObjectStart();
  // Members go out in the order of the description, and one that holds nothing is still written,
  // as a name with null.
  for (const auto& member : type.record->members) {
    writer.WritePropertyName(member.name);
    cont(writer, member.get_const(record), member.type());
  }
  writer.WriteObjectEnd();
}

}  // namespace

// --- the mapper ------------------------------------------------------------------------------

JsonMapper::JsonMapper() {
  // The order matters twice. Ids are handed out in this sequence, and the constants in
  // TreeReadersAreBuiltIn are compared with them. Among equal priorities the lower id is asked
  // first, so the mapper that accepts everything has to come last. The steps must use the member
  // _RegisterCustomMapper: the static form calls Instance(), which is still empty while the shared
  // mapper is being constructed and would start another.
  RegisterBasicTypes();
  RegisterJsonData();
  RegisterTuples();
  RegisterBasicCollections();
  RegisterBasicStructures();
  RegisterAnonymousTypes();
  RegisterGeneralObject();
}

std::recursive_mutex& JsonMapper::Lock() {
  // Recursive, because the static functions hold it while calling Instance(), which takes it
  // again, and because a custom mapper may call ToObject or ToJson from inside a conversion on the
  // same thread. As a local static it is ready for callers that run during static initialisation.
  static std::recursive_mutex lock;
  return lock;
}

JsonMapper& JsonMapper::Instance() {
  std::lock_guard guard(Lock());
  if (!_instance) _instance = std::make_unique<JsonMapper>();
  return *_instance;
}

void JsonMapper::SetInstance(std::unique_ptr<JsonMapper> mapper) {
  std::lock_guard guard(Lock());
  // The previous mapper is destroyed together with its registrations. Passing null makes the next
  // Instance() build a fresh one with just the built-in mappers.
  _instance = std::move(mapper);
}

void JsonMapper::RegisterBasicTypes() {
  _RegisterCustomMapper([](const TypeInfo& t) { return t.kind == TypeKind::Bool; }, 0, WriteBool, ReadBool);
  _RegisterCustomMapper(
      [](const TypeInfo& t) {
        return t.kind == TypeKind::Int16 || t.kind == TypeKind::Int32 || t.kind == TypeKind::Int64;
      },
      0, WriteInteger, ReadInteger);
  // The judge also asks for the enumeration description, because ReadEnum and WriteEnum
  // dereference it without a check.
  _RegisterCustomMapper([](const TypeInfo& t) { return t.kind == TypeKind::Enum && t.enumeration; }, 0, WriteEnum,
                        ReadEnum);
  _RegisterCustomMapper([](const TypeInfo& t) { return t.kind == TypeKind::Float || t.kind == TypeKind::Double; },
                        0, WriteFloating, ReadFloating);
  _RegisterCustomMapper([](const TypeInfo& t) { return t.kind == TypeKind::String; }, 0, WriteString, ReadString);
  _RegisterCustomMapper([](const TypeInfo& t) { return t.kind == TypeKind::Bytes; }, 0, WriteBytes, ReadBytes);
}

void JsonMapper::RegisterJsonData() {
  _RegisterCustomMapper([](const TypeInfo& t) { return t.kind == TypeKind::JsonData; }, 0, WriteJsonData,
                        [this](JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont& cont) {
                          // Emplace comes before the choice of reader, since the choice depends on
                          // what the node already holds.
                          auto& node = *static_cast<JsonData*>(type.Emplace(out));
                          // A node that already holds elements or members is added to, member by
                          // member, as the list and map readers add; the builder makes new ones.
                          if (TreeReadersAreBuiltIn() && node.ArrayValue.empty() && node.ObjectValue.empty()) {
                            // The builder reads the entire tree below this node without coming
                            // back to the dispatch, so the test above is made once per tree and
                            // not for each nested node.
                            JsonDataBuilder builder;
                            builder.Read(reader, type, node);
                            return;
                          }
                          ReadJsonData(reader, type, node, cont);
                        });
}

bool JsonMapper::TreeReadersAreBuiltIn() {
  // Ids are never handed out twice, so a replaced built-in mapper cannot pass for the original.
  const CustomMapper* node = GetCustomMapper(TypeOf<JsonData>());
  // After the first lookup these are answered from the mapper cache, so the test is cheap. If a
  // custom mapper with a higher priority takes over one of the three types, its id differs and
  // ReadJsonData is used, which dispatches the nested values to it.
  const CustomMapper* list = GetCustomMapper(TypeOf<std::vector<JsonData>>());
  const CustomMapper* map = GetCustomMapper(TypeOf<OrderedMap<std::string, JsonData>>());
  return node && node->_id == kJsonDataMapperId && list && list->_id == kCollectionMapperId && map &&
         map->_id == kStringKeyMapMapperId;
}

void JsonMapper::RegisterTuples() {
  _RegisterCustomMapper(
      [](const TypeInfo& t) {
        // The only built-in with priority 1, so tuples are judged before the other built-ins. A
        // tuple of one element or of seven is declined here and passes on to the judges with
        // priority 0.
        return t.kind == TypeKind::Tuple && t.tuple && t.tuple->element_types.size() >= 2 &&
               t.tuple->element_types.size() <= 6;
      },
      1, WriteTuple, ReadTuple);
}

void JsonMapper::RegisterBasicCollections() {
  // Maps with string keys: JSON objects.
  _RegisterCustomMapper(
      [this](const TypeInfo& t) {
        // Registered before the collections, so a type that has both descriptions becomes an
        // object. A map with other keys is declined here and can only become an array, if it has a
        // collection description.
        if (!t.map || !t.map->string_keys) return false;
        // The judge has a side effect: it notes the value type for ElementType. The note depends
        // on the type alone, so it stays right when registrations change and the mapper cache is
        // cleared.
        RememberElementType(t, t.map->value_type());
        return true;
      },
      0,
      [this](JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont& cont) {
        const void* map = type.ValueOf(obj);
        if (!map) return writer.WriteNull();
        // The element type is looked up once for the whole container, not for every entry.
        VisitContext context{&writer, &ElementType(type), &cont};
        writer.WriteObjectStart();
        type.map->for_each_string_key(map, VisitEntry, &context);
        writer.WriteObjectEnd();
      },
      [this](JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont& cont) {
        if (reader.Token() == JsonToken::Null) return ReadNull(reader, type, out);
        if (reader.Token() != JsonToken::ObjectStart) FailParse(type);
        Advance(reader, type);
        void* map = type.Emplace(out);
        FillContext context{&reader, &ElementType(type), &cont};
        for (;;) {
          JsonToken token = reader.Token();
          if (token == JsonToken::ObjectEnd) {
            Advance(reader, type);
            return;
          }
          if (token != JsonToken::PropertyName) FailParse(type);
          // A copy, unlike in ReadRecord: the reader moves on to the value before the key is
          // stored, and the error message below still needs it.
          std::string key = reader.StringValue();
          Advance(reader, type);
          // The map reads the value through FillElement and returns false if the key is already
          // there. For {"a":1,"a":2} the second "a" throws, so a repeated key is an error rather
          // than an overwrite.
          if (!type.map->add_string_key(map, key, FillElement, &context))
            throw JsonException(JsonErrorKind::DuplicateKey,
                                "duplicate key \"" + key + "\" for " + type.name);
        }
      });
  // Collections: JSON arrays.
  _RegisterCustomMapper(
      [this](const TypeInfo& t) {
        if (!t.collection) return false;
        RememberElementType(t, t.collection->element_type());
        return true;
      },
      0,
      [this](JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont& cont) {
        const void* collection = type.ValueOf(obj);
        if (!collection) return writer.WriteNull();
        VisitContext context{&writer, &ElementType(type), &cont};
        writer.WriteArrayStart();
        type.collection->for_each(collection, VisitElement, &context);
        writer.WriteArrayEnd();
      },
      [this](JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont& cont) {
        if (reader.Token() == JsonToken::Null) return ReadNull(reader, type, out);
        if (reader.Token() != JsonToken::ArrayStart) FailParse(type);
        Advance(reader, type);
        void* collection = type.Emplace(out);
        const TypeInfo& element = ElementType(type);
        const CollectionDescription& d = *type.collection;
        if (d.is_fixed_array) {
          // The length is part of the type: the array must have exactly that many elements.
          std::size_t n = 0;
          while (reader.Token() != JsonToken::ArrayEnd) {
            // This check has to come before at(). With a length of 3, the fourth element arrives
            // when n is 3 and fails here instead of being stored past the end; [1,2] leaves the
            // loop with n at 2 and fails below.
            if (n >= d.fixed_length) FailParse(type);
            cont(reader, element, d.at(collection, n++));
          }
          if (n != d.fixed_length) FailParse(type);
        } else {
          // Growing collections take each element through FillElement, so elements are added to
          // what the collection holds after Emplace. Nothing here clears it first.
          FillContext context{&reader, &element, &cont};
          while (reader.Token() != JsonToken::ArrayEnd) d.add(collection, FillElement, &context);
        }
        Advance(reader, type);
      });
}

void JsonMapper::RegisterBasicStructures() {
  _RegisterCustomMapper([](const TypeInfo& t) { return t.kind == TypeKind::KeyValuePair && t.pair; }, 0, WritePair,
                        ReadPair);
}

void JsonMapper::RegisterAnonymousTypes() {
  // It must precede RegisterGeneralObject: the priorities are equal, and the general mapper would
  // accept request records too and read them member by member.
  _RegisterCustomMapper(
      [](const TypeInfo& t) { return t.record && t.record->request_record; }, 0,
      [](JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont& cont) {
        WriteRecord(writer, obj, type, cont);
      },
      // Request records are only ever written: reading one yields null and consumes nothing.
      [](JsonReader&, const TypeInfo& type, void* out, const ToObjectCont&) {
        if (type.CanHoldNull()) type.SetNull(out);
      });
}

void JsonMapper::RegisterGeneralObject() {
  // Accepts every type, so with this mapper registered GetCustomMapper always finds one. A custom
  // mapper added later with priority 0 has a higher id and is never asked; it needs a priority of
  // at least 1, or 2 to come before the tuples.
  _RegisterCustomMapper([](const TypeInfo&) { return true; }, 0,
                        [](JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont& cont) {
                          if (!type.record) {
                            // Only described records have members to write.
                            if (type.ValueOf(obj) == nullptr) return writer.WriteNull();
                            writer.WriteObjectStart();
                            writer.WriteObjectEnd();
                            return;
                          }
                          WriteRecord(writer, obj, type, cont);
                        },
                        [](JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont& cont) {
                          // Reading is stricter than writing: without a record description there
                          // is nowhere to put members, so the read fails, even for a null token.
                          if (!type.record) FailParse(type);
                          ReadRecord(reader, type, out, cont);
                        });
}

void JsonMapper::RememberElementType(const TypeInfo& type, const TypeInfo& element) {
  // Type ids index the vector directly: an id of 12 with 10 slots grows it to 13, the new ones
  // null. The address is stored, so a type description must outlive the mapper.
  if (_elem_type_cache.size() <= type.id) _elem_type_cache.resize(type.id + 1, nullptr);
  _elem_type_cache[type.id] = &element;
}

const TypeInfo& JsonMapper::ElementType(const TypeInfo& type) const {
  // The judge filled the cache when it accepted the type; a custom mapper's reader may reach here
  // for a type it never judged, so fall back to the description.
  if (type.id < _elem_type_cache.size() && _elem_type_cache[type.id]) return *_elem_type_cache[type.id];
  if (type.map && type.map->string_keys) return type.map->value_type();
  // Both descriptions are used unchecked from here on, so call this only for a type that is a
  // string-keyed map or a collection.
  return type.collection->element_type();
}

CustomMapper* JsonMapper::GetCustomMapper(const TypeInfo& type) {
  // The result stays valid while mappers are added or sorted, since the registry holds them by
  // pointer; it ends when that mapper is unregistered.
  if (type.id < _mapper_cache.size() && _mapper_cache[type.id]) return _mapper_cache[type.id];
  if (_mappers_dirty) {
    // Sorting waits for the first lookup that misses the cache, so the constructor's 13
    // registrations cost one sort. Higher priorities come first, then lower ids: ids 0, 1, 2 with
    // priorities 0, 1, 0 are asked in the order 1, 0, 2.
    std::stable_sort(_mappers.begin(), _mappers.end(), [](const auto& a, const auto& b) {
      if (a->_priority != b->_priority) return a->_priority > b->_priority;
      return a->_id < b->_id;
    });
    _mappers_dirty = false;
  }
  for (const auto& mapper : _mappers) {
    // The first judge to accept wins and later ones are not asked. A judge must not register or
    // unregister mappers, because that would change the list this loop is walking.
    if (mapper->_type_judge(type)) {
      if (_mapper_cache.size() <= type.id) _mapper_cache.resize(type.id + 1, nullptr);
      _mapper_cache[type.id] = mapper.get();
      return mapper.get();
    }
  }
  // A miss is not cached, so the judges are all asked again the next time.
  return nullptr;
}

const JsonMapper::Creator& JsonMapper::GetCreator(const TypeInfo& type) {
  if (_creator_cache.size() <= type.id) _creator_cache.resize(type.id + 1);
  auto& slot = _creator_cache[type.id];
  if (!slot) {
    if (!type.construct)
      throw JsonException(JsonErrorKind::Unsupported, "no default instance can be made of " + type.name);
    // Each creator has its own allocation, so a reference returned earlier survives when a higher
    // type id makes the vector grow.
    slot = std::make_unique<Creator>(type.construct);
  }
  return *slot;
}

JsonMapper::KeyValueCreator JsonMapper::GetKeyValueCreator(const TypeInfo& type) {
  // Checked here because the next line dereferences the pair description.
  if (!type.pair) throw JsonException(JsonErrorKind::Unsupported, type.name + " is not a key-value pair");
  return type.pair->assign;
}

int JsonMapper::_RegisterCustomMapper(TypeJudge judge, int priority, CustomTypeToJson to_json,
                                      CustomTypeToObject to_object) {
  // The counter only goes up: after unregistering id 13 the next mapper does not get 13 again, so
  // an old id cannot remove somebody else's mapper.
  int id = _mapper_id++;
  _mappers.push_back(std::make_unique<CustomMapper>(
      CustomMapper{id, std::move(judge), priority, std::move(to_json), std::move(to_object)}));
  _mappers_dirty = true;
  // The whole cache goes, because the new mapper may outrank the one remembered for any type that
  // was already looked up.
  _mapper_cache.clear();
  return id;
}

bool JsonMapper::_UnregisterCustomMapper(int id) {
  auto it = std::find_if(_mappers.begin(), _mappers.end(), [id](const auto& m) { return m->_id == id; });
  if (it == _mappers.end()) return false;
  _mappers.erase(it);
  // The cache holds plain pointers, and some may point to the mapper just erased. No new sort is
  // needed, since removing an entry keeps the rest in order.
  _mapper_cache.clear();
  return true;
}

int JsonMapper::RegisterCustomMapper(TypeJudge judge, int priority, CustomTypeToJson to_json,
                                     CustomTypeToObject to_object) {
  std::lock_guard guard(Lock());
  // The lock is held across both calls, so the instance cannot be replaced between fetching it and
  // changing it. The registration belongs to that instance and is lost when SetInstance puts in
  // another.
  return Instance()._RegisterCustomMapper(std::move(judge), priority, std::move(to_json), std::move(to_object));
}

bool JsonMapper::UnregisterCustomMapper(int id) {
  std::lock_guard guard(Lock());
  // Built-in mappers are not protected: their ids are accepted like any other. An unknown id
  // changes nothing and returns false.
  return Instance()._UnregisterCustomMapper(id);
}

void JsonMapper::_ToObject(JsonReader& reader, const TypeInfo& type, void* out) {
  CustomMapper* mapper = GetCustomMapper(type);
  if (mapper) {
    mapper->_to_object(reader, type, out, ToObjectCont(*this));
    return;
  }
  // Only reached when no judge accepts the type, which requires the general mapper to have been
  // unregistered. Null can still be handled then, since it needs no knowledge of the type beyond
  // whether it can hold null.
  if (reader.Token() == JsonToken::Null) {
    if (!reader.Read()) throw JsonException(JsonErrorKind::Mapping, "fail to parse null");
    if (!type.CanHoldNull()) FailParse(type);
    type.SetNull(out);
    return;
  }
  throw JsonException(JsonErrorKind::Unsupported, "ToObject: unsupported type " + type.name);
}

void JsonMapper::_ToJson(JsonWriter& writer, const void* obj, const TypeInfo& type) {
  CustomMapper* mapper = GetCustomMapper(type);
  if (!mapper) {
    // Mirrors _ToObject: without a mapper an absent value can still be written as null, and
    // anything else is an error.
    if (type.ValueOf(obj) == nullptr) return writer.WriteNull();
    throw JsonException(JsonErrorKind::Unsupported, "ToJson: unsupported type " + type.name);
  }
  mapper->_to_json(writer, obj, type, ToJsonCont(*this));
}

void JsonMapper::ToObject(std::string_view json, const TypeInfo& type, void* out) {
  // Wrapping the text in an array guarantees a token after every complete value. The line break
  // keeps a trailing // comment from swallowing the closing bracket.
  std::string wrapped;
  // Three more characters than the text: the opening bracket, the line break and the closing
  // bracket.
  wrapped.reserve(json.size() + 3);
  wrapped.push_back('[');
  wrapped.append(json);
  wrapped.append("\n]");
  JsonReader reader(wrapped, 1);
  // The first Read lands on the added opening bracket, the second on the first token of the
  // caller's value, where the reading functions expect to start. For empty text that token is the
  // added closing bracket, which ReadInteger, for example, refuses.
  reader.Read();
  if (!reader.Read()) FailParse(type);
  // Held for the whole conversion: lookups fill the caches as they go, and a SetInstance on
  // another thread would otherwise destroy the mapper in use.
  std::lock_guard guard(Lock());
  Instance()._ToObject(reader, type, out);
}

BoxedValue JsonMapper::ToObject(std::string_view json, const TypeInfo& type) {
  BoxedValue value(type);
  // If this throws, the box is released on the way out and the caller gets no half-filled value.
  ToObject(json, type, value.get());
  return value;
}

std::string JsonMapper::ToJson(const void* obj, const TypeInfo& type) {
  JsonWriter writer;
  writer.WriteArrayStart();
  {
    std::lock_guard guard(Lock());
    Instance()._ToJson(writer, obj, type);
  }
  writer.WriteArrayEnd();
  std::string text = writer.TakeText();
  // Takes off the brackets of the surrounding array: for the value 5 the text is "[5]", 3
  // characters long, and substr(1, 1) leaves "5".
  return text.substr(1, text.size() - 2);
}

}  // namespace JsonMapper_1_0
