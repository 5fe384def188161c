/*
 * Converts between the two NAL unit framings and picks out parameter sets by the type in a unit's
 * header. Both split functions return views into the input, so the caller must keep those bytes
 * alive; lengthPrefixed() and parameterSets() return copies.
 */
#include "Platform/Video/Linux/NalUnits.h"

namespace tarnwick::nal {

std::vector<Unit> splitAnnexB(std::span<const std::uint8_t> s) {
  std::vector<Unit> units;
  const std::size_t n = s.size();
  std::size_t i = 0;
  // SIZE_MAX means no start code yet; bytes before the first one are skipped.
  std::size_t start = SIZE_MAX;
  while (i + 3 <= n) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (start != SIZE_MAX) {
        std::size_t end = i;
        while (end > start && s[end - 1] == 0) --end;  // trailing zeros belong to the next start code
        if (end > start) units.push_back(s.subspan(start, end - start));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  // No start code closes the last unit, so it runs to the end of the input; a start code with
  // nothing behind it adds no unit.
  if (start != SIZE_MAX && start < n) units.push_back(s.subspan(start));
  return units;
}

std::optional<std::vector<Unit>> splitLengthPrefixed(std::span<const std::uint8_t> s) {
  std::vector<Unit> units;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.size() - i < 4) return std::nullopt;
    const std::size_t length =
        std::size_t{s[i]} << 24 | std::size_t{s[i + 1]} << 16 | std::size_t{s[i + 2]} << 8 | s[i + 3];
    i += 4;
    // Compared with the bytes left, not by adding to i, so a huge length cannot overflow. A zero
    // length passes and gives an empty unit.
    if (length > s.size() - i) return std::nullopt;
    units.push_back(s.subspan(i, length));
    i += length;
  }
  return units;
}

std::vector<std::uint8_t> lengthPrefixed(std::span<const std::uint8_t> annexB) {
  const std::vector<Unit> units = splitAnnexB(annexB);
  std::size_t total = 0;
  for (Unit u : units) total += 4 + u.size();
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (Unit u : units) {
    const auto size = static_cast<std::uint32_t>(u.size());
    out.insert(out.end(),
               {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size)});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

bool isParameterSet(EncoderCodec codec, Unit unit) {
  if (unit.empty()) return false;
  if (codec == EncoderCodec::h264) {
    // The low five bits hold the type: 0x67 gives 7 (SPS), 0x65 gives 5 (a slice).
    const int type = unit[0] & 0x1F;
    return type == 7 || type == 8;
  }
  // HEVC keeps the type one bit higher: 0x40 gives 32, 0x44 gives 34.
  const int type = (unit[0] >> 1) & 0x3F;
  return type >= 32 && type <= 34;
}

std::vector<ByteBuffer> parameterSets(EncoderCodec codec, const std::vector<Unit>& units) {
  std::vector<ByteBuffer> sets;
  for (Unit u : units)
    if (isParameterSet(codec, u)) sets.push_back(ByteBuffer::copy(u));
  return sets;
}

}  // namespace tarnwick::nal
