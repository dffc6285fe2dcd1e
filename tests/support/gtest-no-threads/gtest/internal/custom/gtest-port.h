// GoogleTest's own customisation header, in place of its empty default, for
// a GoogleTest built without threads (GTEST_IS_THREADSAFE=0; see
// tests/CMakeLists.txt): its Windows death tests still need the handle owner
// that only the thread-safe build declares, so it is declared here.
#pragma once

#include <cstdint>

extern "C" __declspec(dllimport) int __stdcall CloseHandle(void* handle);

namespace testing::internal {

class AutoHandle {
 public:
  typedef void* Handle;
  AutoHandle() = default;
  explicit AutoHandle(Handle handle) : handle_(handle) {}
  AutoHandle(const AutoHandle&) = delete;
  AutoHandle& operator=(const AutoHandle&) = delete;
  ~AutoHandle() { Reset(); }

  Handle Get() const { return handle_; }
  void Reset() { Reset(Invalid()); }
  void Reset(Handle handle) {
    if (handle_ != handle && IsCloseable()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  static Handle Invalid() { return reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1)); }
  bool IsCloseable() const { return handle_ != nullptr && handle_ != Invalid(); }

  Handle handle_ = Invalid();
};

}  // namespace testing::internal
