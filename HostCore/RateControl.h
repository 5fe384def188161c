#pragma once
// The encoder's rate-control mode, stored by its raw text in the
// "rateControl" setting; its case name appears in log lines and in the
// encoder-capacity key.

#include <array>
#include <optional>
#include <string_view>

namespace tarnwick {

enum class RateControl { lowLatency, standard };

inline constexpr std::array<RateControl, 2> allRateControls{RateControl::lowLatency, RateControl::standard};

constexpr std::string_view rawValue(RateControl mode) {
  return mode == RateControl::lowLatency ? "lowLatency" : "standard";
}

// Exactly "lowLatency" or "standard"; any other text gives none.
constexpr std::optional<RateControl> rateControl(std::string_view raw) {
  for (RateControl mode : allRateControls)
    if (rawValue(mode) == raw) return mode;
  return std::nullopt;
}

}  // namespace tarnwick
