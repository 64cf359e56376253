// dirsplit: writes the two slot lists of the built-in wanted items found in
// a directory listing.
//
//   dirsplit listdata outlist1 outlist2
//
// The entry point: the process prepared, then the run driven over the
// system's own files (driver.h says what a run does).
#include <new>
#include <string>
#include <vector>

#include "driver.h"
#include "system_files.h"

#ifdef _WIN32
// Built with -municode: the wide command line carries every file name.
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  prepare_process();
  file_system& files = system_file_system();
  std::vector<std::string> arguments;
  try {
    arguments = program_arguments(argc, argv);
  } catch (const std::bad_alloc&) {
    return report_out_of_memory(files);
  }
  return run_converter(arguments, files);
}
