/*
 * Asks ICU for character breaks and turns them into byte offsets, which the count and the cut are
 * both built on. The offsets start at 0 and end at the text's size.
 */
#include "HostCore/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace tarnwick {

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries{0};
  if (text.empty()) return boundaries;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status) || !it) {
    // Without ICU data every byte counts as one character.
    if (ut) utext_close(ut);
    // Offsets 0 to size keep the callers working unchanged.
    for (std::size_t i = 1; i <= text.size(); ++i) boundaries.push_back(i);
    return boundaries;
  }
  it->setText(ut, status);
  it->first();
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) boundaries.push_back(std::size_t(b));
  utext_close(ut);
  if (boundaries.back() != text.size()) boundaries.push_back(text.size());
  return boundaries;
}

// There is one boundary more than characters; empty text has just the 0, giving 0.
std::size_t graphemeCount(std::string_view text) { return graphemeBoundaries(text).size() - 1; }

std::string_view prefixWithinBytes(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = 0;
  for (std::size_t b : graphemeBoundaries(text)) {
    if (b > maxBytes) break;
    cut = b;
  }
  // For "e" plus a two-byte combining accent and a limit of 2, the only boundary is 3, so the cut
  // falls after "e".
  if (cut == 0) {
    // One grapheme larger than the limit: cut between its code points.
    int32_t i = 0;
    while (i < static_cast<int32_t>(text.size())) {
      int32_t next = i;
      UChar32 c;
      // Moves next forward even over malformed bytes, so the loop ends.
      U8_NEXT(text.data(), next, static_cast<int32_t>(text.size()), c);
      (void)c;
      if (std::size_t(next) > maxBytes) break;
      i = next;
    }
    cut = std::size_t(i);
  }
  return text.substr(0, cut);
}

}  // namespace tarnwick
