#pragma once
// A set of bit flags over an unsigned raw value. Construction from a raw
// value keeps every bit, named or not; equality and hashing are the raw
// value's.
//
//   struct HostFeatures : OptionSet<HostFeatures, std::uint32_t> {
//     using OptionSet::OptionSet;
//     static const HostFeatures camera;
//   };
//   inline constexpr HostFeatures HostFeatures::camera{0x001};

#include <concepts>
#include <functional>
#include <initializer_list>

namespace tarnwick {

template <typename Derived, std::unsigned_integral Raw>
struct OptionSet {
  using RawValue = Raw;
  Raw rawValue{};

  constexpr OptionSet() = default;
  constexpr explicit OptionSet(Raw raw) : rawValue(raw) {}
  constexpr OptionSet(std::initializer_list<Derived> flags) {
    for (const auto& f : flags) rawValue = static_cast<Raw>(rawValue | f.rawValue);
  }

  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(Derived other) const { return (rawValue & other.rawValue) == other.rawValue; }
  constexpr bool isSubset(Derived of) const { return (rawValue & ~of.rawValue) == 0; }
  constexpr bool isDisjoint(Derived with) const { return (rawValue & with.rawValue) == 0; }

  constexpr Derived unionWith(Derived o) const { return Derived(static_cast<Raw>(rawValue | o.rawValue)); }
  constexpr Derived intersection(Derived o) const { return Derived(static_cast<Raw>(rawValue & o.rawValue)); }
  constexpr Derived subtracting(Derived o) const { return Derived(static_cast<Raw>(rawValue & ~o.rawValue)); }
  constexpr Derived symmetricDifference(Derived o) const { return Derived(static_cast<Raw>(rawValue ^ o.rawValue)); }

  constexpr void insert(Derived o) { rawValue = static_cast<Raw>(rawValue | o.rawValue); }
  constexpr void remove(Derived o) { rawValue = static_cast<Raw>(rawValue & ~o.rawValue); }

  friend constexpr Derived operator|(Derived a, Derived b) { return a.unionWith(b); }
  friend constexpr Derived operator&(Derived a, Derived b) { return a.intersection(b); }
  friend constexpr Derived operator-(Derived a, Derived b) { return a.subtracting(b); }
  friend constexpr Derived operator^(Derived a, Derived b) { return a.symmetricDifference(b); }
  friend constexpr bool operator==(const OptionSet& a, const OptionSet& b) { return a.rawValue == b.rawValue; }
};

template <typename T>
struct OptionSetHash {
  std::size_t operator()(const T& value) const noexcept { return std::hash<typename T::RawValue>{}(value.rawValue); }
};

}  // namespace tarnwick
