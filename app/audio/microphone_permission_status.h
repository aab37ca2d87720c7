// Where the microphone stands for this application, as the Home page, the setup guide and the
// recording indicator show it. On this desktop it is authorized while the sound server lists an
// input source; restricted means there is none to turn on.
#pragma once

namespace orvel::audio {

enum class MicrophonePermissionStatus { notDetermined, authorized, denied, restricted };

}  // namespace orvel::audio
