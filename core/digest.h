// SHA-256 (FIPS 180-4) of a file's bytes, for telling the module files that
// a build made from damaged copies of them: the build writes each module's
// digest beside it (NAME.so.sha256, as sha256sum writes it), and the loader
// compares before it lets the dynamic loader near the file.
#ifndef DMCORE_DIGEST_H
#define DMCORE_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dmcore {

class Sha256 {
 public:
  Sha256();
  void add(const void* data, std::size_t size);
  // The digest in lower-case hex; the object is spent after it.
  std::string hex();

 private:
  void block(const std::uint8_t* p);
  std::uint32_t h_[8];
  std::uint8_t buffer_[64];
  std::size_t held_ = 0;
  std::uint64_t total_ = 0;
};

// The digest of an open file's bytes from its start; "" when it cannot be read.
std::string file_sha256(int fd);

// The file that holds a module's digest: its path with ".sha256" added.
inline std::string digest_path(const std::string& module) { return module + ".sha256"; }

}  // namespace dmcore

#endif  // DMCORE_DIGEST_H
