// host_password --data FOLDER --password TEXT: gives the host in that data folder an
// unattended-access password and prints its device ID.
#include <cstdio>
#include <string>
#include <string_view>

#include "host_settings.h"

int main(int argc, char** argv) {
  std::string data, password;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view option = argv[i];
    if (option == "--data") {
      data = argv[i + 1];
    } else if (option == "--password") {
      password = argv[i + 1];
    }
  }
  if (data.empty() || password.empty()) {
    std::fprintf(stderr, "usage: host_password --data FOLDER --password TEXT\n");
    return 1;
  }
  auto id = host_settings::write(data, {.password = password});
  if (!id) {
    std::fprintf(stderr, "host_password: %s\n", id.error().text.c_str());
    return 2;
  }
  std::printf("%s\n", id->c_str());
  return 0;
}
