// Paths as the Windows file functions take them: which names the system
// takes for devices (is_device_path), and the extended form of a path too
// long for the plain functions (long_path_form).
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

// Whether the system takes the name `path`, whose full path it made
// `full` (full_path_name), for a device rather than a file on a drive or a
// share: `full` is in the device namespace (\\.\ or \\?\ and no drive or
// UNC path after it: \\.\NUL, which the system makes of NUL or C:\d\nul.txt
// where it reserves those names, \\.\pipe\X, \\?\GLOBALROOT\Device\Null,
// \\.\C:), or is in a server's share "pipe", which holds its named pipes;
// or `path` is a console name that CreateFile itself knows (CONIN$,
// CONOUT$, CON). Nothing is read into the text: a \\?\ path on a drive is
// taken literally, and \\server\share\NUL is a file.
bool is_device_path(std::wstring_view path, std::wstring_view full);

// The plain form of the full path `full` of a file on a drive or a share:
// \\?\C:\... as C:\..., \\?\UNC\server\share\... as \\server\share\..., so
// that both spellings of one name compare alike; any other `full` as it is.
std::wstring plain_form(const std::wstring& full);

// Returns the full path the system makes of `path` (absolute, with "." and
// ".." folded away as the system folds them, before it looks at any disk),
// or an empty string when it makes none.
std::wstring full_path_name(const std::wstring& path);

// Returns the form of `path` to hand to the file functions. That is `path`
// itself when its full form is short enough, when it is a device path
// already (beginning \\?\ or \\.\ ), or when the system takes it for a
// device (is_device_path). Otherwise it is the full form (made absolute
// against the current folder by the system, with "." and ".." resolved and
// each "/" turned into a backslash) in the extended form.
std::wstring long_path_form(const std::wstring& path);

#endif  // DIRSPLIT_WINDOWS_LONG_PATH_H_
