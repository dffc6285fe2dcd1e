// The program entry point lives in the platform layer: it turns the command
// line into UTF-16 arguments and calls ToolMain, which each program defines.
//
// POSIX: argv bytes are decoded as UTF-8; every byte that is not part of a
// valid sequence becomes the lone surrogate U+DC00 + byte, which the path
// encoding of this layer maps back to the same byte, so any path the system
// accepts reaches the file functions unchanged. Windows: wmain.
#pragma once

#include <string>
#include <vector>

// arguments[0] is the program name.
int ToolMain(const std::vector<std::u16string>& arguments);
