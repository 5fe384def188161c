/*
 * Builds POSIX errors whose description is looked up from the code.
 */
#include "Platform/Transport/TransportError.h"

#include "Base/ErrnoText.h"

namespace tarnwick {

TransportError TransportError::posix(int code) { return {Domain::posix, code, errnoText(code)}; }

}  // namespace tarnwick
