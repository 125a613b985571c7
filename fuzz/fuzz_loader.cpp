// Whole module files, any bytes, beside the digest of the built module: the
// loader takes the file only when its bytes are the built ones, and refuses
// every other with a notice that names it, before the dynamic loader maps a
// byte of it. Seeded with the built modules (the fuzz job passes their
// folder), so that the mutations are damaged modules: pages of zeros, cut
// tails, flipped bits.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/loader.h"
#include "fuzz/input.h"
#include "tests/instruments/host.h"

using fuzzing::check;

namespace {

struct Folder {
  std::string dir;
  std::string module;
  std::string built;
  testhost::Host host;
  std::vector<dmcore::Module> kept;

  Folder() {
    char name[] = "/tmp/fuzz-loader-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    dir = name;
    module = dir + "/tashkume.so";
    std::ifstream in(TASHKUME_PATH, std::ios::binary);
    built.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::ifstream digest(std::string(TASHKUME_PATH) + ".sha256", std::ios::binary);
    std::ofstream(module + ".sha256", std::ios::binary) << digest.rdbuf();
    check(!built.empty(), "the built module is there");
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Folder& f = folder();
  // A new file each time (written whole, then renamed over the old one), as
  // a copy or a package manager puts one in place.
  const std::string part = f.module + ".part";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(fd >= 0, "the file is made");
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    check(n > 0, "the file is written");
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  check(std::rename(part.c_str(), f.module.c_str()) == 0, "the file is put in place");

  const bool built = size == f.built.size() &&
                     f.built.compare(0, size, reinterpret_cast<const char*>(data), size) == 0;
  dmcore::Module m;
  std::string error;
  const bool loaded = dmcore::load_module(f.host, f.module, m, error);
  check(loaded == built, "only the built bytes load");
  // A module that was loaded stays: libFuzzer keeps reading the coverage
  // counters of every instrumented object it saw load.
  if (loaded) f.kept.push_back(std::move(m));
  if (!loaded)
    check(error.rfind(f.module + ": cannot load: ", 0) == 0, "the notice names the file");
  return 0;
}
