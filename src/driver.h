// The driver: the whole run of `dirsplit listdata outlist1 outlist2` over
// a file system, with every message and every exit status of the program.
// The modules below it only return what happened.
#ifndef DIRSPLIT_DRIVER_H_
#define DIRSPLIT_DRIVER_H_

#include <string>
#include <vector>

#include "file_system.h"

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// Runs the conversion for `arguments` (program name first) with the files
// of `files`, writes its messages to their standard error, and returns the
// process exit status: 0 when every item was found and both lists were
// written completely and closed without error, 1 otherwise.
int run_converter(const std::vector<std::string>& arguments, file_system& files);

// Reports that memory ran out before a run could start, and returns the
// exit status of that failure.
int report_out_of_memory(file_system& files);

#endif  // DIRSPLIT_DRIVER_H_
