// Paths of any length for the Windows file functions.
//
// Without the machine's long-path policy, the plain file functions refuse a
// path whose full form is longer than MAX_PATH allows. The extended form
// (\\?\C:\... or \\?\UNC\server\share\...) has no such limit, but the
// system takes its names literally: it must already be absolute, with
// backslashes only and no "." or "..".
#ifndef DIRSPLIT_WINDOWS_LONG_PATH_H_
#define DIRSPLIT_WINDOWS_LONG_PATH_H_

#include <cstddef>
#include <string>
#include <string_view>

// The longest full path the plain file functions take: MAX_PATH less its
// terminating zero.
inline constexpr std::size_t kMaxPlainPathLength = 259;

// Whether `path` begins \\?\, \\.\ (with either slash) or \??\: a name
// the system takes as it is, or a device's.
bool has_device_prefix(std::wstring_view path);

// Whether the last name of `path` is one the system reserves for a device,
// in any folder and with any extension: NUL, CON, COM1, ...
bool names_a_device(std::wstring_view path);

// Returns the full path the system makes of `path` (absolute, with "." and
// ".." folded away as the system folds them, before it looks at any disk),
// or an empty string when it makes none.
std::wstring full_path_name(const std::wstring& path);

// Returns the form of `path` to hand to the file functions. That is `path`
// itself when its full form is short enough, when it is a device path
// already (beginning \\?\ or \\.\ ), or when it names a device (NUL, CON,
// COM1, ...). Otherwise it is the full form (made absolute against the
// current folder by the system, with "." and ".." resolved and each "/"
// turned into a backslash) in the extended form.
std::wstring long_path_form(const std::wstring& path);

#endif  // DIRSPLIT_WINDOWS_LONG_PATH_H_
