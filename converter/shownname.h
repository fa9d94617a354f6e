// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <string>

// A file name (or any text from outside) as it goes into a message: unchanged when it holds
// nothing but printable characters, otherwise quoted the way the shell reads it back and ls
// shows it ('a'$'\n''b'), so that a name cannot print a line of its own or steer the terminal.
// Every message that names a path passes it through here.
std::string ShownName(const std::string& name);
