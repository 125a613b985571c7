#include "core/loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "core/digest.h"
#include "core/quote.h"

namespace dmcore {

namespace {

// Module record lists longer than this are taken as unterminated.
constexpr int kMaxModuleRecords = 64;
// Item descriptors announcing more functions than this are taken as corrupt.
constexpr int kMaxFunctionItems = 1024;

bool has_nul(const char* field, std::size_t width) {
  return std::memchr(field, '\0', width) != nullptr;
}

bool is_module_file(const std::string& name) {
  return name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
}

// A refusal of a file: its name shown safely, then what is wrong, a text made
// here (or made safe here, as the dynamic loader's is).
bool fail(std::string& error, const std::string& path, const std::string& what) {
  error = shown_path(path) + ": " + what;
  return false;
}

// A name from a module's records, which messages, SQL and the other faces use
// as it is: printable ASCII only.
bool printable(const std::string& name) {
  for (const char c : name)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

// Program headers beyond this many are taken as a corrupt header.
constexpr unsigned kMaxProgramHeaders = 256;

// Reads exactly `size` bytes at `offset`; false on a read error or a short file.
bool read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t got = pread(fd, p, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// What is wrong with an open file as an x86-64 shared object, or "" when
// nothing is: the ELF header and every segment that the dynamic loader maps
// must lie inside the file, since a mapping past its end faults on first touch.
std::string elf_fault(int fd, std::uint64_t file_size) {
  Elf64_Ehdr h;
  if (file_size < sizeof h || !read_at(fd, &h, sizeof h, 0) ||
      std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0)
    return "not an ELF file";
  if (h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_ident[EI_DATA] != ELFDATA2LSB)
    return "not a 64-bit little-endian ELF file";
  if (h.e_machine != EM_X86_64)
    return "not built for x86-64 (ELF machine " + std::to_string(h.e_machine) + ")";
  if (h.e_type != ET_DYN) return "not a shared object (ELF type " + std::to_string(h.e_type) + ")";
  if (h.e_phentsize != sizeof(Elf64_Phdr) || h.e_phnum == 0 || h.e_phnum > kMaxProgramHeaders)
    return "malformed program header table";
  const std::uint64_t table_size = std::uint64_t{h.e_phnum} * sizeof(Elf64_Phdr);
  if (h.e_phoff > file_size || table_size > file_size - h.e_phoff)
    return "truncated: the program header table ends past the end of the file";
  Elf64_Phdr ph[kMaxProgramHeaders];
  if (!read_at(fd, ph, table_size, h.e_phoff)) return "cannot read the program header table";
  for (unsigned i = 0; i < h.e_phnum; ++i) {
    if (ph[i].p_type == PT_NULL) continue;
    if (ph[i].p_offset > file_size || ph[i].p_filesz > file_size - ph[i].p_offset)
      return "truncated: segment " + std::to_string(i) + " ends at byte " +
             std::to_string(ph[i].p_offset + ph[i].p_filesz) + ", the file has " +
             std::to_string(file_size);
  }
  return "";
}

// What is wrong with a module file whose build wrote its digest beside it
// (NAME.so.sha256: the digest, two blanks, the file name), or "" when its
// bytes are those that were built, or when it has no digest (a module built
// elsewhere, which the other checks alone must do for).
std::string digest_fault(int fd, const std::string& path) {
  const int digest = open(digest_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (digest < 0) return errno == ENOENT ? "" : "cannot read its digest file";
  char text[256];
  struct stat st;
  const bool read = fstat(digest, &st) == 0 && S_ISREG(st.st_mode) &&
                    st.st_size < static_cast<off_t>(sizeof text) &&
                    read_at(digest, text, static_cast<std::size_t>(st.st_size), 0);
  close(digest);
  const std::size_t slash = path.rfind('/');
  const std::string line = std::string(text, read ? static_cast<std::size_t>(st.st_size) : 0);
  const std::string want = line.substr(0, 64);
  if (!read || line.size() < 67 || line.compare(64, 2, "  ") != 0 ||
      want.find_first_not_of("0123456789abcdef") != std::string::npos)
    return "its digest file is malformed";
  const std::string name = line.substr(66, line.find('\n', 66) - 66);
  if (name != path.substr(slash == std::string::npos ? 0 : slash + 1))
    return "its digest file names another file";
  const std::string got = file_sha256(fd);
  if (got.empty()) return std::string("cannot read it: ") + std::strerror(errno);
  if (got != want)
    return "damaged: its bytes are not those that were built (its SHA-256 differs from its "
           "digest file)";
  return "";
}

}  // namespace

bool check_module_file(const std::string& path, std::string& error) {
  // Non-blocking, so that a FIFO that appeared under the name cannot hang the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(error, path, std::string("cannot load: ") + std::strerror(errno));
  struct stat st;
  std::string why;
  if (fstat(fd, &st) != 0)
    why = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  else if (why = digest_fault(fd, path); why.empty())
    why = elf_fault(fd, static_cast<std::uint64_t>(st.st_size));
  close(fd);
  return why.empty() || fail(error, path, "cannot load: " + why);
}

std::string module_path(const std::string& dir, const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return dir + "/" + name + (is_module_file(name) ? "" : ".so");
}

std::string arity_text(const Function& f) {
  return f.min_args == f.max_args
             ? std::to_string(f.min_args)
             : std::to_string(f.min_args) + " to " + std::to_string(f.max_args);
}

bool Module::holds(const void* p, std::size_t size) const {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  for (const auto& [first, last] : segments)
    if (at >= first && at <= last && size <= last - at) return true;
  return false;
}

bool Module::holds_text(const char* p) const {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  for (const auto& [first, last] : segments)
    if (at >= first && at < last) return std::memchr(p, '\0', last - at) != nullptr;
  return false;
}

std::vector<IdentityField> identity(const Module& m) {
  const mcn::ImageInfo& image = *m.image;
  const mcn::VersionBlock& v = m.version;
  constexpr const char* kImage = "image information";
  constexpr const char* kVersion = "version block";
  // Every field is the module's own bytes: shown safely, cut when long.
  const auto shown = [](std::string_view text) { return escaped(text, kPathLimit); };
  const auto fixed = [&](const char* label, const char* field, std::size_t width) {
    return IdentityField{kImage, label, shown(field_text(field, width)), false};
  };
  // A text word of the version block, where it points inside the module.
  const auto word = [&](const char* label, const char* text) {
    if (text == nullptr) return IdentityField{kVersion, label, "(null)", false};
    if (!m.holds_text(text)) return IdentityField{kVersion, label, "(outside the module)", false};
    return IdentityField{kVersion, label, shown(text), true};
  };
  return {
      fixed("marker", image.marker, sizeof image.marker),
      fixed("release", image.release, sizeof image.release),
      fixed("release (short)", image.release_short, sizeof image.release_short),
      fixed("build date", image.build_date, sizeof image.build_date),
      fixed("level", image.level, sizeof image.level),
      {kImage, "copyright",
       !image.copyright                 ? "(none)"
       : !m.holds_text(image.copyright) ? "(outside the module)"
                                        : shown(image.copyright),
       false},
      word("release", v.release),
      word("build path", v.build_path),
      {kVersion, "build time (s)", std::to_string(v.build_time), false},
      word("build time", v.build_stamp),
      word("build host", v.build_host),
      word("module identifier", v.module_ident),
      word("shared identifier", v.shared_ident),
      word("build identifier", v.build_ident),
      word("hotfix field", v.hotfix),
      word("description field", v.description),
  };
}

std::string field_text(const char* field, std::size_t width) {
  const void* nul = std::memchr(field, '\0', width);
  return std::string(field, nul ? static_cast<const char*>(nul) - field : width);
}

namespace {

// Registers the functions of one module record: its item descriptor (request
// type 1) names them, its function vector (request type 2) holds their entries.
bool register_record(const mcn::ModuleRecord& record, Module& module, std::string& error) {
  const std::string& path = module.path;
  if (!has_nul(record.name, sizeof record.name))
    return fail(error, path, "module name is not NUL-terminated");
  const std::string name = field_text(record.name, sizeof record.name);
  if (name.empty()) return fail(error, path, "module record has no name");
  if (!printable(name))
    return fail(error, path, "module name " + quoted(name) + " is not printable ASCII");
  if (record.entry == nullptr)
    return fail(error, path, "module " + name + " has no entry function");
  if (module.name.empty()) module.name = name;

  const auto* items = static_cast<const mcn::ItemDescriptor*>(record.entry(mcn::kRequestItems));
  if (items == nullptr) return fail(error, path, "module " + name + " describes no functions");
  if (items->count < 0 || items->count > kMaxFunctionItems ||
      (items->count > 0 && items->items == nullptr))
    return fail(error, path, "module " + name + " has a malformed item descriptor");
  const auto* vector = static_cast<const mcn::FunctionVector*>(record.entry(mcn::kRequestVector));
  if (vector == nullptr) return fail(error, path, "module " + name + " gives no function vector");

  for (int i = 0; i < items->count; ++i) {
    const mcn::FunctionItem& item = items->items[i];
    if (!has_nul(item.name, sizeof item.name))
      return fail(error, path, "function name is not NUL-terminated");
    Function f{field_text(item.name, sizeof item.name),
               item.min_args,
               item.max_args,
               vector->entries[i],
               name,
               path,
               nullptr};
    f.declared = declaration(f.name, f.min_args, f.max_args);
    if (f.name.empty()) return fail(error, path, "function item has no name");
    if (!printable(f.name))
      return fail(error, path, "function name " + quoted(f.name) + " is not printable ASCII");
    if (f.min_args > f.max_args || f.max_args > mcn::kMaxArgs)
      return fail(error, path,
                  "function " + f.name + " has argument counts out of order (" +
                      std::to_string(f.min_args) + " to " + std::to_string(f.max_args) + ")");
    if (f.impl == nullptr)
      return fail(error, path, "function " + f.name + " has no implementation");
    module.functions.push_back(std::move(f));
  }
  return true;
}

// Follows the image information's null-terminated module record list.
bool register_records(const mcn::ImageInfo& image, Module& module, std::string& error) {
  if (image.pcns == nullptr)
    return fail(error, module.path, "image information lists no module records");
  int records = 0;
  for (const mcn::ModuleRecord* const* r = image.pcns; *r != nullptr; ++r) {
    if (++records > kMaxModuleRecords)
      return fail(error, module.path, "module record list has no end");
    if (!register_record(**r, module, error)) return false;
  }
  return records > 0 || fail(error, module.path, "module record list is empty");
}

// The readable segments of a loaded object, as the dynamic loader mapped them.
bool find_segments(void* handle, std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& out) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
  struct Search {
    const link_map* map;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>>* out;
    bool found;
  } search{map, &out, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_addr != s->map->l_addr || info->dlpi_name == nullptr ||
            std::strcmp(info->dlpi_name, s->map->l_name) != 0)
          return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD && (ph.p_flags & PF_R) != 0)
            s->out->emplace_back(info->dlpi_addr + ph.p_vaddr,
                                 info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
        }
        s->found = true;
        return 1;
      },
      &search);
  return search.found && !out.empty();
}

bool load_one(Runtime& host, const std::string& path, Module& out, std::string& error) {
  if (!check_module_file(path, error)) return false;
  dlerror();
  void* raw = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (raw == nullptr) {
    const char* why = dlerror();
    return fail(
        error, path,
        "cannot load: " + (why ? escaped(why, kLoaderLimit) : std::string("unknown error")));
  }
  std::shared_ptr<void> handle(raw, [](void* h) { dlclose(h); });

  const auto main_entry = reinterpret_cast<McnMain>(dlsym(raw, "mcn_main"));
  if (main_entry == nullptr) return fail(error, path, "not a module: no mcn_main");
  const auto vercn = reinterpret_cast<TkVercn1>(dlsym(raw, "tkvercn1"));
  if (vercn == nullptr) return fail(error, path, "not a module: no tkvercn1");

  Module module;
  module.path = path;
  if (!find_segments(raw, module.segments))
    return fail(error, path, "cannot find where the dynamic loader put it");
  const mcn::ImageInfo* image = main_entry(host.gcb(), host.pidb());
  if (image == nullptr) return fail(error, path, "mcn_main returned no image information");
  if (!module.holds(image, sizeof *image))
    return fail(error, path, "mcn_main returned image information outside the module");
  if (std::memcmp(image->marker, mcn::kImageMarker, sizeof mcn::kImageMarker) != 0)
    return fail(error, path, "image information has no image marker");
  module.image = image;
  vercn(&module.version);
  if (!register_records(*image, module, error)) return false;
  module.handle = std::move(handle);
  out = std::move(module);
  return true;
}

}  // namespace

bool load_module(Runtime& host, const std::string& path, Module& out, std::string& error) {
  const std::uint64_t refused = host.refused_allocations();
  if (load_one(host, path, out, error)) return true;
  // A module that found no memory for itself is not at fault: the process is
  // out of memory, and says so as it says it anywhere else.
  if (host.refused_allocations() != refused) throw std::bad_alloc();
  return false;
}

Registry load_directory(Runtime& host, const std::string& dir) {
  return load_directory(dir, [&host](const std::string& path, std::string& error) {
    auto m = std::make_shared<Module>();
    return load_module(host, path, *m, error) ? std::shared_ptr<const Module>(std::move(m))
                                              : nullptr;
  });
}

namespace {

// A folder that cannot be read is a notice; a lack of memory to read it is the
// process's, said as it is said anywhere else. (The error number is taken
// before anything else can change it.)
void directory_fault(Registry& registry, const std::string& dir, int fault) {
  if (fault == ENOMEM) throw std::bad_alloc();
  registry.errors.push_back(shown_path(dir) +
                            ": cannot read the module directory: " + std::strerror(fault));
}

}  // namespace

Registry load_directory(const std::string& dir, const ModuleSource& source) {
  Registry registry;
  const std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (d == nullptr) {
    directory_fault(registry, dir, errno);
    return registry;
  }
  std::vector<std::string> files;
  errno = 0;
  while (const dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (is_module_file(name)) files.push_back(name);
    errno = 0;
  }
  if (errno != 0) directory_fault(registry, dir, errno);
  std::sort(files.begin(), files.end());

  for (const std::string& file : files) {
    std::string error;
    std::shared_ptr<const Module> m = source(dir + "/" + file, error);
    if (m == nullptr) {
      registry.errors.push_back(error);
      continue;
    }
    for (const Function& f : m->functions) {
      const auto [it, added] = registry.functions.emplace(f.name, f);
      if (!added)
        registry.duplicates.push_back("function " + f.name + " is registered by both " +
                                      shown_path(it->second.path) + " and " + shown_path(m->path) +
                                      "; " + shown_path(it->second.path) + " is used");
    }
    registry.modules.push_back(std::move(m));
  }
  return registry;
}

}  // namespace dmcore
