// The platform the program runs on: its process start and its own files,
// as the file system (file_system.h) that the driver uses. posix/ and
// windows/ each implement it for their system.
#ifndef DIRSPLIT_SYSTEM_FILES_H_
#define DIRSPLIT_SYSTEM_FILES_H_

#include <string>
#include <vector>

#include "file_system.h"

// The character type of the platform's command line: Windows passes wide
// strings to wmain, POSIX systems bytes to main.
#ifdef _WIN32
using native_char = wchar_t;
#else
using native_char = char;
#endif

// Returns the command-line arguments, program name first, as the byte
// strings that the rest of the program passes back to the file system.
std::vector<std::string> program_arguments(int argc, native_char** argv);

// Prepares the process before anything is opened: a write to a pipe
// without a reader, or past the file size limit, fails with an error
// instead of ending the process with a signal; standard error takes bytes
// unchanged.
void prepare_process();

// The system's own files.
file_system& system_file_system();

#endif  // DIRSPLIT_SYSTEM_FILES_H_
