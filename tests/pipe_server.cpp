// pipe_server: serves Windows named pipes of one instance each, for the
// end-to-end cases of lists and listings that are pipes.
//
//   pipe_server keep LIST_PIPE OUT_FILE
//       takes one client on LIST_PIPE and copies what it writes, to its
//       end, into OUT_FILE.
//   pipe_server two LIST_PIPE OUT_FILE1 OUT_FILE2
//       serves LIST_PIPE as two instances, takes one client on each and
//       copies what each writes, to its end, into its file.
//   pipe_server gone LIST_PIPE LISTING_PIPE LISTING_FILE
//       takes one client on LISTING_PIPE, then one on LIST_PIPE, closes
//       LIST_PIPE at once and only then sends LISTING_FILE down
//       LISTING_PIPE: the client's list has no reader when it is written.
//   pipe_server disconnect LIST_PIPE LISTING_PIPE LISTING_FILE
//       as gone, but disconnects the list's client instead of closing its
//       end of the pipe.
//
// Pipe names are given without \\.\pipe\. Creates READY in the current
// folder once every pipe exists. Exit status 0 when all went as described.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

HANDLE make_pipe(const char* name, DWORD direction, DWORD instances = 1) {
  const std::string path = std::string("\\\\.\\pipe\\") + name;
  return CreateNamedPipeA(path.c_str(), direction, PIPE_TYPE_BYTE | PIPE_WAIT,
                          instances, 65536, 65536, 0, nullptr);
}

// Waits for a client. One that came, wrote and went before the wait began
// (ERROR_NO_DATA) has left its bytes in the pipe to be read.
bool connect(HANDLE pipe) {
  return ConnectNamedPipe(pipe, nullptr) != 0 || GetLastError() == ERROR_PIPE_CONNECTED ||
         GetLastError() == ERROR_NO_DATA;
}

bool copy(HANDLE from, HANDLE to) {
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (ReadFile(from, buffer, sizeof buffer, &got, nullptr) == 0) {
      return GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF;
    }
    if (got == 0) return true;
    DWORD put = 0;
    if (WriteFile(to, buffer, got, &put, nullptr) == 0 || put != got) return false;
  }
}

void ready() {
  const HANDLE marker = CreateFileA("READY", GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  CloseHandle(marker);
}

int keep(const char* list_name, const char* out_name) {
  const HANDLE list = make_pipe(list_name, PIPE_ACCESS_INBOUND);
  if (list == INVALID_HANDLE_VALUE) return 1;
  const HANDLE out = CreateFileA(out_name, GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1;
  ready();
  if (!connect(list) || !copy(list, out)) return 1;
  CloseHandle(out);
  CloseHandle(list);
  return 0;
}

int two(const char* list_name, const char* out_name1, const char* out_name2) {
  const HANDLE lists[] = {make_pipe(list_name, PIPE_ACCESS_INBOUND, 2),
                          make_pipe(list_name, PIPE_ACCESS_INBOUND, 2)};
  const HANDLE outs[] = {
      CreateFileA(out_name1, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr),
      CreateFileA(out_name2, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr)};
  for (const HANDLE handle : {lists[0], lists[1], outs[0], outs[1]}) {
    if (handle == INVALID_HANDLE_VALUE) return 1;
  }
  ready();
  // A client writes only once both lists are open: both are taken first.
  if (!connect(lists[0]) || !connect(lists[1])) return 1;
  for (int i = 0; i < 2; ++i) {
    if (!copy(lists[i], outs[i])) return 1;
    CloseHandle(outs[i]);
    CloseHandle(lists[i]);
  }
  return 0;
}

// Takes a client on the listing's pipe, then one on the list's, and cuts
// the list's off: by closing the server's end (`disconnect` false) or by
// disconnecting the client (true). Then sends the listing.
int cut_off(const char* list_name, const char* listing_name, const char* listing_file,
            bool disconnect) {
  const HANDLE listing = make_pipe(listing_name, PIPE_ACCESS_OUTBOUND);
  const HANDLE list = make_pipe(list_name, PIPE_ACCESS_INBOUND);
  const HANDLE bytes = CreateFileA(listing_file, GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  if (listing == INVALID_HANDLE_VALUE || list == INVALID_HANDLE_VALUE ||
      bytes == INVALID_HANDLE_VALUE) {
    return 1;
  }
  ready();
  if (!connect(listing) || !connect(list)) return 1;
  if (disconnect && DisconnectNamedPipe(list) == 0) return 1;
  CloseHandle(list);
  const bool sent = copy(bytes, listing);
  FlushFileBuffers(listing);
  CloseHandle(listing);
  return sent ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "keep" && argc == 4) return keep(argv[2], argv[3]);
  if (mode == "two" && argc == 5) return two(argv[2], argv[3], argv[4]);
  if ((mode == "gone" || mode == "disconnect") && argc == 5) {
    return cut_off(argv[2], argv[3], argv[4], mode == "disconnect");
  }
  (void)std::fputs(
      "usage: pipe_server keep LIST OUT | two LIST OUT1 OUT2 |"
      " gone|disconnect LIST LISTING FILE\n",
      stderr);
  return 2;
}
