#pragma once
// Generic tuple records of 2 to 6 elements, written and read as JSON arrays of their fields.

namespace JsonMapper_1_0 {

template <class... T>
struct Tuple;

template <class T1, class T2>
struct Tuple<T1, T2> {
  T1 field1{};
  T2 field2{};
};

template <class T1, class T2, class T3>
struct Tuple<T1, T2, T3> {
  T1 field1{};
  T2 field2{};
  T3 field3{};
};

template <class T1, class T2, class T3, class T4>
struct Tuple<T1, T2, T3, T4> {
  T1 field1{};
  T2 field2{};
  T3 field3{};
  T4 field4{};
};

template <class T1, class T2, class T3, class T4, class T5>
struct Tuple<T1, T2, T3, T4, T5> {
  T1 field1{};
  T2 field2{};
  T3 field3{};
  T4 field4{};
  T5 field5{};
};

template <class T1, class T2, class T3, class T4, class T5, class T6>
struct Tuple<T1, T2, T3, T4, T5, T6> {
  T1 field1{};
  T2 field2{};
  T3 field3{};
  T4 field4{};
  T5 field5{};
  T6 field6{};
};

}  // namespace JsonMapper_1_0
