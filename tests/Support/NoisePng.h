#pragma once
// A valid PNG of noise for clipboard tests: large, incompressible and stored
// without compression, so a test can ask for an image of several chunks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick::testing {

namespace png_detail {

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

inline void appendChunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& body) {
  appendBigEndian(png, std::uint32_t(body.size()));
  std::vector<std::uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  png.insert(png.end(), typed.begin(), typed.end());
  appendBigEndian(png, crc32(typed.data(), typed.size()));
}

}  // namespace png_detail

// A valid RGB PNG of noise, stored without compression, so its size is
// about width x height x 3 bytes.
inline std::vector<std::uint8_t> noisePng(std::uint32_t width, std::uint32_t height) {
  using namespace png_detail;
  std::vector<std::uint8_t> raw;
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (std::uint32_t x = 0; x < width * 3; ++x) raw.push_back(std::uint8_t((seed = seed * 1103515245 + 12345) >> 16));
  }
  std::vector<std::uint8_t> zlib{0x78, 0x01};
  for (std::size_t offset = 0; offset < raw.size(); offset += 65535) {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
    zlib.push_back(offset + length == raw.size() ? 1 : 0);
    zlib.push_back(std::uint8_t(length));
    zlib.push_back(std::uint8_t(length >> 8));
    zlib.push_back(std::uint8_t(~length));
    zlib.push_back(std::uint8_t(~length >> 8));
    zlib.insert(zlib.end(), raw.begin() + long(offset), raw.begin() + long(offset + length));
  }
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) a = (a + byte) % 65521, b = (b + a) % 65521;
  appendBigEndian(zlib, (b << 16) | a);
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  appendBigEndian(header, width);
  appendBigEndian(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", zlib);
  appendChunk(png, "IEND", {});
  return png;
}

}  // namespace tarnwick::testing
