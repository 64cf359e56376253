// Paths of any length for the Windows file functions.
//
// Without the machine's long-path policy, the plain file functions refuse a
// path whose full form is longer than MAX_PATH allows. The extended form
// (\\?\C:\... or \\?\UNC\server\share\...) has no such limit, but the
// system takes its names literally: it must already be absolute, with
// backslashes only and no "." or "..".
#ifndef DIRSPLIT_LONG_PATH_WINDOWS_H_
#define DIRSPLIT_LONG_PATH_WINDOWS_H_

#include <cstddef>
#include <string>

// The longest full path the plain file functions take: MAX_PATH less its
// terminating zero.
inline constexpr std::size_t kMaxPlainPathLength = 259;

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

#endif  // DIRSPLIT_LONG_PATH_WINDOWS_H_
