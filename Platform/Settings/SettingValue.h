#pragma once
// One stored setting: a Boolean, an integer, a floating-point number, a text,
// raw data, or an array of these. The kinds stay distinct, so a reader can
// tell "not a Boolean" from "false" as the host's settings rules require.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick {

class SettingValue {
 public:
  enum class Kind { boolean, integer, real, text, data, array };
  using Data = std::vector<std::uint8_t>;
  using Array = std::vector<SettingValue>;

  SettingValue(bool v) : value_(v) {}
  SettingValue(std::int64_t v) : value_(v) {}
  SettingValue(int v) : value_(static_cast<std::int64_t>(v)) {}
  SettingValue(double v) : value_(v) {}
  SettingValue(std::string v) : value_(std::move(v)) {}
  SettingValue(const char* v) : value_(std::string(v)) {}
  SettingValue(Data v) : value_(std::move(v)) {}
  SettingValue(Array v) : value_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }

  // Each accessor returns nullptr when the value is of another kind.
  const bool* boolean() const { return std::get_if<bool>(&value_); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value_); }
  const double* real() const { return std::get_if<double>(&value_); }
  const std::string* text() const { return std::get_if<std::string>(&value_); }
  const Data* data() const { return std::get_if<Data>(&value_); }
  const Array* array() const { return std::get_if<Array>(&value_); }

  friend bool operator==(const SettingValue&, const SettingValue&) = default;

 private:
  // Order matches Kind.
  std::variant<bool, std::int64_t, double, std::string, Data, Array> value_;
};

}  // namespace tarnwick
