/*
 * Connects as a short-lived libpulse client, asks for the server's information and sorts the
 * answer by the server name. It drives a plain main loop on the calling thread, so the call blocks
 * until the server answers or the connection fails, and callbacks run only inside
 * pa_mainloop_iterate.
 */
#include "Platform/Audio/Linux/SoundServerKind.h"

#include <pulse/pulseaudio.h>

#include <string>

namespace tarnwick::audio {

SoundServerKind soundServerKind() {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return SoundServerKind::none;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Tarnwick audio server");
  // Can live on the stack because the loop is iterated only within this function.
  struct Answer {
    bool done = false;
    SoundServerKind kind = SoundServerKind::none;
  } answer;
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    // Connecting fails at once when nothing listens, so this loop ends.
    while (pa_context_get_state(context) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
      if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
    if (pa_context_get_state(context) == PA_CONTEXT_READY) {
      pa_operation* operation = pa_context_get_server_info(
          context,
          [](pa_context*, const pa_server_info* info, void* data) {
            auto& a = *static_cast<Answer*>(data);
            a.done = true;
            if (!info) return;
            // Searched for rather than compared, as PipeWire's service gives a longer name,
            // "PulseAudio (on PipeWire ...)". A missing name counts as pulseAudio.
            const std::string name = info->server_name ? info->server_name : "";
            a.kind =
                name.find("PipeWire") != std::string::npos ? SoundServerKind::pipeWire : SoundServerKind::pulseAudio;
          },
          &answer);
      // The operation's state is checked too: if the connection drops, it is cancelled and done
      // stays false.
      while (operation && !answer.done && pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
      if (operation) pa_operation_unref(operation);
    }
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  return answer.kind;
}

}  // namespace tarnwick::audio
