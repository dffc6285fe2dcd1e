// Whether a standard stream is a terminal (a console on Windows), for output
// meant for a person watching only: a progress line, say.
#pragma once

namespace morvanelib::platform {

bool StderrIsTerminal();

}  // namespace morvanelib::platform
