#pragma once
// Which sound server answers libpulse clients: PulseAudio itself, or
// PipeWire's PulseAudio service (its server name says "PipeWire"). Asked once
// at start-up, to choose how the audio server publishes its devices.

namespace tarnwick::audio {

enum class SoundServerKind { none, pulseAudio, pipeWire };

// Connects to the default sound server (or $PULSE_SERVER) and asks its name;
// none when it cannot be reached.
SoundServerKind soundServerKind();

}  // namespace tarnwick::audio
