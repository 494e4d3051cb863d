// Stands in for the host application: sends each line of a request script
// (a file, or standard input) through the library and prints each reply.
//
//   tolvane_example_host [requests.jsonl]
//
// Empty lines and lines starting with '#' are skipped.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/tolvane_platform.h"

int main(int argc, char** argv) {
  std::ifstream file;
  if (argc > 1) {
    file.open(argv[1], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot open %s\n", argv[1]);
      return 2;
    }
  }
  std::istream& in = argc > 1 ? static_cast<std::istream&>(file) : std::cin;

  std::printf("protocol version %u\n", tolvane_native_protocol_version());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::printf("> %s\n", line.c_str());
    char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    std::printf("< %s\n", reply != nullptr ? reply : "(no reply)");
    tolvane_native_string_free(reply);
  }
  return 0;
}
