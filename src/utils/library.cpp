#include "utils/library.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <iostream>
#include <string>

namespace Utils {

Library::~Library() {
  if (module_ != nullptr) dlclose(module_);
}

bool Library::Init(const char* file_name) {
  if (module_ != nullptr) return true;
  const bool absolute = file_name != nullptr && file_name[0] == '/';
  dlerror();  // clear a message left by an earlier call
  if (absolute) module_ = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (module_ == nullptr) {
    // The loader tells what went wrong only in its own text (which file, and
    // why: missing, not a library, a missing dependency); errno is not set
    // by it. A name that is not an absolute path is refused without asking
    // the loader.
    std::string reason;
    if (!absolute) {
      reason = file_name == nullptr ? std::string("no file name given")
                                    : std::string(file_name) + ": not an absolute path, refused";
    } else {
      const char* text = dlerror();
      reason = text != nullptr ? text : std::string(file_name) + ": the loader gave no reason";
    }
    if (!muted_) std::cerr << "Library: Unable to load library, error code: " << reason << std::endl;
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
