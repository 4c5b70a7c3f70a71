#pragma once

#include <string>

#include <pwd.h>

// This user's entry in the password database.
namespace tarn::plain {

// One field of the entry (pw_dir, pw_shell ...); empty when there is no entry or no such field.
std::string passwdField(char *passwd::*field);

// This user's home folder: the entry's, else $HOME, else "/".
std::string userHomeFolder();

} // namespace tarn::plain
