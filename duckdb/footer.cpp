// Writes a DuckDB extension: the shared object's bytes, then the metadata that
// DuckDB reads from the last 512 bytes of the file before it loads one.
//
//   duckdb_footer IN OUT PLATFORM API_VERSION EXTENSION_VERSION ABI
//
// The footer is a WebAssembly custom section named "duckdb_signature" (so
// that the same layout serves DuckDB's WebAssembly builds): a 22-byte
// header, eight fields of 32 bytes each, NUL-padded and stored last field
// first (1: the footer's format "4", 2: the platform, 3: the C API version,
// 4: the extension's version, 5: the ABI, 6-8: unused), then 256 bytes of
// signature, all zeros for an unsigned extension.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kField = 32;
constexpr size_t kFields = 8;
constexpr size_t kSignature = 256;
// Section id 0 (custom), its length 531 as LEB128 (0x93 0x04), the name's
// length 16 and the name, the payload's length 512 as LEB128 (0x80 0x04).
constexpr char kHeader[] =
    "\x00\x93\x04\x10"
    "duckdb_signature"
    "\x80\x04";
constexpr size_t kHeaderSize = sizeof kHeader - 1;
static_assert(kHeaderSize == 22);
static_assert(kFields * kField + kSignature == 512);

bool fail(const std::string& what) {
  std::fprintf(stderr, "duckdb_footer: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

bool write_extension(const char* in, const char* out,
                     const std::array<std::string, kFields>& fields) {
  std::vector<char> bytes;
  FILE* f = std::fopen(in, "rb");
  if (f == nullptr) return fail(in);
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  const bool read_ok = !std::ferror(f);
  std::fclose(f);
  if (!read_ok) return fail(in);

  bytes.insert(bytes.end(), kHeader, kHeader + kHeaderSize);
  for (size_t k = kFields; k-- > 0;) {
    std::array<char, kField> field{};
    std::memcpy(field.data(), fields[k].data(), fields[k].size());
    bytes.insert(bytes.end(), field.begin(), field.end());
  }
  bytes.insert(bytes.end(), kSignature, '\0');

  const std::string part = std::string(out) + ".part";
  FILE* o = std::fopen(part.c_str(), "wb");
  if (o == nullptr) return fail(part);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), o) == bytes.size();
  if (std::fclose(o) != 0 || !written) {
    std::remove(part.c_str());
    return fail(part);
  }
  if (std::rename(part.c_str(), out) != 0) return fail(out);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: duckdb_footer IN OUT PLATFORM API_VERSION EXTENSION_VERSION ABI\n");
    return 2;
  }
  std::array<std::string, kFields> fields{"4", argv[3], argv[4], argv[5], argv[6]};
  for (const std::string& field : fields)
    if (field.size() > kField) {
      std::fprintf(stderr, "duckdb_footer: a field of more than %zu bytes: %s\n", kField,
                   field.c_str());
      return 2;
    }
  return write_extension(argv[1], argv[2], fields) ? 0 : 1;
}
