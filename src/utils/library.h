#pragma once

// One shared library loaded at run time through the system's dynamic loader.

#include <string>

namespace Utils {

/// Holds one run-time library and releases it when destroyed.
///
/// Only absolute paths are loaded: a bare name would go through the loader's
/// search order (the environment, the run path, the system directories) and
/// could pick up a stranger's file of the same name, so it is refused like a
/// file that cannot be loaded.
class Library {
 public:
  Library() = default;
  /// Releases the library when one is held.
  virtual ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  /// Loads the library at `file_name` (an absolute path). True when a library
  /// is held afterwards (also when one was held already). On failure, unless
  /// muted, writes "Library: Unable to load library, error code: " and the
  /// loader's own text (dlerror: the file and the reason; for a name that is
  /// not an absolute path, the name and why it was refused) as one line to
  /// the standard error stream, and returns false.
  virtual bool Init(const char* file_name);

  void SetMuted(bool muted) { muted_ = muted; }
  bool IsMuted() const { return muted_; }
  bool IsLoaded() const { return module_ != nullptr; }

  /// The directory (with a trailing '/') of the file that holds this code:
  /// the extension module when it runs inside Python, the executable it is
  /// linked into otherwise. Empty when the system cannot tell.
  static std::string OwnDirectory();

 protected:
  /// The address of an exported symbol, or null when it is not exported (or
  /// nothing is loaded).
  void* GetFunction(const char* name) const;

 private:
  void* module_ = nullptr;
  bool muted_ = false;
};

}  // namespace Utils
