#include "utils/library.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace Utils {

Library::~Library() {
  if (module_ != nullptr) dlclose(module_);
}

bool Library::Init(const char* file_name) {
  if (module_ != nullptr) return true;
  errno = 0;
  if (file_name != nullptr && file_name[0] == '/') module_ = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (module_ == nullptr) {
    // The error number is read before anything else can change it; a name
    // that is not an absolute path is refused without asking the loader.
    const unsigned code = (file_name == nullptr || file_name[0] != '/') ? EINVAL : static_cast<unsigned>(errno);
    dlerror();  // clear the loader's pending message
    if (!muted_) std::cerr << "Library: Unable to load library, error code: " << code << std::endl;
    return false;
  }
  return true;
}

void* Library::GetFunction(const char* name) const {
  if (module_ == nullptr) return nullptr;
  dlerror();
  return dlsym(module_, name);
}

std::string Library::OwnDirectory() {
  Dl_info info{};
  struct link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&Library::OwnDirectory), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0 ||
      info.dli_fname == nullptr || map == nullptr)
    return {};
  // Code linked into the main program has no name in the loader's map (the
  // loader would report the command the program was started by, which may
  // be relative or a bare name); the kernel's link to the executable is exact.
  const std::string path = map->l_name[0] == '\0' ? "/proc/self/exe" : info.dli_fname;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return {};
  const std::string full = resolved;
  return full.substr(0, full.rfind('/') + 1);
}

}  // namespace Utils
