/*
 * Hands the cursor's words and sides to makeBgraImage and returns its result unchanged.
 */
#include "RemoteCore/RemoteCursor.h"

#include "RemoteCore/PixelBuffer.h"

namespace tarnwick {

std::optional<ImageBuffer> RemoteCursor::image() const { return makeBgraImage(pixels, width, height, false); }

}  // namespace tarnwick
