// The program's one seam onto the platform: how arguments and paths reach
// the file functions, binary mode, file identity and the reason texts for
// errno. file_io_posix.cpp and file_io_windows.cpp implement the parts that
// differ.
//
// Paths are UTF-8 strings everywhere above this seam; on Windows they are
// turned into wide strings here, so that names outside the ANSI code page
// open. Nothing here prints or exits.
#ifndef DIRSPLIT_FILE_IO_H_
#define DIRSPLIT_FILE_IO_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The character type of the platform's command line: Windows passes wide
// strings to wmain, POSIX systems bytes to main.
#ifdef _WIN32
using native_char = wchar_t;
#else
using native_char = char;
#endif

// Returns the command-line arguments, program name first, as UTF-8.
std::vector<std::string> utf8_arguments(int argc, native_char** argv);

// Puts standard error in binary mode, so that the CR LF the program writes
// reaches it unchanged.
void prepare_standard_error();

struct open_result {
  std::FILE* stream;  // null on failure
  int saved_errno;    // set on failure
};

// Opens an existing file for reading raw bytes, unbuffered: the lookup reads
// in large blocks of its own.
open_result open_listing(const std::string& path);

// Creates `path` for writing raw bytes, truncating an existing file.
open_result create_list(const std::string& path);

// An output list and the first write failure seen on it.
struct output_list {
  std::FILE* stream = nullptr;
  int failure_errno = 0;  // 0 while every write has succeeded
};

// Hands `text` to the list's stream. On a short write, remembers the errno
// of the first failure (EIO where the system gave none) and returns false.
bool write_text(output_list& list, std::string_view text);

// Finishes the list: checks its error state, flushes, checks again, then
// closes. Returns 0 when every byte handed to the list reached the file,
// otherwise the errno of the first failure (EIO where none was given). The
// stream is closed and reset in either case.
int finish_list(output_list& list);

// What a path or an open stream is, for telling whether two names denote
// one file.
struct file_identity {
  bool exists = false;
  bool regular = false;
  std::uint64_t device = 0;  // with `file`, unique while the file exists
  std::uint64_t file = 0;
  std::string normalized_path;  // absolute and normalized; for absent files
};

// Identifies the file `path` names, or records its normalized absolute path
// when it does not exist (or cannot be examined).
file_identity identify_path(const std::string& path);

// Identifies the file behind an open stream.
file_identity identify_stream(std::FILE* stream);

// Returns true when `a` and `b` are one regular file: the same existing file,
// or one absent file named twice. Device files, pipes and the like are never
// "the same file", so /dev/null may serve as both outputs.
bool same_regular_file(const file_identity& a, const file_identity& b);

// Returns true when two normalized paths name the same place: byte for byte
// on POSIX systems, without regard to case on Windows.
bool same_path_text(const std::string& a, const std::string& b);

// Returns the reason text for a failed open: one text for each group of
// causes a user acts on alike (missing, refused, too many open), the
// platform's own text otherwise.
std::string open_failure_reason(int error);

// Returns the platform's text for `error`.
std::string system_reason(int error);

#endif  // DIRSPLIT_FILE_IO_H_
